#pragma once
// What OK would do with a destination: the line of the main window below the destination field,
// and the questions the run asks before anything changes. The run and the line use the same
// checks (PlanDestination, CheckRoom, TreeVersion), so the line never promises what the run
// then refuses for a reason it could have known.
//
// Threads: PlanDestination touches only the disk and its arguments, so the summary's worker
// thread calls it while the loop thread takes keys; a slow or hung file system holds up only
// the worker.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installer/error.h"
#include "installer/payload.h"

namespace installer {

using FreeBytesFn = Error (*)(const std::string& str_Path, unsigned long long* p_Free);

// The product version a tree names in its "VERSION" file; empty when it has none or it is not a
// short printable text.
std::string TreeVersion(const std::string& str_Dir);

// Compares two dotted versions ("1.5.0", "1.10"; a trailing build letter left out). None when
// either is not one: the installed tree's own comparer then decides.
std::optional<int> CompareVersions(const std::string& str_A, const std::string& str_B);

// Where a run lacks room: in the current folder for its working files (the working archive and
// the unpacked tree), or on the destination's file system when that is another one (the tree
// once more).
struct RoomShortage {
    bool bl_WorkFolder = true;
    std::string str_Where;  // the current folder, or the destination
    unsigned long long i_Free = 0;
    unsigned long long i_Needed = 0;
};
std::optional<RoomShortage> CheckRoom(const std::string& str_Dir, const ArchiveFacts& facts,
                                      FreeBytesFn fn_FreeBytes);
// Megabytes as the texts show them: what is needed rounded up, what is free rounded down.
std::string MegabytesUp(unsigned long long i_Bytes);
std::string MegabytesDown(unsigned long long i_Bytes);

enum class PlanKind {
    Refused,    // the typed text is refused as it stands (empty, blanks, overlap ...)
    Unusable,   // nothing can be installed there: not a folder, cannot be created
    NoRoom,     // not enough space
    NotEmpty,   // a folder with other things in it and no installation
    Fresh,      // a new installation
    Upgrade,    // an upgrade of the installation there
    Downgrade,  // the installation there is of a later version
};

struct DestinationPlan {
    PlanKind kind = PlanKind::Refused;
    std::string str_Dir;        // the folder as the run would use it (absolute, cleaned)
    std::string str_Reason;     // Refused, Unusable: why
    std::string str_Installed;  // Upgrade, Downgrade: the installed tree's version, if it names one
    std::vector<std::string> sli_Entries;      // NotEmpty: the first few names, sorted
    std::size_t i_Entries = 0;                 // NotEmpty: how many there are
    std::optional<RoomShortage> room;          // NoRoom
    unsigned long long i_Needed = 0;           // Fresh: the tree's size
    std::optional<unsigned long long> i_Free;  // Fresh: free on the destination's file system
};

// What a run would do with the typed destination. The room is checked only when facts are
// given (the archive has been read); the carried version decides a downgrade.
DestinationPlan PlanDestination(const std::string& str_Typed, const std::string& str_Carried,
                                const ArchiveFacts* facts, FreeBytesFn fn_FreeBytes);

// The window's line for a plan.
std::string SummaryText(const DestinationPlan& plan, const std::string& str_Carried);

// The question the run asks before a fresh installation into a folder that holds other things.
std::string NotEmptyQuestion(const DestinationPlan& plan);
// The folder offered instead: the product's own folder below the one typed.
std::string ProductFolderBelow(const std::string& str_Dir);

// Evaluates the latest text handed to it on a thread of its own and gives each answer to
// fn_Done (on that thread): texts handed over while it evaluates are coalesced, so only the
// newest is evaluated next. The receiver decides whether an answer is still for the text shown.
class SummaryWorker {
  public:
    using Evaluate = std::function<std::string(const std::string& str_Text)>;
    using Done = std::function<void(const std::string& str_Text, const std::string& str_Line)>;
    SummaryWorker(Evaluate fn_Evaluate, Done fn_Done);
    SummaryWorker(const SummaryWorker&) = delete;
    SummaryWorker& operator=(const SummaryWorker&) = delete;
    // Stops the worker: joined when it is between evaluations or its evaluation ends within
    // STOP_GRACE; left to finish on its own (it then calls nothing more) when an evaluation hangs
    // in the file system longer, so that a hung mount never keeps the installer from ending.
    ~SummaryWorker();
    // From any thread; never blocks on an evaluation.
    void Request(const std::string& str_Text);

    static constexpr std::chrono::milliseconds STOP_GRACE{1000};

  private:
    struct Shared {
        std::mutex mtx;
        std::condition_variable cv;
        std::optional<std::string> pending;
        bool bl_Stop = false;
        bool bl_Busy = false;
    };
    static void Loop(std::shared_ptr<Shared> shared, Evaluate fn_Evaluate, Done fn_Done);
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace installer
