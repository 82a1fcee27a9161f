#pragma once
// The record of every run on disk. The log list is gone when the window closes, and a failure
// seen over a serial console that then drops would be lost with it: every log line also goes,
// with its time, to a file that is appended to, with the version, the destination and the
// outcome of each run. A record that cannot be written costs one warning in the log list, never
// the installation. Boards have small log folders: past a size the file becomes the one older
// copy ("<record>.1") and a new one is begun.
//
// Threads: the install task and the loop thread both log; every operation takes the record's
// own lock, which is taken under no other lock and takes none. Interrupted, for the signal
// handler, takes no lock.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fd.h"

namespace installer {

class UiPort;

// The record's place below the system root ("" in the program).
std::string RunRecordPath(const std::string& str_SysRoot);

// How a run of the install sequence ended.
enum class RunOutcome {
    None,           // no run yet, or the run has not ended
    Installed,      // a fresh installation, the service registered when asked
    Upgraded,       // an upgrade of the installation found at the destination
    ServiceFailed,  // installed, but the service registration failed
    Failed,         // ended on an error; what was there before is put back
    Refused,        // refused before anything changed (the destination, a downgrade)
};

class RunRecord {
  public:
    // The size past which the record is rotated.
    static constexpr std::size_t ROTATE_SIZE = 4 * 1024 * 1024;

    // Opens the record (appended, created 0600, never through a symbolic link, only a plain
    // file with no other link) and writes the start line. Until then the record is off: nothing
    // is written and nothing warned about. Answers the warning text when it cannot be opened.
    // A line that would take the file past i_RotateAt first renames it to "<path>.1" (replacing
    // the older copy) and starts a new file.
    std::optional<std::string> Open(const std::string& str_Path, const std::string& str_Name,
                                    std::size_t i_RotateAt = ROTATE_SIZE);

    // One log line, written at once. Answers the warning text, once, when a write fails: the
    // record is then closed, and later lines go nowhere and warn no more.
    std::optional<std::string> Line(const std::string& str_Msg);

    // The start and the end of a run of the install sequence.
    std::optional<std::string> RunStarted(const std::string& str_Version,
                                          const std::string& str_Dst);
    std::optional<std::string> RunEnded(RunOutcome outcome, const std::string& str_Reason);

    // What the current run did to the running product, for the line after the end (replaces an
    // earlier note of the run).
    void ServerNote(const std::string& str_Note);

    // The end of the program: writes the end line and closes the record. Answers the one line
    // for the terminal: how the program ended and where the record is.
    std::string Close(const std::string& str_Name);

    // The outcome of the last run (None before one has ended).
    RunOutcome LastOutcome();

    // The end of the program by a signal, called from its handler (async-signal-safe: no lock,
    // no allocation): "Run ended: interrupted by signal N" when a run was going, the end line,
    // both synced, and the line for the terminal on standard output.
    void Interrupted(int sig) noexcept;

  private:
    // Writes one line with the time and the process; the lock is held.
    void WriteLocked(const std::string& str_Text);
    // Renames the file to the older copy and opens a new one; the lock is held.
    bool RotateLocked();
    void DropFdLocked();
    std::optional<std::string> TakeWarningLocked();

    std::mutex mtx_;
    platform::UniqueFd fd_;
    std::string str_Path_;
    bool bl_Opened_ = false;   // Open was called
    bool bl_Written_ = false;  // at least one line went to the file
    std::string str_Failure_;  // why the record stopped, when it did
    bool bl_Warned_ = false;   // the failure was handed out as a warning
    int i_Runs_ = 0;
    RunOutcome e_Outcome_ = RunOutcome::None;
    std::string str_Dst_;         // the destination of the last run
    std::string str_Reason_;      // why the last run failed or was refused
    std::string str_Server_;      // what the last run did to the running product
    std::string str_LastError_;   // the last "[ERROR]" line of the current run, without the tag
    std::time_t t_Stamped_ = -1;  // the second str_Stamp_ was made for
    std::string str_Stamp_;       // "<date> <time> <zone> [<pid>] " of that second
    std::size_t i_RotateAt_ = ROTATE_SIZE;
    std::size_t i_Size_ = 0;    // the file's size as this record has made it
    bool bl_OpenLine_ = false;  // the file ended in a cut line: the next line starts anew

    // What Interrupted needs, made before the signal can come: fixed buffers, set before
    // i_SigFd_ is, and atomics.
    std::atomic<int> i_SigFd_{-1};
    std::atomic<bool> bl_RunGoing_{false};
    std::atomic<bool> bl_SigArmed_{false};  // opened and not yet ended
    long l_GmtOff_ = 0;  // the zone's offset when the record was opened, in seconds
    char sz_Name_[128] = "";
    char sz_Path_[512] = "";
};

// The record's side of one run of the install sequence: the start line at once, and an outcome
// line on every way out (Failed, with the run's last error, unless the run said otherwise). A
// failure to write shows as one warning line through the run's window.
class RunRecordScope {
  public:
    RunRecordScope(RunRecord& rec, UiPort& ui, const std::string& str_Version,
                   const std::string& str_Dst);
    RunRecordScope(const RunRecordScope&) = delete;
    RunRecordScope& operator=(const RunRecordScope&) = delete;
    ~RunRecordScope();

    void Ended(RunOutcome outcome, const std::string& str_Reason = {});

  private:
    RunRecord& rec_;
    UiPort& ui_;
    bool bl_Ended_ = false;
};

// A text as one line: control characters (a line feed in a file name among them) become
// "\xNN", so that no text can end a line of the record early or forge one.
std::string RecordText(const std::string& str_Text);

}  // namespace installer
