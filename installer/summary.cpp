#include "installer/summary.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

#include "installer/destination.h"
#include "installer/move.h"
#include "installer/product_tools.h"
#include "platform/fd.h"
#include "platform/path.h"
#include "platform/process.h"

namespace installer {

namespace {

// Folders, file system blocks and the journal need a little more than the entries.
constexpr unsigned long long ROOM_MARGIN = 1024 * 1024;

bool Exists(const std::string& str_Path) {
    struct stat st;
    return ::lstat(str_Path.c_str(), &st) == 0 || errno != ENOENT;
}

// The nearest folder at or above the path that exists.
std::string NearestExisting(std::string str_Path) {
    while (str_Path != "/" && !Exists(str_Path)) str_Path = platform::path::Parent(str_Path);
    return str_Path;
}

bool SameFileSystem(const std::string& str_A, const std::string& str_B) {
    struct stat a, b;
    return ::stat(str_A.c_str(), &a) == 0 && ::stat(str_B.c_str(), &b) == 0 && a.st_dev == b.st_dev;
}

// Gigabytes with one decimal from 1 GB on, as people read free space.
std::string Size(unsigned long long i_Bytes) {
    if (i_Bytes < 1000000000ULL) return MegabytesDown(i_Bytes);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%llu GB", i_Bytes / 1000000000ULL,
                  i_Bytes % 1000000000ULL / 100000000ULL);
    return buf;
}

// The names in a folder, sorted (the file system's order is no order); false when it cannot be
// read.
bool FolderNames(const std::string& str_Dir, std::vector<std::string>* sli_Names) {
    DIR* dir = ::opendir(str_Dir.c_str());
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string str_Name = e->d_name;
        if (str_Name != "." && str_Name != "..") sli_Names->push_back(str_Name);
    }
    ::closedir(dir);
    std::sort(sli_Names->begin(), sli_Names->end());
    return true;
}

std::string CurrentFolder() {
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
}

// "bin, lib, share and 3 more": the first names of a folder that is not empty.
std::string HeldNames(const DestinationPlan& plan) {
    std::string str_Held;
    const std::size_t n = plan.sli_Entries.size();
    const bool bl_More = plan.i_Entries > n;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) str_Held += i + 1 == n && !bl_More ? " and " : ", ";
        str_Held += plan.sli_Entries[i];
    }
    if (bl_More) str_Held += " and " + std::to_string(plan.i_Entries - n) + " more";
    return str_Held;
}

}  // namespace

std::string MegabytesUp(unsigned long long i_Bytes) {
    return std::to_string((i_Bytes + 999999) / 1000000) + " MB";
}

std::string MegabytesDown(unsigned long long i_Bytes) {
    return std::to_string(i_Bytes / 1000000) + " MB";
}

std::string TreeVersion(const std::string& str_Dir) {
    std::string str_Text;
    platform::UniqueFd fd(::open(platform::path::Join(str_Dir, "VERSION").c_str(),
                                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid()) return {};
    char buf[256];
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n <= 0) return {};
    str_Text.assign(buf, std::size_t(n));
    str_Text = str_Text.substr(0, str_Text.find('\n'));
    while (!str_Text.empty() && (str_Text.back() == '\r' || str_Text.back() == ' '))
        str_Text.pop_back();
    // A version is short and printable; anything else is not shown.
    for (const unsigned char c : str_Text)
        if (c < 0x21 || c > 0x7e) return {};
    return str_Text;
}

