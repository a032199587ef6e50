// PHONEBOOKDIALOG: the host-directory window of a main window. A tab per
// section, the folders and entries of the current section and folder in
// one list, a column of buttons, the entry and More popup menus, a tooltip
// per entry, and a check box that opens the window at program start. It
// works on the live entry table; PHONEBOOK::OnDialogEnd saves or undoes
// the changes when the window ends with 'OKAY', 'BACK' or 'ID10'.
//
// PHONEBOOKWINDOWHANDLER runs the window modally for its PHONEBOOK and lets
// the rest of the program close it or hand it change notices.
//
// Files: phonebookdialog.cpp (window, handler, type-ahead, notices,
// tooltips, routes), phonebookdialog2.cpp (commands, enabling, columns,
// memo, sizing, printing, move menu), phonelistview.cpp (the rows: fill,
// refresh, images, selection, comparison).
//
// The entry editor, the multiple-entry editor, the view-options dialog and
// "save as" are separate dialogs; the window reaches them through
// PHONEBOOKEDITORS, and a command whose editor is absent is disabled.
//
// Main thread only.
#pragma once

#include "program/hostdir/phonebook.h"
#include "program/hostdir/phoneimport.h"

#include "velmot/gui/listview.h"
#include "velmot/gui/tabcontrol.h"
#include "velmot/gui/winbuttons.h"
#include "velmot/gui/windialog.h"
#include "velmot/gui/winmenu.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SESSION;

// Command codes of the window: 'ID' and two digits, the first character in
// the most significant byte.
constexpr uint32_t PhoneCmd(int n)
{
    return (uint32_t('I') << 24) | (uint32_t('D') << 16) | (uint32_t('0' + n / 10) << 8) | uint32_t('0' + n % 10);
}
constexpr uint32_t PHONECMD_CONNECT = PhoneCmd(10);
constexpr uint32_t PHONECMD_DELETE = PhoneCmd(11);
constexpr uint32_t PHONECMD_EDIT = PhoneCmd(12);
constexpr uint32_t PHONECMD_NEW = PhoneCmd(13);
constexpr uint32_t PHONECMD_DUPLICATE = PhoneCmd(14);
constexpr uint32_t PHONECMD_OPTIONS = PhoneCmd(15);
constexpr uint32_t PHONECMD_PRINT = PhoneCmd(16);
constexpr uint32_t PHONECMD_SELECTDUE = PhoneCmd(17);
constexpr uint32_t PHONECMD_IMPORT = PhoneCmd(18);
constexpr uint32_t PHONECMD_OPTIONSCHANGED = PhoneCmd(27);
constexpr uint32_t PHONECMD_MOVE = PhoneCmd(28);
constexpr uint32_t PHONECMD_MORE = PhoneCmd(29);
constexpr uint32_t PHONECMD_SAVEAS = PhoneCmd(30);
constexpr uint32_t PHONECMD_SEARCH = PhoneCmd(31);
constexpr uint32_t PHONECMD_MORE2 = PhoneCmd(32);
constexpr uint32_t PHONECMD_NEWFOLDER = PhoneCmd(33);
constexpr uint32_t PHONECMD_COPY = PhoneCmd(34);
constexpr uint32_t PHONECMD_PASTE = PhoneCmd(35);
// Move targets: a section (12000 + number) or a folder slot (13000 + k;
// 0 the top level, k the k-th folder record).
constexpr uint32_t PHONECMD_MOVESECTION = 12000;
constexpr uint32_t PHONECMD_MOVESECTIONLAST = 12099;
constexpr uint32_t PHONECMD_MOVEFOLDER = 13000;
constexpr uint32_t PHONECMD_MOVEFOLDERLAST = 14024;

// The ".." row and the most handles a command takes.
constexpr int PHONE_PARENTROW = 1023;
constexpr int PHONE_MAXSELECTION = 512;

// Row images (indexes into the window's image table).
constexpr int PHONEIMG_ENTRY = 0;
constexpr int PHONEIMG_FIRST = 1;
constexpr int PHONEIMG_DUE = 5;
constexpr int PHONEIMG_EDITING = 6;
constexpr int PHONEIMG_FOLDER = 7;
constexpr int PHONEIMG_PARENT = 8;

// The dialogs the window opens for its commands. An empty function means
// the dialog is not there: its command is disabled.
struct PHONEBOOKEDITORS {
    // The entry editor: 1 when the record was changed and accepted.
    std::function<int(WINDOW const& owner, _PHONEBOOK_300& entry, bool isNew)> EditEntry;
    // The multiple-entry editor: 1 when entries were changed.
    std::function<int(WINDOW const& owner, int const* handles, int count)> EditEntries;
    // The view-options and sections dialog: 1 when accepted.
    std::function<int(WINDOW const& owner)> EditOptions;
    // Save as entry, button or shortcut file.
    std::function<void(WINDOW const& owner, _PHONEBOOK_300 const& entry)> SaveAs;
};

