#include "installer/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "installer/globals.h"
#include "installer/installer.h"
#include "installer/ui_port.h"

namespace installer {

namespace {

const char* const RECORD_PATH = "/var/log/Kestrelmount-setup.log";

std::string Quoted(const std::string& str_Text) {
    // Appended, not concatenated: g++ 12 warns falsely (-Wrestrict) on a literal + string here.
    std::string str_Out = "\"";
    str_Out += RecordText(str_Text);
    str_Out += '"';
    return str_Out;
}

// The reason as the end of a sentence: without its own closing full stop.
std::string Clause(std::string str_Reason) {
    while (!str_Reason.empty() && (str_Reason.back() == '.' || str_Reason.back() == ' '))
        str_Reason.pop_back();
    return RecordText(str_Reason);
}

std::string OutcomeText(RunOutcome outcome, const std::string& str_Dst,
                        const std::string& str_Reason) {
    const std::string str_Why = str_Reason.empty() ? "" : ": " + Clause(str_Reason);
    switch (outcome) {
        case RunOutcome::None:
            return "the run into " + Quoted(str_Dst) + " did not end";
        case RunOutcome::Installed:
            return "installed in " + Quoted(str_Dst);
        case RunOutcome::Upgraded:
            return "upgraded the installation in " + Quoted(str_Dst);
        case RunOutcome::ServiceFailed:
            return "installed in " + Quoted(str_Dst) + ", but the service registration failed" +
                   str_Why;
        case RunOutcome::Failed:
            return "the installation in " + Quoted(str_Dst) + " failed" + str_Why;
        case RunOutcome::Refused:
            return "the installation in " + Quoted(str_Dst) + " was refused" + str_Why;
    }
    return {};
}

// The run's outcome as the record's end-of-run line names it.
const char* OutcomeWord(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::None:
            return "not ended";
        case RunOutcome::Installed:
            return "installed";
        case RunOutcome::Upgraded:
            return "upgraded";
        case RunOutcome::ServiceFailed:
            return "installed, service registration failed";
        case RunOutcome::Failed:
            return "failed";
        case RunOutcome::Refused:
            return "refused";
    }
    return "";
}

}  // namespace

std::string RunRecordPath(const std::string& str_SysRoot) {
    return str_SysRoot + RECORD_PATH;
}