std::optional<int> CompareVersions(const std::string& str_A, const std::string& str_B) {
    const auto fn_Parts = [](std::string str_V) -> std::optional<std::vector<unsigned long>> {
        if (!str_V.empty() && IsLetter(str_V.substr(str_V.size() - 1))) str_V.pop_back();
        std::vector<unsigned long> sli_Parts;
        const char* p = str_V.data();
        const char* end = p + str_V.size();
        for (;;) {
            unsigned long i_Part = 0;
            const auto [next, ec] = std::from_chars(p, end, i_Part);
            if (ec != std::errc() || next == p) return std::nullopt;
            sli_Parts.push_back(i_Part);
            if (next == end) return sli_Parts;
            if (*next != '.') return std::nullopt;
            p = next + 1;
        }
    };
    const auto a = fn_Parts(str_A), b = fn_Parts(str_B);
    if (!a || !b) return std::nullopt;
    for (std::size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
        const unsigned long x = i < a->size() ? (*a)[i] : 0, y = i < b->size() ? (*b)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<RoomShortage> CheckRoom(const std::string& str_Dir, const ArchiveFacts& facts,
                                      FreeBytesFn fn_FreeBytes) {
    // The working archive and the unpacked tree in the current folder; the tree once more on the
    // destination's file system when it is another one (the move copies it there).
    unsigned long long i_Free = 0;
    const unsigned long long i_Work = facts.i_ArchiveBytes + facts.i_TreeBytes + ROOM_MARGIN;
    if (!fn_FreeBytes(".", &i_Free) && i_Free < i_Work)
        return RoomShortage{true, CurrentFolder(), i_Free, i_Work};
    const std::string str_DstFs = NearestExisting(str_Dir);
    const unsigned long long i_Tree = facts.i_TreeBytes + ROOM_MARGIN;
    if (!SameFileSystem(".", str_DstFs) && !fn_FreeBytes(str_DstFs, &i_Free) && i_Free < i_Tree)
        return RoomShortage{false, str_Dir, i_Free, i_Tree};
    return std::nullopt;
}

DestinationPlan PlanDestination(const std::string& str_Typed, const std::string& str_Carried,
                                const ArchiveFacts* facts, FreeBytesFn fn_FreeBytes) {
    DestinationPlan plan;
    if (Error err = ResolveDestination(str_Typed, &plan.str_Dir)) {
        plan.kind = PlanKind::Refused;
        plan.str_Reason = *err;
        return plan;
    }
    const std::string& str_Dir = plan.str_Dir;
    struct stat st;
    if (::stat(str_Dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            plan.kind = PlanKind::Unusable;
            plan.str_Reason = "a file, not a folder, stands there";
            return plan;
        }
        if (HoldsProductDB(str_Dir)) {
            plan.str_Installed = TreeVersion(str_Dir);
            const auto order = CompareVersions(plan.str_Installed, str_Carried);
            plan.kind = order && *order > 0 ? PlanKind::Downgrade : PlanKind::Upgrade;
            return plan;
        }
        std::vector<std::string> sli_Names;
        // A file system of its own mounted there (its root holds only lost+found) is made for
        // the product: that folder counts as empty.
        if (FolderNames(str_Dir, &sli_Names) && sli_Names.size() == 1 &&
            sli_Names.front() == "lost+found")
            sli_Names.clear();
        // A fresh installation an interrupted run began, or a move it left, is the run's to
        // finish: that folder is not somebody else's.
        if (!sli_Names.empty() && !IsMarkedFresh(str_Dir) && !Exists(SetAsideFolder(str_Dir))) {
            plan.kind = PlanKind::NotEmpty;
            plan.i_Entries = sli_Names.size();
            sli_Names.resize(std::min<std::size_t>(sli_Names.size(), 3));
            plan.sli_Entries = std::move(sli_Names);
            return plan;
        }
        if (::access(str_Dir.c_str(), W_OK | X_OK) != 0) {
            plan.kind = PlanKind::Unusable;
            plan.str_Reason = platform::ErrnoText(errno);
            return plan;
        }
    } else {
        // Made by the run from the nearest folder that is there.
        std::string str_Above = str_Dir;
        while (str_Above != "/" && ::lstat(str_Above.c_str(), &st) != 0)
            str_Above = platform::path::Parent(str_Above);
        if (::stat(str_Above.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            plan.kind = PlanKind::Unusable;
            plan.str_Reason = str_Above + " is not a folder";
            return plan;
        }
        if (::access(str_Above.c_str(), W_OK | X_OK) != 0) {
            plan.kind = PlanKind::Unusable;
            plan.str_Reason = str_Above + ": " + platform::ErrnoText(errno);
            return plan;
        }
    }
    plan.kind = PlanKind::Fresh;
    if (!facts) return plan;
    if ((plan.room = CheckRoom(str_Dir, *facts, fn_FreeBytes))) {
        plan.kind = PlanKind::NoRoom;
        return plan;
    }
    plan.i_Needed = facts->i_TreeBytes;
    unsigned long long i_Free = 0;
    if (!fn_FreeBytes(NearestExisting(str_Dir), &i_Free)) plan.i_Free = i_Free;
    return plan;
}

std::string SummaryText(const DestinationPlan& plan, const std::string& str_Carried) {
    const std::string str_Product = "Kestrelmount ";
    switch (plan.kind) {
        case PlanKind::Refused:
            return "Not usable: " + plan.str_Reason;
        case PlanKind::Unusable:
            return "Cannot be created: " + plan.str_Reason;
        case PlanKind::NoRoom:
            return "Not enough space: " +
                   (plan.room->bl_WorkFolder ? "the current folder " : std::string()) +
                   plan.room->str_Where + " has " + MegabytesDown(plan.room->i_Free) +
                   " free; Setup needs " + MegabytesUp(plan.room->i_Needed) + " there";
        case PlanKind::NotEmpty:
            return "Not empty (" + HeldNames(plan) +
                   ") and no Kestrelmount installation: OK asks before installing";
        case PlanKind::Fresh: {
            std::string str_Line = "New installation of " + str_Product + str_Carried;
            if (plan.i_Needed > 0 || plan.i_Free)
                str_Line += " (" + MegabytesUp(plan.i_Needed) +
                            (plan.i_Free ? "; " + Size(*plan.i_Free) + " free" : "") + ")";
            return str_Line;
        }
        case PlanKind::Upgrade:
            return "Upgrade of " + str_Product +
                   (plan.str_Installed.empty() ? "(version not known)" : plan.str_Installed) +
                   " to " + str_Carried +
                   "; sqlite, Log, conf and InfluxDB/data are kept; the server is stopped "
                   "during the upgrade";
        case PlanKind::Downgrade:
            return str_Product + plan.str_Installed + " is installed here: this installer (" +
                   str_Carried + ") will not downgrade it";
    }
    return {};
}

std::string ProductFolderBelow(const std::string& str_Dir) {
    return platform::path::Join(str_Dir, "Kestrelmount");
}

std::string NotEmptyQuestion(const DestinationPlan& plan) {
    return plan.str_Dir + " holds " + HeldNames(plan) +
           ", and no Kestrelmount installation. Install into " + ProductFolderBelow(plan.str_Dir) +
           " instead ?";
}

// ---- The worker -------------------------------------------------------------------------------

SummaryWorker::SummaryWorker(Evaluate fn_Evaluate, Done fn_Done)
    : shared_(std::make_shared<Shared>()),
      thread_(&SummaryWorker::Loop, shared_, std::move(fn_Evaluate), std::move(fn_Done)) {}

SummaryWorker::~SummaryWorker() {
    bool bl_Busy;
    {
        std::unique_lock lock(shared_->mtx);
        shared_->bl_Stop = true;
        shared_->cv.notify_all();
        // An evaluation that ends within the grace is waited for, so that the thread is joined
        // in every ordinary case (a slow board, a cold cache).
        shared_->cv.wait_for(lock, STOP_GRACE, [&] { return !shared_->bl_Busy; });
        bl_Busy = shared_->bl_Busy;
    }
    // The thread owns what it uses (the shared state, its own copies of the functions): left
    // stuck in a hung mount, it touches nothing of ours when it wakes.
    if (bl_Busy)
        thread_.detach();
    else
        thread_.join();
}

void SummaryWorker::Request(const std::string& str_Text) {
    {
        std::lock_guard lock(shared_->mtx);
        shared_->pending = str_Text;
    }
    shared_->cv.notify_one();
}

void SummaryWorker::Loop(std::shared_ptr<Shared> shared, Evaluate fn_Evaluate, Done fn_Done) {
    std::unique_lock lock(shared->mtx);
    for (;;) {
        shared->cv.wait(lock, [&] { return shared->bl_Stop || shared->pending; });
        if (shared->bl_Stop) return;
        const std::string str_Text = std::move(*shared->pending);
        shared->pending.reset();
        shared->bl_Busy = true;
        lock.unlock();
        const std::string str_Line = fn_Evaluate(str_Text);
        lock.lock();
        shared->bl_Busy = false;
        if (shared->bl_Stop) {
            shared->cv.notify_all();
            return;
        }
        // Newer text is waiting: this answer is stale already.
        if (shared->pending) continue;
        lock.unlock();
        fn_Done(str_Text, str_Line);
        lock.lock();
    }
}

}  // namespace installer
