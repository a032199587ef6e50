// Responders for modal services, and the generic alert.
#include "platform/events/modal.h"

#include "platform/events/application.h"
#include "platform/events/bridge_qt.h"
#include "platform/events/queue.h"

#include <QApplication>
#include <QColorDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace plat {
namespace {

// One registered answer for one kind of modal: times counts down on each answer and the entry is
// erased at zero, while a negative count is never decremented and lasts until removed; busy marks
// a responder whose call is still running.
struct Responder {
    uint64_t id;
    OSType kind;
    ModalResponder fn;
    int times;
    bool busy = false; // running: a nested modal of the same kind skips it
};

// Newest first, as AddModalResponder inserts at the front; allocated once and never freed, so it
// outlives static destruction.
std::vector<Responder>& Responders()
{
    static auto* list = new std::vector<Responder>;
    return *list;
}

// Pre-incremented, so the first id is 1 and 0 stays free to mean "not registered".
uint64_t gNextResponder = 0;
// Set by DeclineModals; while true, OfferModal cancels every request instead of asking responders.
bool gDeclined = false;

// Ends one modal run as a cancel would.
void Cancel(const ModalRequest& request)
{
    // A modal window ends its run loop; every other kind carries its QWidget in native, where
    // dialogs are rejected, other widgets closed, and a null native is left alone.
    if (request.kind == kModalWindow) {
        QuitAppModalLoopForWindow(request.window);
        return;
    }
    auto* widget = static_cast<QWidget*>(request.native);
    if (auto* dialog = qobject_cast<QDialog*>(widget))
        dialog->reject();
    else if (widget)
        widget->close();
}

QString Text(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

int RunAlertOnMain(const AlertSpec& spec)
{
    if (!IsApplicationRunning())
        return -1;
    // Normalised copy: an empty list becomes one "OK", and a longer list keeps only its first
    // three buttons.
    std::vector<std::string> buttons = spec.buttons;
    if (buttons.empty())
        buttons.push_back("OK");
    if (buttons.size() > 3)
        buttons.resize(3);
    // The button of Escape and the close box.
    const int count = static_cast<int>(buttons.size());
    // A valid escape is used as given; otherwise the second button, or the only one. Three
    // buttons, escape 0: 2. One button: 1. Two buttons, escape 3 (out of range): 2.
    const int cancel = spec.escape >= 1 && spec.escape <= count ? spec.escape : count > 1 ? 2 : 1;

    QMessageBox::Icon icon = QMessageBox::Information;
    if (spec.type == kAlertStop)
        icon = QMessageBox::Critical;
    else if (spec.type == kAlertCaution)
        icon = QMessageBox::Warning;
    else if (spec.type == kAlertPlain)
        icon = QMessageBox::NoIcon;
    else if (spec.type == kAlertQuestion)
        icon = QMessageBox::Question;
    QMessageBox box(icon, Text(spec.title), Text(spec.message), QMessageBox::NoButton,
                    bridge::WidgetOfWindow(spec.parent));
    box.setInformativeText(Text(spec.explanation));
    std::vector<QAbstractButton*> qbuttons;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // If escape names the first button it keeps AcceptRole, since i == 0 is tested first, but
        // setEscapeButton below still gives it Escape.
        QMessageBox::ButtonRole role = i == 0                              ? QMessageBox::AcceptRole
                                       : static_cast<int>(i) == cancel - 1 ? QMessageBox::RejectRole
                                                                           : QMessageBox::DestructiveRole;
        qbuttons.push_back(box.addButton(Text(buttons[i]), role));
    }
    box.setDefaultButton(static_cast<QPushButton*>(qbuttons[0]));
    box.setEscapeButton(qbuttons[static_cast<size_t>(cancel - 1)]);

    ModalRequest req;
    req.kind = kModalAlert;
    req.title = spec.title;
    // Responders see message and explanation as one text, joined by a newline when there is an
    // explanation.
    req.text = spec.explanation.empty() ? spec.message : spec.message + "\n" + spec.explanation;
    req.choices = buttons;
    req.window = spec.parent;
    // Points to the stack box, so it is valid only while this function runs.
    req.native = &box;
    req.alertType = spec.type;
    // Asked once the dialog's own loop runs, so the answer goes through
    // the dialog as a click would.
    bool escapeIgnored = false;
    // Runs on the first turn of box.exec(); with the box as context, the timer goes with the box,
    // so the by-reference captures are used only while they exist.
    QTimer::singleShot(0, &box, [&] {
        ModalAnswer answer;
        int choice = 0;
        if (OfferModal(req, answer)) {
            if (answer.choice == kChoiceEscape) {
                // As the user presses it: the box decides what it means.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&box, &press);
                QApplication::sendEvent(&box, &release);
                // Still shown after Escape means the box did nothing with the key.
                if (box.isVisible()) {
                    // Not taken: the alert ends unanswered (-1).
                    escapeIgnored = true;
                    // Ends exec without a clicked button; escapeIgnored then makes the result -1.
                    box.done(0);
                }
                return;
            }
            choice = answer.choice;
        } else if (IsTestMode()) {
            std::fprintf(stderr, "plat: alert \"%s\" (%s) in test mode without a responder: cancelled\n",
                         spec.title.c_str(), req.text.c_str());
            choice = cancel;
        } else {
            return; // a human answers
        }
        // A choice outside the buttons falls back to cancel: choice 5 with two buttons, escape 0,
        // clicks button 2.
        if (choice < 1 || choice > static_cast<int>(qbuttons.size()))
            choice = cancel;
        // The click ends exec, and clickedButton() is read back once exec returns.
        qbuttons[static_cast<size_t>(choice - 1)]->click();
    });
    {
        bridge::MODALRETURN back(&box);
        box.exec();
    }
    if (escapeIgnored)
        return -1;
    QAbstractButton* clicked = box.clickedButton();
    for (size_t i = 0; i < qbuttons.size(); ++i)
        if (clicked == qbuttons[i])
            return static_cast<int>(i) + 1;
    // Reached when exec ends with no clicked button that is one of these buttons.
    return cancel;
}

} // namespace

