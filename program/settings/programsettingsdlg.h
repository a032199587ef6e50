// The editor of the program settings: a tree dialog of fifteen pages whose
// controls are bound to the rows of PROGRAMSETTINGS::Optlist, plus what the
// rows cannot say: pickers, lists, the font lists, the printer choice, the
// enabling rules and the push buttons that open further dialogs.
//
// PROGRAMSETTINGS::Dialog runs it. The dialog edits the settings block in
// place, saves it on OK and puts a copy back over it on cancel. Main
// thread only.
#pragma once

#include "program/settings/programsettings.h"
#include "velmot/core/stringarray.h"
#include "velmot/gui/datadialogbooks.h"

#include <deque>
#include <memory>

class PROGRAMSETTINGSDIALOG {
public:
    // The page layouts in page order.
    static constexpr int NUMPAGES = 15;
    static char const* const PageNames[NUMPAGES];

    PROGRAMSETTINGSDIALOG(PROGRAMSETTINGS& settings, SETTINGSHOST& host);
    ~PROGRAMSETTINGSDIALOG();
    PROGRAMSETTINGSDIALOG(PROGRAMSETTINGSDIALOG const&) = delete;
    PROGRAMSETTINGSDIALOG& operator=(PROGRAMSETTINGSDIALOG const&) = delete;

    // Opening steps to the end of closing: the dialog's result (not zero for
    // OK). `page` names the page layout shown first (null: the first).
    int Run(plat::WindowRef owner, char const* page);

    // The text of a path field checked: empty when it is empty or exists,
    // else the "not found" message with the path.
    static STRING CheckPath(CONTROL const& field);
    static STRING CheckWav(CONTROL const& field);
    // Cuts every trailing "/" (and "\", of files written elsewhere) in place;
    // a lone "/" stays.
    static void TrimEnd(char* path);
    // The pages the administrator text leaves out: split at ",", ";" and
    // "|", each trimmed of blanks, tabs and line ends, at most 64.
    static STRINGARRAY SplitPageList(char const* text);
    // The margins text "unit|left|top|right|bottom" edited by the margins
    // dialog over `owner`; false when it was cancelled.
    static bool EditMargins(plat::WindowRef owner, STRING& margins);

    // The push functions of the pages (context: this dialog).
    static void PushFnctManagePasswords(void* context, CONTROLID id, CONTROLPARENT parent, STRING* value);
    static void PushFnctAdvAutoDialOpts(void* context, CONTROLID id, CONTROLPARENT parent, STRING* value);
    static void PushFnctAdvPrinterRawOpts(void* context, CONTROLID id, CONTROLPARENT parent, STRING* value);
    static void PushFnctAdvPrinterMargins(void* context, CONTROLID id, CONTROLPARENT parent, STRING* value);
    static void PushFnctAdvPrinterMarginsEventCallback(void* context, CONTROLPARENT parent, int event,
                                                       CONTROL const& control);
    static void ControlEventCallback(void* context, CONTROLPARENT parent, int event, CONTROL const& control);

    // The font and printer lists are filled once per process; tests start
    // again from nothing.
    static void ForgetCachedLists();

private:
    bool Open(plat::WindowRef owner);
    void BuildPrinterChoice();
    void AddPageItems(DATADIALOGPAGE& page, int index);
    void Close(int result);
    // A single-page dialog bound to every settings row, over `parent`'s window.
    void RunBoundSubdialog(char const* nib, CONTROLPARENT parent);
    STRING& Parm(char const* text);
    STRING Text(char const* id) const;

    PROGRAMSETTINGS& Settings;
    SETTINGSHOST& Host;
    PROGRAMSETTINGSDATA Copy{};
    std::unique_ptr<DATADIALOGTREE> Tree;
    int FirstPage = 0;
    STRING RequestedPage;

    // What the controls are bound to beside the block.
    STRINGARRAY PrinterEntries;
    STRINGARRAY PrinterNames;
    STRING PrinterChoice;
    STRING PrintFile;
    STRING PrinterFont;
    STRING PrinterMargins;
    STRING PrintToFileText;
    char StartPassword[32] = {};
    STRING Confirm;
    WSTRINGARRAY Fonts;
    WSTRING MacFont;
    WSTRING BrowserFont;
    STRING DialView;
    STRINGARRAY DialViews;
    // The parameter texts of the pickers, kept for the items that use them.
    std::deque<STRING> Parms;
};