class PHONEBOOKDIALOG : public DIALOG {
public:
    PHONEBOOKDIALOG(SESSION* session, char const* dialog, PHONEBOOK& book, PHONEBOOKTABLE& table,
                    bool readOnly, plat::WindowRef owner, PHONEBOOKEDITORS editors = {});
    ~PHONEBOOKDIALOG() override;

    // Shows the window (InitDialog's second half: size, position, the
    // remembered selection, the focus).
    void ShowWindow();

    bool OnControlEvent(int code, CONTROL const& control, void* data) override;
    bool OnKeyboardEvent(KEYBOARDEVENT const& key) override;
    bool OnPushbutton(CONTROLID id) override;
    bool OnClose() override;
    bool OnSized() override;
    bool OnCommand(uint32_t id) override;
    bool OnSizing(RECT* frame, uint32_t edges) override;
    bool OnUserMessage(int msg, MSGWORD p1, MSGWORD p2) override;

    int HandleIpcEvent(int event, int handle);

    // ---- Commands (phonebookdialog2.cpp) ----
    // 1 for a known command, 0 otherwise. Without handles (a menu
    // command) the list's selection is taken.
    signed char ProcessCommand(uint32_t cmd, int* handles, int* count);
    void EnableFunctions(DIALOG* dialog, MENU* menu, int count, int const* handles);
    void EnableFunction(DIALOG* dialog, MENU* menu, CONTROLID id, bool enable);
    static uint32_t ControlIdToCommand(CONTROLID id);
    int EditFolderName(PHONEFOLDER* folder);
    // The More popup (debounced) and the entry popup; the chosen command.
    void MorePopup(CONTROLID button);
    void ItemPopup();
    // The duplicate's name: "Host (3)" gives "Host (4)", others get " (2)".
    static void DuplicateName(wchar_t* name);

    // ---- Columns, memo, sizing, printing, move menu ----
    void InitColumns();
    // The shown columns fill the list's rows: the last shown one takes
    // what the others leave, and without widths of the user's own the
    // width is shared out first (name and target the widest).
    void FitColumns();
    std::wstring EntryAsColumns(_PHONEBOOK_300 const* entry);
    std::string MakeMemo(_PHONEBOOK_300 const* entry, PHONESTATS const* stats);
    // The same for given statistics.
    static std::string MemoOf(PHONEBOOK& book, PHONESTATS const& stats);
    void DoSizing(bool init);
    int PrintItems(int const* handles);
    void MakeMoveMenu(MENU& menu, int count);

    // ---- The rows (phonelistview.cpp) ----
    int FillItemsIntoListview();
    int AddItemToListview(_PHONEBOOK_300 const* entry);
    int AddFolderToListview(PHONEFOLDER const* folder);
    void RefreshRecord(_PHONEBOOK_300 const* entry);
    int GetRecordImageIdx(_PHONEBOOK_300 const* entry);
    void GetSelectedRecordHandles(int* handles, int* count, int max);
    int SortRecords();
    // Sorts by that column and order (a click on a column head).
    void SortBy(int column, int descending);
    int ListviewSort(int handle1, int handle2);
    static int ListviewSortCallback(int handle1, int handle2, void* context);
    void SwitchToFolder(int handle);
    int HandleCtrlA();

    // What tests and the benchmark look at.
    LISTVIEW& List() { return *ListView; }
    TABCONTROL& Tabs() { return *Tabcontrol; }
    int CurrentSection() const { return CurSection; }
    int CurrentFolder() const { return CurFolder; }
    bool ReadOnly() const { return IsReadOnly; }
    std::vector<int> const& CopyList() const { return Copied; }
    // The moment of the last More popup (milliseconds; tests move it).
    uint64_t& LastMoreTime() { return LastMore; }
    // Where print jobs go; by default the session's print queue. The
    // text of each job (tests and a missing queue).
    std::function<bool(std::string const& text)> PrintSink;
    // The popup menus run through this (tests answer with a command).
    std::function<int(MENU& menu, POINT const* at)> PopupMenu;