uint64_t AddModalResponder(OSType kind, ModalResponder responder, int times)
{
    // Zero times, an empty function or a call off the main thread registers nothing and returns 0.
    if (!responder || times == 0 || !CheckMainThread("AddModalResponder"))
        return 0;
    const uint64_t id = ++gNextResponder;
    auto& list = Responders();
    list.insert(list.begin(), Responder{id, kind, std::move(responder), times, false});
    return id;
}

void RemoveModalResponder(uint64_t id)
{
    if (!CheckMainThread("RemoveModalResponder"))
        return;
    // An unknown id removes nothing.
    std::erase_if(Responders(), [id](const Responder& r) { return r.id == id; });
}

void ClearModalResponders()
{
    if (CheckMainThread("ClearModalResponders"))
        Responders().clear();
}

bool OfferModal(const ModalRequest& request, ModalAnswer& answer)
{
    if (!CheckMainThread("OfferModal"))
        return false;
    if (gDeclined) {
        // The reset answer, with choice 0, goes back with true, so the service treats the request
        // as answered and cancelled rather than waiting.
        answer = ModalAnswer{};
        Cancel(request);
        return true;
    }
    // A responder may open a modal of its own and register or remove
    // responders meanwhile; walk a copy of the ids.
    std::vector<uint64_t> ids;
    for (const Responder& r : Responders())
        if (r.kind == request.kind)
            ids.push_back(r.id);
    auto find = [](uint64_t id) {
        auto& list = Responders();
        return std::find_if(list.begin(), list.end(), [id](const Responder& r) { return r.id == id; });
    };
    for (uint64_t id : ids) {
        auto it = find(id);
        // Busy means the same responder is running in an outer modal of this kind, so a nested
        // modal passes it by.
        if (it == Responders().end() || it->busy)
            continue;
        it->busy = true;
        // Called through a copy so that it survives its own removal during the call.
        ModalResponder fn = it->fn;
        const bool answered = fn(request, answer);
        // Looked up again: the call may have added or erased entries and moved the vector.
        it = find(id);
        // Removed during its own call: a true answer still ends the search.
        if (it == Responders().end()) {
            if (answered)
                return true;
            continue;
        }
        it->busy = false;
        if (!answered)
            continue;
        // With times 2, the first answer leaves 1 and the second erases it; -1 fails the > 0 test
        // and is never decremented.
        if (it->times > 0 && --it->times == 0)
            Responders().erase(it);
        return true;
    }
    return false;
}

void DeclineModals(bool on)
{
    if (!CheckMainThread("DeclineModals"))
        return;
    gDeclined = on;
    if (!on)
        return;
    // Modal windows' loops end first, then pop-ups, which grab input, then visible modal dialogs.
    for (WindowRef window : ModalRunWindows())
        QuitAppModalLoopForWindow(window);
    // Pop-up menus first (they grab the input), then every modal dialog
    // that runs its own loop.
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    }
}

bool ModalsDeclined()
{
    return gDeclined;
}

int RunAlert(const AlertSpec& spec)
{
    if (IsMainThread())
        return RunAlertOnMain(spec);
    // Off the main thread there must be an event core to carry the alert to; otherwise -1.
    if (!IsEventCoreRunning())
        return -1;
    int result = -1;
    // The alert description and the result live on this thread's stack, which waits
    // until the task has run or was dropped unrun.
    Status s = RunTaskAndWait([&spec, &result] { result = RunAlertOnMain(spec); });
    // A failed or dropped task gives -1, whatever result holds.
    return s == kNoErr ? result : -1;
}

bool RunColorPicker(const std::string& title, uint32_t* colour, WindowRef parent)
{
    if (!colour || !IsMainThread() || !IsApplicationRunning())
        return false;
    const uint32_t start = *colour;
    // 0x00BBGGRR: the low byte is red, so 0x0000FF00 starts the dialog at pure green.
    QColorDialog dialog(QColor(start & 0xFF, (start >> 8) & 0xFF, (start >> 16) & 0xFF),
                        bridge::WidgetOfWindow(parent));
    dialog.setWindowTitle(Text(title));
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    ModalRequest req;
    req.kind = kModalColor;
    req.title = title;
    req.window = parent;
    req.native = &dialog;
    bool answered = false;
    uint32_t picked = start;
    QTimer::singleShot(0, &dialog, [&] {
        ModalAnswer answer;
        // Preset to accept the starting colour, so a responder that only returns true picks start,
        // and choice 0 cancels.
        answer.choice = 1;
        answer.value = start;
        if (OfferModal(req, answer)) {
            answered = answer.choice != 0;
            // Only the low 24 bits are kept as the colour.
            picked = answer.value & 0xFFFFFF;
            if (answered)
                dialog.accept();
            else
                dialog.reject();
        } else if (IsTestMode()) {
            dialog.reject();
        }
    });
    int rc = QDialog::Rejected;
    {
        // The window it came from gets the keyboard back when it ends.
        bridge::MODALRETURN back(&dialog);
        rc = dialog.exec();
    }
    // A responder's answer is used as given, ahead of the dialog's own current colour.
    if (answered) {
        *colour = picked;
        return true;
    }
    if (rc != QDialog::Accepted)
        return false;
    // Packed back in the same order, red in the low byte.
    const QColor c = dialog.currentColor();
    *colour = static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
              static_cast<uint32_t>(c.blue()) << 16;
    return true;
}

} // namespace plat
