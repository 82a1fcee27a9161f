#pragma once
// The all-or-nothing folder move that carries the unpacked tree into the destination, and the
// recovery of a move that never ended. Its journal's format is in move_journal.h.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "installer/error.h"
#include "installer/fileops.h"

namespace installer {

// Called by the move before it puts an entry in place (a non-folder, or a folder it moves whole:
// where nothing of that name stood, or where the old folder was set aside whole), with the
// entry's path below the destination, once what stood there is set aside; an error stops the
// move there. Tests inject faults through it.
using MoveStep = std::function<Error(const std::string& str_Rel)>;

// CopyFolder, then removes str_Src with everything still below it (the skipped entries).
//
// The move is all or nothing for the destination. It first makes a set-aside folder (see
// SetAsideFolder) holding a journal. Every destination entry it replaces is renamed into the
// set-aside folder's "tree" (same path below it) before the new one is put in place; every folder
// it makes and every entry it puts where nothing stood is written to the journal first. A source
// folder whose name the destination does not have, with no preserved path below it, is renamed
// into place whole (noted as a folder made, and taken back in the journal when something
// appeared there before the rename, so that no undo removes what is not the move's). A source
// folder that covers the destination folder of its name (every entry below the old one has one
// of the same name and kind in the new one, every old folder the new one's owner and mode), with
// no preserved path below it, replaces it whole: the old folder is renamed into "tree" and the
// new one into its place, noted in the journal first. On success
// the journal gets the line "complete" (after the destination's file system is synced, when
// anything was set aside) and the set-aside folder goes. On any failure the new entries and
// folders go, the set-aside entries are renamed back, and the folder goes: the destination is
// as it was (folder timestamps aside). The destination folder itself and those above it, when
// the move made them, are the caller's to remove. Skipped (preserved) entries are never touched.
Error MoveFolder(const std::string& str_Src, const std::string& str_Dst,
                 const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except,
                 const MoveStep& fn_Step = nullptr);

// MoveFolder from a folder held open: its entries are read through i_SrcFd only, so a folder put
// in its place under the name str_Src (in the current folder) is never read. The move is refused
// when str_Src no longer leads to the held folder; at the end the held folder is emptied and its
// name removed only while it still leads there.
//
// With p_AsideLeft, a move that succeeds leaves its set-aside folder (its journal says
// "complete") for the caller to remove (AsideRemoval) and names it there ("" when the move made
// none); a cut before it is gone leaves the new version, and FinishInterruptedMove removes it.
Error MoveFolderFrom(int i_SrcFd, const std::string& str_Src, const std::string& str_Dst,
                     const MoveProgress& fn_Progress, const std::vector<std::string>& sli_Except,
                     const MoveStep& fn_Step = nullptr, std::string* p_AsideLeft = nullptr);

// The removal of a completed move's set-aside folder (the replaced tree: thousands of entries) on
// a thread of its own, so that the steps after the move and the completion window need not wait
// for it. Its owner joins it before anything else touches that folder (the next run) and before
// the program ends; fn_Done runs on the worker once the removal has ended, with its outcome.
class AsideRemoval {
  public:
    using Done = std::function<void(const std::string& str_Aside, const Error& err)>;
    AsideRemoval() = default;
    AsideRemoval(const AsideRemoval&) = delete;
    AsideRemoval& operator=(const AsideRemoval&) = delete;
    ~AsideRemoval() { Join(); }

    // Joins a removal still going, then starts removing str_Aside ("" starts nothing).
    void Start(const std::string& str_Aside, Done fn_Done);
    // Waits until the removal, if any, has ended.
    void Join();

  private:
    std::mutex mtx_;  // guards thread_
    std::thread thread_;
};

// The set-aside folder of a move into str_Dst: ".<name>.kmaside" beside it, on its file system;
// "<str_Dst>/.kmaside" when the destination is a mount point of its own (or "/").
inline constexpr const char* SET_ASIDE_SUFFIX = ".kmaside";
inline constexpr const char* SET_ASIDE_INSIDE = ".kmaside";
std::string SetAsideFolder(const std::string& str_Dst);

enum class MoveLeftover { None, Restored, Removed };

// Finishes what a move into str_Dst that never ended (a power cut, a kill) left: without the
// journal's "complete" the set-aside entries are renamed back and the journal's new entries and
// folders removed (the destination as before that move); with it the set-aside folder is only
// removed. *p_Found (may be null) says which. A set-aside folder that is not a folder of this
// user's own, not writable by others, is refused, and so is one that cannot be finished whole
// (it then stays). Nothing is put back into or removed from the preserved paths sli_Preserved
// (below str_Dst) nor the journal's own "keep" paths, unless str_Dst is marked as a fresh
// installation, whose move keeps nothing.
Error FinishInterruptedMove(const std::string& str_Dst, MoveLeftover* p_Found,
                            const std::vector<std::string>& sli_Preserved);

// Empties the held folder i_Fd and removes the name str_Path when it still leads to that folder;
// failures are ignored.
void RemoveHeldFolder(int i_Fd, const std::string& str_Path);

// The mark of a fresh installation into str_Dst: a file beside its set-aside folder (that name
// and ".fresh"), made and on the disk before the fresh installation's move and removed once its
// steps after the move are done (the service question included), so that a run cut in between
// (a power cut, a console that drops) is finished as a fresh installation by the next one.
std::string FreshMark(const std::string& str_Dst);
Error MarkFresh(const std::string& str_Dst);
void UnmarkFresh(const std::string& str_Dst);
// Whether the mark is there: a plain file of this user's own (never a link).
bool IsMarkedFresh(const std::string& str_Dst);

}  // namespace installer