    // The view options as read at opening.
    struct VIEWOPTIONS {
        int ReselectLast = 1;
        int ShowTooltips = 1;
        int ShowTarget = 1;
        int ShowComment = 1;
        int ShowLastCall = 1;
    };
    VIEWOPTIONS const& Options() const { return Opt; }
    // The window's store ("\\HostDirectory" of the program's key).
    static std::unique_ptr<REGISTRY> OpenStore();

private:
    // The registry of the window ("\HostDirectory").
    REGISTRY& Store();
    void ReadOptions();
    void ReadSections();
    void Notify(int event, int handle);
    int Ask(char const* id);
    void Error(char const* id);
    // The selection when a command came without one.
    void CollectSelection(std::vector<int>& handles);
    bool IsDialling() const;
    // Command bodies.
    void CmdConnect(int const* handles, int count);
    // Stores a new entry and adds its row: the handle, or 0 when the table
    // was full or busy (reported); shown tells whether the row was added.
    int StoreNew(_PHONEBOOK_300& entry, bool* shown);
    void CmdNew();
    void CmdEdit(int const* handles, int count);
    void CmdDuplicate(int const* handles, int count);
    void CmdDelete(int const* handles, int count);
    void CmdPaste();
    void CmdSelectDue();
    void CmdMove(uint32_t cmd, int const* handles, int count);
    void CmdOptions(uint32_t cmd);
    void CmdSearch();
    void CmdNewFolder();
    bool WouldMakeCycle(PHONESTRUCTURE const* block, int folder, int newParent) const;
    int ParentOfFolder(int handle);

    SESSION* Session;
    PHONEBOOK& Book;
    PHONEBOOKTABLE& Table;
    PHONEBOOKEDITORS Editors;
    std::unique_ptr<REGISTRY> Registry;
    std::unique_ptr<LISTVIEW> ListView;
    std::unique_ptr<TABCONTROL> Tabcontrol;
    // The More button made at run time in place of the layout's.
    std::unique_ptr<PUSHBUTTON> MoreButton;
    std::unique_ptr<PHONEIMPORT> Import;
    bool IsReadOnly = false;
    VIEWOPTIONS Opt;
    std::string MainFont;
    // Columns: width per column id, layout key last applied.
    int Widths[16] = {};
    bool WidthsOwn = false; // "ColumnWidths" was stored
    int LayoutKey = -1000;
    bool ColumnsMade = false;
    std::vector<std::string> Heads;
    std::vector<std::string> Days;
    PHONEEDITSECTIONS Sections{};
    int CurSection = 0;
    int CurFolder = 0;
    int PendingFolder = 0;
    int SortField = 0;
    int SortOrder = 0;
    bool SortApplied = false;
    // The rows in the order of the last sort: handle, the first letter of
    // the folded name, the group ('0' "..", '1' folder, '2'/'3' entry).
    struct SHOWNROW {
        int Handle;
        wchar_t First;
        wchar_t Group;
    };
    std::vector<SHOWNROW> Shown;
    // The keys of the rows a sort the list started itself (a click on a
    // column head, a row placed) compares, made once per run of the list.
    struct ROWKEYS;
    std::shared_ptr<ROWKEYS> PassKeys;
    int ShownColumn = -1;
    int ShownOrder = -1;
    std::vector<int> Copied;
    uint64_t LastMore = 0;
    bool AutoShowAtOpen = false;
    std::vector<int> Reselect;
    std::string Tooltip;
    // Sizing: distances recorded by DoSizing(true).
    struct MARGINS {
        int Right = 0, TabRight = 0, TabBottom = 0, Bottom = 0, CheckBottom = 0;
        int ListLeft = 0, ListTop = 0, ListRight = 0, ListBottom = 0;
        int MinWidth = 0, MinHeight = 0;
    } Margins;
};

// The window's handler: runs the window modally, ends it from outside,
// forwards change notices.
class PHONEBOOKWINDOWHANDLER : public PHONEBOOKDIALOGHANDLER {
public:
    PHONEBOOKWINDOWHANDLER(PHONEBOOK& book, plat::WindowRef owner, PHONEBOOKEDITORS editors = {});
    bool IsRunning() const override { return Running; }
    bool Run(SESSION* session, bool readOnly) override;
    void Kill() override;
    int HandleIpcEvent(int event, unsigned long param) override;
    int ImageId(int icon) override;

    // The window while it runs (tests).
    PHONEBOOKDIALOG* Window() { return Dialog; }

private:
    PHONEBOOK& Book;
    plat::WindowRef Owner;
    PHONEBOOKEDITORS Editors;
    PHONEBOOKDIALOG* Dialog = nullptr;
    bool Running = false;
};

// The image ids of the window's image table (index 0 to 21).
extern uint32_t const kPhoneImageIds[22];
