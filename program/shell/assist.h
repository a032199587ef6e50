// ASSISTBUTTONDIALOG: the action assistant. User buttons, toolbar buttons
// and key macros carry an action text: either text to type, or a command
// written as a caret prefix and an argument ("^RUN=login.qsc"). The dialog
// lets the user pick the kind of action, type or browse its argument and,
// for buttons, set a label and an icon. APP::AssistDialog runs it;
// HELPER::PushFnctAssist offers it to the text fields of data-bound
// dialogs.
//
// Main thread only.
#pragma once

#include "velmot/core/wstring.h"
#include "velmot/gui/datadialogs.h"

#include <string>

class APP;
class MENU;

class ASSISTBUTTONDIALOG final : public DATADIALOGBOX {
public:
    static constexpr int NUMKINDS = 8;
    // The icons offered: 1100, 1102, ... 1122.
    static constexpr int NUMICONS = 12;
    static constexpr int FIRSTICON = 1100;

    // `name`, `label` and `icon` may be null; `icon` holds the number of the
    // chosen icon item as text (room for 4 characters at least).
    ASSISTBUTTONDIALOG(APP& app, WINDOW const& owner, wchar_t* action, int actionsize, wchar_t const* name,
                       wchar_t* label, int labelsize, char* icon);
    ~ASSISTBUTTONDIALOG() override;

    // The kind an action text opens with: the first prefix of kinds 1-7 it
    // begins with, in any case; 0 (text to type) otherwise.
    static int KindOf(wchar_t const* action);
    static wchar_t const* Prefix(int kind);
    // Whether the kind's argument loses enclosing single quotes.
    static bool EatsQuotes(int kind);
    // Removes a leading and a trailing "'" from a text of at least three
    // characters that has both.
    static void EatSingleQuotes(WSTRING& text);
    // The action text stored for a kind and argument, cut to fit a buffer
    // of `size` characters with its terminator.
    static std::wstring Compose(int kind, std::wstring argument, int size);

    // The index of the first radio button checked (ids 1-16) minus one; -1
    // when none is.
    int GetActionType();
    int Kind() const { return Type; }

    bool OnControlEvent(int event, CONTROL const& control, void* data) override;
    bool OnPushbutton(CONTROLID id) override;
    void ValuesToDialog() override;
    void DialogToValues() override;

private:
    // Shows the browse button, the argument's caption and the hint of a
    // kind.
    void KindChanged(int kind);
    void Browse();
    // Pops up a menu below the browse button; the command chosen, 0: none.
    int PopupBelowBrowse(MENU& menu);

    APP& App;
    wchar_t* Action;
    int ActionSize;
    std::wstring Name;
    bool HasName;
    wchar_t* Label;
    int LabelSize;
    char* Icon;
    int Type = 0;
};
