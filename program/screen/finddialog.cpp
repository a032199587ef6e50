/*
 * Routes the find dialog's buttons. Either search button reads the typed text and the case box and
 * passes them, with its direction, to the derived viewer's Search. On a match the pressed button
 * becomes the default, so Return repeats the last direction. The close and cancel buttons dismiss
 * the dialog, and every other button goes to DIALOG.
 */
#include "program/screen/finddialog.h"

#include "velmot/gui/winbuttons.h"

namespace {

constexpr CONTROLID kFindText{plat::FourCC("EDIT"), 1};
constexpr CONTROLID kFindCase{plat::FourCC("CHEC"), 1};
constexpr CONTROLID kFindForward{plat::FourCC("PUSH"), 1};
constexpr CONTROLID kFindBackward{plat::FourCC("PUSH"), 2};
constexpr CONTROLID kFindClose{plat::FourCC("OKAY"), 0};

} // namespace

FINDDIALOG::FINDDIALOG(plat::WindowRef owner) : DIALOG("DLG_WIN_BROWSEFIND", owner) {}

bool FINDDIALOG::OnPushbutton(CONTROLID id)
{
    if (id == kFindForward || id == kFindBackward) {
        WSTRING const typed = GetControlTextWide(kFindText);
        std::wstring const text(typed.Buf(), static_cast<size_t>(typed.Length()));
        if (Search(text, id == kFindForward, IsControlChecked(kFindCase))) {
            // The other direction's button gives up the default first, so only one of the two is
            // ever marked.
            PUSHBUTTON(GetClientParent(), id == kFindForward ? kFindBackward : kFindForward).MakeDefaultButton(0);
            PUSHBUTTON(GetClientParent(), id).MakeDefaultButton(1);
        }
        return true;
    }
    if (id == kFindClose || id == DIALOG_CANCELBUTTON) {
        Dismiss(0);
        return true;
    }
    return DIALOG::OnPushbutton(id);
}
