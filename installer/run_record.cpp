#include "installer/run_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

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

// A line made in a signal handler: a fixed buffer, cut when full, no allocation.
struct SignalText {
    char buf[1024];
    std::size_t n = 0;

    void Add(const char* str) {
        while (*str != '\0' && n < sizeof buf) buf[n++] = *str++;
    }
    void Num(long v, int width = 1) {
        char digits[24];
        int len = 0;
        const bool neg = v < 0;
        unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[len++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u > 0);
        while (len < width) digits[len++] = '0';
        if (neg && n < sizeof buf) buf[n++] = '-';
        while (len > 0 && n < sizeof buf) buf[n++] = digits[--len];
    }
    // "<date> <time> <zone> [<pid>] ", as WriteLocked makes it, from the zone's offset alone
    // (localtime_r may take a lock).
    void Stamp(long l_GmtOff) {
        struct timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        const long long secs = static_cast<long long>(ts.tv_sec) + l_GmtOff;
        long long days = secs / 86400, rem = secs % 86400;
        if (rem < 0) {
            rem += 86400;
            --days;
        }
        // Civil date from days since 1970-01-01 (proleptic Gregorian).
        const long long z = days + 719468;
        const long long era = (z >= 0 ? z : z - 146096) / 146097;
        const long long doe = z - era * 146097;
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const long long mp = (5 * doy + 2) / 153;
        const long long d = doy - (153 * mp + 2) / 5 + 1;
        const long long m = mp < 10 ? mp + 3 : mp - 9;
        const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
        Num(static_cast<long>(y), 4);
        Add("-");
        Num(static_cast<long>(m), 2);
        Add("-");
        Num(static_cast<long>(d), 2);
        Add(" ");
        Num(static_cast<long>(rem / 3600), 2);
        Add(":");
        Num(static_cast<long>(rem / 60 % 60), 2);
        Add(":");
        Num(static_cast<long>(rem % 60), 2);
        const long off = l_GmtOff < 0 ? -l_GmtOff : l_GmtOff;
        Add(l_GmtOff < 0 ? " -" : " +");
        Num(off / 3600, 2);
        Num(off / 60 % 60, 2);
        Add(" [");
        Num(static_cast<long>(::getpid()));
        Add("] ");
    }
    void WriteTo(int fd) {
        const char* p = buf;
        std::size_t left = n;
        while (left > 0) {
            const ssize_t w = ::write(fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
};

// Copies a text into a fixed buffer for the signal handler, cut when too long.
template <std::size_t N>
void CopyFixed(char (&dst)[N], const std::string& str_Src) {
    const std::size_t n = std::min(str_Src.size(), N - 1);
    std::memcpy(dst, str_Src.data(), n);
    dst[n] = '\0';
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

std::optional<std::string> RunRecord::Open(const std::string& str_Path, const std::string& str_Name,
                                           std::size_t i_RotateAt) {
    std::lock_guard lock(mtx_);
    if (bl_Opened_) return std::nullopt;
    bl_Opened_ = true;
    str_Path_ = str_Path;
    i_RotateAt_ = i_RotateAt;
    CopyFixed(sz_Name_, str_Name);
    CopyFixed(sz_Path_, RecordText(str_Path));
    {
        const std::time_t t = std::time(nullptr);
        struct tm tm_Now;
        if (::localtime_r(&t, &tm_Now) != nullptr) l_GmtOff_ = tm_Now.tm_gmtoff;
    }
    bl_SigArmed_.store(true);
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
    i_Size_ = static_cast<std::size_t>(st.st_size);
    // A line an earlier run could not finish (a kill, a power cut) is not glued to this one.
    // (The record is open for appending only; its last byte is read through a second
    // descriptor, checked to be the same file.)
    if (st.st_size > 0) {
        platform::UniqueFd fd_Read(
            ::open(str_Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat st_Read;
        char c_Last = '\n';
        if (fd_Read.Valid() && ::fstat(fd_Read.Get(), &st_Read) == 0 &&
            st_Read.st_dev == st.st_dev && st_Read.st_ino == st.st_ino &&
            ::pread(fd_Read.Get(), &c_Last, 1, st.st_size - 1) == 1)
            bl_OpenLine_ = c_Last != '\n';
    }
    i_SigFd_.store(fd);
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
    bl_RunGoing_.store(true);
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
    bl_RunGoing_.store(false);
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
    const std::string str_Summary = i_Runs_ == 0
                                        ? "left before any installation was started"
                                        : OutcomeText(e_Outcome_, str_Dst_, str_Reason_) +
                                              (str_Server_.empty() ? "" : "; " + str_Server_);
    WriteLocked(str_Name + " Setup ended: " + str_Summary);
    i_SigFd_.store(-1);
    bl_SigArmed_.store(false);  // ended: a later signal has nothing to say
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
    std::string str_Line = bl_OpenLine_ ? "\n" : "";
    str_Line.append(str_Stamp_).append(RecordText(str_Text)).push_back('\n');
    if (i_Size_ > 0 && i_Size_ + str_Line.size() > i_RotateAt_ && !RotateLocked()) return;
    // One write per line: what came before stays when the program dies. A line cut by a full
    // disk is taken back, so that the file holds whole lines only.
    std::size_t i_Done = 0;
    while (i_Done < str_Line.size()) {
        const ssize_t w = ::write(fd_.Get(), str_Line.data() + i_Done, str_Line.size() - i_Done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            str_Failure_ = w == 0 ? std::strerror(ENOSPC) : std::strerror(errno);
            if (i_Done > 0) {
                const off_t end = ::lseek(fd_.Get(), 0, SEEK_END);
                if (end >= static_cast<off_t>(i_Done)) {
                    [[maybe_unused]] const int r =
                        ::ftruncate(fd_.Get(), end - static_cast<off_t>(i_Done));
                }
            }
            DropFdLocked();
            return;
        }
        i_Done += static_cast<std::size_t>(w);
    }
    i_Size_ += str_Line.size();
    bl_OpenLine_ = false;
    bl_Written_ = true;
}

void RunRecord::DropFdLocked() {
    i_SigFd_.store(-1);
    fd_.Reset();
}

bool RunRecord::RotateLocked() {
    // The older copy is private like the record, whatever mode the file had come to.
    const std::string str_Old = str_Path_ + ".1";
    if (::fchmod(fd_.Get(), 0600) != 0 || ::rename(str_Path_.c_str(), str_Old.c_str()) != 0) {
        str_Failure_ = std::strerror(errno);
        DropFdLocked();
        return false;
    }
    // A new file of our own: nothing that appeared at the name since is written through.
    const int fd = ::open(
        str_Path_.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
        0600);
    if (fd < 0) {
        str_Failure_ = std::strerror(errno);
        DropFdLocked();
        return false;
    }
    i_SigFd_.store(-1);
    fd_.Reset(fd);
    i_SigFd_.store(fd);
    i_Size_ = 0;
    return true;
}

void RunRecord::Interrupted(int sig) noexcept {
    if (!bl_SigArmed_.exchange(false)) return;
    const int saved = errno;
    const int fd = i_SigFd_.load();
    if (fd >= 0) {
        if (bl_RunGoing_.load()) {
            SignalText run;
            run.Stamp(l_GmtOff_);
            run.Add("Run ended: interrupted by signal ");
            run.Num(sig);
            run.Add("\n");
            run.WriteTo(fd);
        }
        SignalText end;
        end.Stamp(l_GmtOff_);
        end.Add(sz_Name_);
        end.Add(" Setup ended: interrupted by signal ");
        end.Num(sig);
        end.Add("\n");
        end.WriteTo(fd);
        ::fdatasync(fd);
    }
    SignalText out;
    out.Add(sz_Name_);
    out.Add(" Setup: interrupted by signal ");
    out.Num(sig);
    out.Add(".");
    if (fd >= 0) {
        out.Add(" The run is recorded in ");
        out.Add(sz_Path_);
        out.Add(".");
    }
    out.Add("\n");
    // A standard output whose reader is gone must not end the process by SIGPIPE instead of
    // the signal that came; the process ends right after this, so the mask stays.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::sigprocmask(SIG_BLOCK, &pipe, nullptr);
    out.WriteTo(STDOUT_FILENO);
    errno = saved;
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

std::string Installer::CloseRecord() {
    return rec_Run.Close(NAME);
}

}  // namespace installer