std::string RecordText(const std::string& str_Text) {
    std::string out;
    out.reserve(str_Text.size());
    for (const char c : str_Text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> RunRecord::Open(const std::string& str_Path,
                                           const std::string& str_Name) {
    std::lock_guard lock(mtx_);
    if (bl_Opened_) return std::nullopt;
    bl_Opened_ = true;
    str_Path_ = str_Path;
    // Not through a link, and no wait on a FIFO put there; a terminal never becomes ours.
    const int fd = ::open(
        str_Path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        str_Failure_ = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return TakeWarningLocked();
    }
    fd_.Reset(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        str_Failure_ = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        str_Failure_ = "it is not a plain file";
    } else if (st.st_nlink != 1) {
        // Appending would write into whatever else the file is.
        str_Failure_ = "it has other links";
    }
    if (!str_Failure_.empty()) {
        fd_.Reset();
        return TakeWarningLocked();
    }
    WriteLocked(str_Name + " Setup started");
    return TakeWarningLocked();
}

std::optional<std::string> RunRecord::Line(const std::string& str_Msg) {
    std::lock_guard lock(mtx_);
    if (str_Msg.rfind("[ERROR]", 0) == 0) str_LastError_ = str_Msg.substr(7);
    WriteLocked(str_Msg);
    return TakeWarningLocked();
}

std::optional<std::string> RunRecord::RunStarted(const std::string& str_Version,
                                                 const std::string& str_Dst) {
    std::lock_guard lock(mtx_);
    ++i_Runs_;
    e_Outcome_ = RunOutcome::None;
    str_Dst_ = str_Dst;
    str_Reason_.clear();
    str_Server_.clear();
    str_LastError_.clear();
    WriteLocked("Run started: version " + str_Version + ", destination " + Quoted(str_Dst));
    return TakeWarningLocked();
}

std::optional<std::string> RunRecord::RunEnded(RunOutcome outcome, const std::string& str_Reason) {
    std::lock_guard lock(mtx_);
    e_Outcome_ = outcome;
    str_Reason_ =
        str_Reason.empty() && outcome != RunOutcome::Installed && outcome != RunOutcome::Upgraded
            ? str_LastError_
            : str_Reason;
    std::string str_Line = std::string("Run ended: ") + OutcomeWord(outcome);
    if (!str_Reason_.empty()) str_Line += ": " + Clause(str_Reason_);
    WriteLocked(str_Line);
    // The outcome survives a power cut too, not only a crash of the program.
    if (fd_.Valid()) ::fdatasync(fd_.Get());
    return TakeWarningLocked();
}

void RunRecord::ServerNote(const std::string& str_Note) {
    std::lock_guard lock(mtx_);
    str_Server_ = str_Note;
}

RunOutcome RunRecord::LastOutcome() {
    std::lock_guard lock(mtx_);
    return e_Outcome_;
}

std::string RunRecord::Close(const std::string& str_Name) {
    std::lock_guard lock(mtx_);
    const std::string str_Summary = i_Runs_ == 0 ? "left before any installation was started"
                                                 : OutcomeText(e_Outcome_, str_Dst_, str_Reason_) +
                                                       (str_Server_.empty() ? "" : "; " + str_Server_);
    WriteLocked(str_Name + " Setup ended: " + str_Summary);
    if (fd_.Valid()) {
        ::fdatasync(fd_.Get());
        if (const int e = fd_.Close()) str_Failure_ = std::strerror(e);
    }
    std::string str_Out = str_Name + " Setup: " + str_Summary + ".";
    if (!bl_Opened_) return str_Out;
    const std::string str_Path = RecordText(str_Path_);
    if (str_Failure_.empty())
        str_Out += " The run is recorded in " + str_Path + ".";
    else if (bl_Written_)
        str_Out += " The record in " + str_Path + " is incomplete: " + Clause(str_Failure_) + ".";
    else
        str_Out += " No record could be written to " + str_Path + ": " + Clause(str_Failure_) + ".";
    return str_Out;
}

void RunRecord::WriteLocked(const std::string& str_Text) {
    if (!fd_.Valid()) return;
    // The time and the process start every line; made again only when the second changes (an
    // extraction logs thousands of lines a second, and each system call counts there).
    const std::time_t t = std::time(nullptr);
    if (t != t_Stamped_) {
        char str_Time[64] = "";
        struct tm tm_Now;
        if (::localtime_r(&t, &tm_Now) != nullptr)
            std::strftime(str_Time, sizeof str_Time, "%Y-%m-%d %H:%M:%S %z", &tm_Now);
        str_Stamp_ = str_Time;
        str_Stamp_.append(" [").append(std::to_string(::getpid())).append("] ");
        t_Stamped_ = t;
    }
    std::string str_Line = str_Stamp_;
    str_Line.append(RecordText(str_Text)).push_back('\n');
    // One write per line: what came before stays when the program dies.
    if (!platform::WriteAll(fd_.Get(), str_Line.data(), str_Line.size())) {
        str_Failure_ = std::strerror(errno);
        fd_.Reset();
        return;
    }
    bl_Written_ = true;
}

std::optional<std::string> RunRecord::TakeWarningLocked() {
    if (str_Failure_.empty() || bl_Warned_) return std::nullopt;
    bl_Warned_ = true;
    return "Cannot write the record of this run to " + RecordText(str_Path_) + ": " +
           Clause(str_Failure_) + ".";
}

// ---- One run of the install sequence ----------------------------------------------------------

RunRecordScope::RunRecordScope(RunRecord& rec, UiPort& ui, const std::string& str_Version,
                               const std::string& str_Dst)
    : rec_(rec), ui_(ui) {
    if (auto warning = rec_.RunStarted(str_Version, str_Dst)) ui_.PutLog("[WARNING]" + *warning);
}

RunRecordScope::~RunRecordScope() {
    if (!bl_Ended_) Ended(RunOutcome::Failed);
}

void RunRecordScope::Ended(RunOutcome outcome, const std::string& str_Reason) {
    bl_Ended_ = true;
    if (auto warning = rec_.RunEnded(outcome, str_Reason)) ui_.PutLog("[WARNING]" + *warning);
}

// ---- The installer's record ------------------------------------------------------------------

void Installer::OpenRecord(const std::string& str_Path) {
    const std::string str_Record = str_Path.empty() ? RunRecordPath(str_SysRoot) : str_Path;
    if (auto warning = rec_Run.Open(str_Record, NAME)) PutWarningLog(*warning);
}

std::string Installer::CloseRecord() {
    return rec_Run.Close(NAME);
}

}  // namespace installer
