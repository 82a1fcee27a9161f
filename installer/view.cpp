#include "installer/view.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "installer/globals.h"
#include "installer/startup.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "textui/button.h"
#include "textui/canvas.h"
#include "textui/checkbox.h"
#include "textui/composer.h"
#include "textui/ctrlutil.h"
#include "textui/dialog.h"
#include "textui/edit.h"
#include "textui/fileselectdlg.h"
#include "textui/frame.h"
#include "textui/label.h"
#include "textui/listbox.h"
#include "textui/mainloop.h"
#include "textui/progressbar.h"
#include "textui/window.h"

namespace installer {

namespace {

// The summary rows fill the window's width inside its paddings.
constexpr int SUMMARY_WIDTH = 70;

const char* const QUIT_REFUSED =
    "The installation is running: the installer cannot be left before it has ended.";
const char* const QUIT_REFUSED_NOTICE =
    "The installation is running; Setup can be left when it has ended.";

std::shared_ptr<textui::Frame> PackedFrame(const textui::ControlPtr& parent, int i_Width,
                                           textui::PackType pack, int i_PadX, int i_PadY) {
    auto frame = textui::CreateFrame(parent, i_Width, 1, textui::BorderBlank, 0);
    frame->SetPack(pack);
    frame->SetPaddings(i_PadX, i_PadY);
    return frame;
}

std::shared_ptr<textui::ConfirmationDialog> YesNo(const std::string& str_Question, int i_Default) {
    return textui::CreateConfirmationDialog(TITLE, str_Question, {"Yes", "No"}, i_Default,
                                            &bl_UiRedraw);
}

// The summary's two rows: broken at the last blank that lets the first fit, the second cut
// with "..." when the rest is longer still (a long folder name).
std::array<std::string, 2> SummaryRows(const std::string& str_Text, std::size_t i_Width) {
    const std::u32string text = platform::utf8::ToU32KeepBytes(str_Text);
    if (text.size() <= i_Width) return {str_Text, ""};
    std::size_t i_Break = text.rfind(U' ', i_Width);
    // A long folder name is broken where the row ends, not moved whole to the second row.
    if (i_Break == std::u32string::npos || i_Break < i_Width / 2) i_Break = i_Width;
    std::u32string first = text.substr(0, i_Break);
    std::u32string rest = text.substr(i_Break);
    while (!rest.empty() && rest.front() == U' ') rest.erase(0, 1);
    if (rest.size() > i_Width) rest = rest.substr(0, i_Width - 3) + U"...";
    return {platform::utf8::FromU32KeepBytes(first), platform::utf8::FromU32KeepBytes(rest)};
}

std::string ErrorTitle() {
    return Title("Error", "<b:red><c:white>");
}

// Calls fn with the dialog once it has closed. The dialog is held only until then: its close
// callback must not keep it alive for ever.
template <class Dialog>
void WhenClosed(const std::shared_ptr<Dialog>& dlg, std::function<void(const Dialog&)> fn) {
    auto held = std::make_shared<std::shared_ptr<Dialog>>(dlg);
    dlg->OnClose([held, fn = std::move(fn)] {
        const auto d = std::move(*held);
        if (d) fn(*d);
    });
}

bool RunActive(const Installer& inst) {
    return inst.p_Task != nullptr && inst.p_Task->IsRunning();
}

// Whether leaving must be refused now: while a run is active it would leave a half-moved
// installation behind; once it shows the completion window its work is done. The refusal is
// logged and shown in a box.
bool QuitRefused(Installer& inst) {
    if (!RunActive(inst)) return false;
    auto* ui = dynamic_cast<WindowUi*>(inst.p_Ui);
    if (ui && ui->RunFinished()) return false;
    inst.PutWarningLog(QUIT_REFUSED);
    if (ui) ui->ShowQuitRefused();
    return true;
}

// The folder the folder dialog opens in: the one typed, when it is a folder, else the nearest
// folder above it. Empty (the dialog then takes the current folder) when none is found.
std::string DialogStartFolder(const std::string& str_Typed) {
    if (str_Typed.empty()) return "";
    std::string str_Dir = platform::path::Clean(str_Typed);
    for (;;) {
        struct stat st;
        if (::stat(str_Dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return str_Dir;
        std::string str_Up = platform::path::Parent(str_Dir);
        if (str_Up == str_Dir) return "";
        str_Dir = std::move(str_Up);
    }
}

}  // namespace

textui::RedrawFlag& bl_UiRedraw = textui::UiRedraw();
std::atomic<bool> bl_UiPause{false};

// ---- The installer window ---------------------------------------------------------------------

void Installer::CreateView() {
    using namespace textui;
    // Built for an 80 x 24 console: on a smaller terminal the screen names that size.
    comp().screenNeeded = {80, 24};
    p_View = AddWindow(0, 0, 75, 10, TITLE);
    p_View->SetPack(PackVertical);
    p_View->SetPaddings(1, 1);

    auto dest = PackedFrame(p_View, 30, PackHorizontal, 1, 0);
    p_BtnDest = CreateButton(dest, 24, 1, "Destination Folder", 0);
    auto edit = CreateFrame(dest, 50, 1, BorderBlank, 0);
    edit->SetPaddings(0, 1);
    str_DstPath = InstallPath();
    p_EditDest = CreateEditField(edit, 50, str_DstPath, 0);
    p_EditDest->SetEnabled(true);

    // What OK will do with the folder in the field; WindowUi fills it off the loop thread.
    auto summary = PackedFrame(p_View, SUMMARY_WIDTH, PackVertical, 3, 0);
    for (auto& p_Row : p_Summary) {
        p_Row = CreateLabel(summary, SUMMARY_WIDTH, 1, "", 0);
        p_Row->SetLiteral(true);
    }

    auto progress = CreateFrame(p_View, 70, 1, BorderBlank, 0);
    progress->SetPaddings(3, 1);
    p_ProgressBar = CreateProgressBar(progress, 70, 1, 0);
    p_ProgressBar->SetLimits(0, 100);
    p_ProgressBar->SetTitle("{{value}}%");

    p_LogBox = CreateListBox(p_View, 70, 7, 0);
    p_LogBox->AddItemMoveDown = true;

    auto buttons = PackedFrame(p_View, 30, PackHorizontal, 15, 1);
    buttons->SetGaps(15, 0);
    p_BtnOK = CreateButton(buttons, 10, 1, "OK", 0);
    p_BtnCancel = CreateButton(buttons, 15, 1, "Cancel", 0);

    p_BtnDest->OnClick([this](const Event&) { onDestination(); });
    p_BtnOK->OnClick([this](const Event&) { onOK(); });
    p_BtnCancel->OnClick([this](const Event&) { onCancel(); });

    comp().onQuit = [this] { return !QuitRefused(*this); };
    // Boxes stand over this window, wherever it is on a larger screen.
    comp().centreOver = p_View;

    ActivateControl(p_View, p_BtnDest);
    if (auto* ui = dynamic_cast<WindowUi*>(p_Ui)) ui->WatchDestination();
}

void Installer::onDestination() {
    // The run works on the destination it was started with: a click that reached the button
    // before the run disabled it changes nothing.
    if (RunActive(*this)) return;
    const std::string str_Title = Title("Destination Folder", "");
    auto dlg =
        textui::CreateFileSelectDialog(str_Title, "*", DialogStartFolder(p_EditDest->Title()), true,
                                       true, "Selected folder:", "OK", "Select", "Cancel");
    WhenClosed<textui::FileSelectDialog>(dlg, [this](const textui::FileSelectDialog& d) {
        // The dialog is modal, so no run can have started meanwhile; should one have, its
        // destination stays as it was taken.
        if (!d.Selected() || RunActive(*this)) return;
        const std::string str_Path = d.FilePath();
        p_EditDest->SetTitle(str_Path);
        if (auto* ui = dynamic_cast<WindowUi*>(p_Ui)) ui->RefreshSummary();
        PutLog("Selected Folder-> " + str_Path);
        std::string str_Dst = str_Path;
        while (!str_Dst.empty() && str_Dst.back() == '/') str_Dst.pop_back();
        str_DstPath = str_Dst;
    });
}

void Installer::onOK() {
    if (p_Task == nullptr || RunActive(*this)) return;
    // The run takes the destination now, once; nothing changes it until the run has ended.
    str_DstPath = p_EditDest->Title();
    PutLog("Destination Folder-> " + str_DstPath);
    p_Task->Start();
}

void Installer::onCancel() {
    // The same refusal as the window system's quit, both at the press and at the answer.
    if (QuitRefused(*this)) return;
    // Stop never blocks, so the answer's callback calls it itself.
    WhenClosed<textui::ConfirmationDialog>(
        ConfirmationMsgBox("Are you sure you want to quit " + TITLE),
        [this](const textui::ConfirmationDialog& d) {
            if (d.Result() == 1 && !QuitRefused(*this)) textui::Stop();
        });
}

void Installer::PutLog(const std::string& str_Msg) {
    // Every line of the window passes here, from either thread: the record on disk gets it too.
    const std::optional<std::string> warning = rec_Run.Line(str_Msg);
    // The list guards its lines with its own lock, which its drawing takes too.
    if (p_LogBox) {
        p_LogBox->AddItem(str_Msg);
        if (warning) p_LogBox->AddItem("[WARNING]" + *warning);
    }
    bl_UiRedraw.Raise();
}

void Installer::PutErrorLog(const std::string& str_Msg) {
    PutLog("[ERROR]" + str_Msg);
}

void Installer::PutWarningLog(const std::string& str_Msg) {
    PutLog("[WARNING]" + str_Msg);
}

// The record opens once the window is there: a record that cannot be written is a warning line.
void Installer::OpenRecord(const std::string& str_Path) {
    const std::string str_Record = str_Path.empty() ? RunRecordPath(str_SysRoot) : str_Path;
    if (auto warning = rec_Run.Open(str_Record, NAME)) PutWarningLog(*warning);
}

// ---- Message boxes ----------------------------------------------------------------------------

std::shared_ptr<textui::Window> GuardProgramWindow(std::shared_ptr<textui::Window> p_View) {
    if (p_View) p_View->GuardInput();
    return p_View;
}

std::shared_ptr<textui::ConfirmationDialog> OpenProgramBox(const std::string& str_Title,
                                                           const std::string& str_Text,
                                                           std::vector<std::string> sli_Buttons,
                                                           int i_Default) {
    auto dlg = textui::CreateConfirmationDialog(str_Title, str_Text, std::move(sli_Buttons),
                                                i_Default, &bl_UiRedraw);
    GuardProgramWindow(dlg->View);
    return dlg;
}

std::shared_ptr<textui::ConfirmationDialog> ConfirmationMsgBox(const std::string& str_Question) {
    return YesNo(str_Question, 2);
}

// ---- The completion window --------------------------------------------------------------------

void CompleteDialog::CreateView() {
    using namespace textui;
    p_View = AddWindow(5, 5, 68, 15, TITLE);
    p_View->SetPack(PackVertical);
    p_View->SetModal(true);
    p_View->SetPaddings(2, 2);
    p_View->SetGaps(0, 1);
    CreateLabel(p_View, 65, 1, NAME + " has been installed on your computer.", 0);
    CreateLabel(p_View, 65, 1, "Click Finish to close Setup.", 0);
    if (bl_RunManagement) {
        p_RunManCheckBox = CreateCheckBox(p_View, 65, "Run Kestrelmount Management", 0);
        p_RunManCheckBox->SetState(1);
    }
    auto frame = CreateFrame(p_View, 50, 1, BorderBlank, 0);
    frame->SetPaddings(25, 0);
    // Labelled as the line above tells.
    auto ok = CreateButton(frame, 10, 1, "Finish", 0);

    // Either way out answers with the check box as it stands: the Finish button, or the window
    // system's close commands, which the window learns of through its close notice.
    // The window's handlers hold the record weakly, and the window weakly: no cycle.
    const std::weak_ptr<CompleteDialog> self = weak_from_this();
    const std::weak_ptr<Window> weakView = p_View;
    ok->OnClick([self, weakView](const Event&) {
        if (auto d = self.lock()) d->bl_OKClick.store(true);
        if (auto v = weakView.lock()) DestroyWindow(v);
    });
    p_View->OnClose([self](const Event&) {
        if (auto d = self.lock()) {
            d->bl_OKClick.store(true);
            d->Closed(d->p_RunManCheckBox != nullptr && d->p_RunManCheckBox->State() == 1);
        }
        return true;
    });
    ActivateControl(p_View, ok);
    // Centred like every box, at the size its content needs.
    const auto [i_W, i_H] = p_View->Size();
    const auto [i_X, i_Y] = CentredPlace(i_W, i_H);
    p_View->SetPos(i_X, i_Y);
    p_View->PlaceChildren();
    p_View->SetCentred(true);
    FitToScreen(p_View);
    // Opened by the program, not by a key: keys meant for something else must not close it.
    GuardProgramWindow(p_View);
}

bool CompleteDialog::GetRunMan() {
    return result_.get();
}

// ---- Waits on the loop thread -----------------------------------------------------------------

std::uint64_t LoopAnswers::Ask(std::function<void()> build, std::function<void()> abandon) {
    std::uint64_t ticket;
    {
        std::lock_guard lock(mtx_);
        if (!ended_) {
            ticket = next_++;
            abandon_.emplace(ticket, abandon);
            textui::Post(std::move(build));
            return ticket;
        }
    }
    abandon();
    return 0;
}

void LoopAnswers::Release(std::uint64_t ticket) {
    std::lock_guard lock(mtx_);
    abandon_.erase(ticket);
}

void LoopAnswers::LoopEnded() {
    std::map<std::uint64_t, std::function<void()>> open;
    {
        std::lock_guard lock(mtx_);
        ended_ = true;
        open.swap(abandon_);
    }
    for (auto& [ticket, fn] : open) fn();
}

// ---- The window as the sequence's UiPort ------------------------------------------------------

WindowUi::WindowUi(Installer& installer) : installer_(installer), task_(installer) {
    installer_.p_Ui = this;
    installer_.p_Task = &task_;
}

WindowUi::~WindowUi() {
    answers_.LoopEnded();
    task_.Join();
    if (installer_.p_EditDest) {
        installer_.p_EditDest->OnChange(nullptr);
        installer_.p_EditDest->OnKeyPress(nullptr);
    }
    summary_.reset();
    if (installer_.p_Ui == this) installer_.p_Ui = nullptr;
    if (installer_.p_Task == &task_) installer_.p_Task = nullptr;
}

void WindowUi::PutLog(const std::string& str_Msg) {
    installer_.PutLog(str_Msg);
}

void WindowUi::SetProgress(int i_Value) {
    if (installer_.p_ProgressBar) installer_.p_ProgressBar->SetValue(i_Value, &bl_UiRedraw);
}

void WindowUi::SetPause(bool bl_Pause) {
    const auto term = textui::TerminalBackend();
    if (bl_Pause) {
        // Once the loop has let go, the program gets the terminal as it was before the installer
        // took it: its own modes, the normal screen, no mouse reports.
        textui::SetPause(bl_UiPause, true);
        if (term) term->Close();
        return;
    }
    if (term && term->Init()) {
        // The size may have changed meanwhile, unseen: the windows learn the size it has now.
        textui::Event ev;
        ev.Type = textui::EventResize;
        ev.Width = term->Width();
        ev.Height = term->Height();
        textui::PutEvent(ev);
    }
    // The loop draws the whole screen again when the pause ends.
    textui::SetPause(bl_UiPause, false);
}

void WindowUi::PrintWhilePaused(const std::string& str_Line) {
    std::fprintf(p_PlainOut, "%s\n", str_Line.c_str());
    std::fflush(p_PlainOut);
}

void WindowUi::SayAtEnd(const std::string& str_Line) {
    std::lock_guard lock(endMtx_);
    endLines_.push_back(str_Line);
}

std::vector<std::string> WindowUi::EndLines() {
    std::lock_guard lock(endMtx_);
    return endLines_;
}

void WindowUi::SetEnabled(UiControl c, bool bl_Enabled) {
    textui::ControlPtr ctrl;
    switch (c) {
        case UiControl::BtnOK:
            ctrl = installer_.p_BtnOK;
            break;
        case UiControl::BtnCancel:
            ctrl = installer_.p_BtnCancel;
            break;
        case UiControl::BtnDest:
            ctrl = installer_.p_BtnDest;
            break;
        case UiControl::EditDest:
            ctrl = installer_.p_EditDest;
            break;
    }
    if (ctrl) ctrl->SetEnabled(bl_Enabled);
    // The field is given back after a run, which may have changed what stands at the folder.
    if (c == UiControl::EditDest && bl_Enabled) RefreshSummary();
    bl_UiRedraw.Raise();
}

void WindowUi::SetDestination(const std::string& str_Dst) {
    const std::weak_ptr<textui::EditField> weakEdit = installer_.p_EditDest;
    textui::Post([weakEdit, str_Dst] {
        if (auto edit = weakEdit.lock()) edit->SetTitle(str_Dst);
        bl_UiRedraw.Raise();
    });
    // Its answer is posted after the text is in the field.
    if (summary_) summary_->Request(str_Dst);
}

void WindowUi::WatchDestination() {
    if (!installer_.p_EditDest || summary_) return;
    // The worker owns copies of all it uses: stuck in a hung mount, it outlives nothing.
    const std::string str_Self = installer_.str_SelfPath;
    const std::string str_Carried = VERSION;
    const FreeBytesFn fn_Free = installer_.fn_FreeBytes;
    auto facts = std::make_shared<std::optional<ArchiveFacts>>();
    auto fn_Evaluate = [str_Self, str_Carried, fn_Free, facts](const std::string& str_Text) {
        // The archive's central directory is read once, on the first evaluation.
        if (!*facts) {
            Installer reader;
            reader.str_SelfPath = str_Self;
            ArchiveFacts read;
            if (!reader.ReadArchive(&read))
                *facts = read;
            else
                *facts = ArchiveFacts{};
        }
        const ArchiveFacts* p_Facts = (*facts)->i_TreeBytes > 0 ? &**facts : nullptr;
        return SummaryText(PlanDestination(str_Text, str_Carried, p_Facts, fn_Free), str_Carried);
    };
    const std::weak_ptr<textui::EditField> weakEdit = installer_.p_EditDest;
    const std::weak_ptr<textui::Label> weakRows[2] = {installer_.p_Summary[0],
                                                      installer_.p_Summary[1]};
    auto fn_Done = [weakEdit, weakRows](const std::string& str_Text, const std::string& str_Line) {
        textui::Post([weakEdit, weakRows, str_Text, str_Line] {
            auto edit = weakEdit.lock();
            // An answer for a text the field no longer holds is never shown.
            if (!edit || edit->Title() != str_Text) return;
            const auto rows = SummaryRows(str_Line, SUMMARY_WIDTH);
            for (int i = 0; i < 2; ++i)
                if (auto row = weakRows[i].lock()) row->SetTitle(rows[i]);
            bl_UiRedraw.Raise();
        });
    };
    summary_ = std::make_shared<SummaryWorker>(std::move(fn_Evaluate), std::move(fn_Done));
    // Held weakly by the field's callbacks and the work they post: none outlives the window's
    // side.
    const std::weak_ptr<SummaryWorker> weakWorker = summary_;
    installer_.p_EditDest->OnChange([weakWorker](const textui::Event& ev) {
        if (auto worker = weakWorker.lock()) worker->Request(ev.Msg);
    });
    // A paste replaces the text without a change notice: every key is followed by a look at
    // the text, once the field has handled it. An unchanged text costs one plan.
    installer_.p_EditDest->OnKeyPress([weakWorker, weakEdit](std::uint16_t, std::int32_t) {
        textui::Post([weakWorker, weakEdit] {
            auto worker = weakWorker.lock();
            auto edit = weakEdit.lock();
            if (worker && edit) worker->Request(edit->Title());
        });
        return false;
    });
    RefreshSummary();
}

void WindowUi::RefreshSummary() {
    if (summary_ && installer_.p_EditDest) summary_->Request(installer_.p_EditDest->Title());
}

int WindowUi::ConfirmationMsgBox2(const std::string& str_Question, int i_Default) {
    auto answer = std::make_shared<OneShot<int>>();
    auto result = answer->Future();
    const auto ticket = answers_.Ask(
        [this, answer, str_Question, i_Default] {
            // Held here until it closes: held by its own close callback, a question never
            // answered would keep itself alive. Asked by the run, not by a key: a second press
            // of OK must not answer it.
            question_ = OpenProgramBox(TITLE, str_Question, {"Yes", "No"}, i_Default == 2 ? 2 : 1);
            question_->OnClose([this, answer] {
                answer->Give(question_ ? question_->Result() : -1);
                question_.reset();
            });
        },
        [answer] { answer->Give(-1); });
    const int i_Result = result.get();
    answers_.Release(ticket);
    return i_Result;
}

bool WindowUi::ShowCompleteDialog(bool bl_RunManagement) {
    bl_RunFinished_.store(true);
    auto dlg = std::make_shared<CompleteDialog>();
    dlg->bl_RunManagement = bl_RunManagement;
    const auto ticket = answers_.Ask([dlg] { dlg->CreateView(); }, [dlg] { dlg->Closed(false); });
    const bool bl_RunMan = dlg->GetRunMan();
    answers_.Release(ticket);
    return bl_RunMan;
}

void WindowUi::Stop() {
    textui::Stop();
}

void WindowUi::ShowQuitRefused() {
    // A second refusal while the notice is open (the quit command typed again) adds none.
    if (const auto open = quitNotice_.lock()) {
        const auto list = textui::comp().getWindowList();
        if (std::find(list.begin(), list.end(), open) != list.end()) return;
    }
    // Guarded: the quit command's keys, still held or typed again, never close it, and the key
    // that closes it reaches nothing below.
    quitNotice_ = OpenProgramBox(TITLE, QUIT_REFUSED_NOTICE, {"OK"}, 1)->View;
}

void WindowUi::ShowErrorBox(const std::string& str_Msg) {
    textui::Post([str_Msg] { OpenProgramBox(ErrorTitle(), str_Msg, {"OK"}, 1); });
}

void WindowUi::ShowErrorBoxAndWait(const std::string& str_Msg) {
    auto closed = std::make_shared<OneShot<bool>>();
    auto done = closed->Future();
    const auto ticket = answers_.Ask(
        [closed, str_Msg] {
            WhenClosed<textui::ConfirmationDialog>(
                OpenProgramBox(ErrorTitle(), str_Msg, {"OK"}, 1),
                [closed](const textui::ConfirmationDialog&) { closed->Give(true); });
        },
        [closed] { closed->Give(false); });
    done.get();
    answers_.Release(ticket);
}

void WindowUi::ShowWarningBox(const std::string& str_Msg) {
    textui::Post(
        [str_Msg] { OpenProgramBox(Title("Warning", "<b:yellow><c:white>"), str_Msg, {"OK"}, 1); });
}

}  // namespace installer
