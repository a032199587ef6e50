// Keeping a connection for later ("DLG_WIN_PHONE_SAVESHORTCUT" in
// resources/nibs/hostdir.json): as a new host-directory entry, as a button
// of the session's user button bar and as a shortcut file ".qln" on the
// desktop that starts the program with connect switches, any of the three
// at once. PHONEBOOK::DialSaveAsDialog runs it (quick connect with a record
// made from the typed data; the window's "save as shortcut" and the entry
// editor's desktop button with an existing entry, in shortcut mode).
//
// PHONESAVEASFORM holds the dialog's values and makes the three forms
// (Apply); PHONESAVEASPLACES is what it needs of the session and the
// desktop, so tests hand it their own. PHONEBOOKDIALSAVEAS is the dialog.
//
// Main thread only.
#pragma once

#include "program/hostdir/phonebook.h"

#include "velmot/core/wstring.h"
#include "velmot/gui/datadialogs.h"

#include <functional>
#include <string>

// The user buttons of a session profile.
constexpr int PHONE_USERBUTTONS = 50;
constexpr int PHONE_USERLABEL = 32;    // wide characters stored, 31 kept
constexpr int PHONE_USERCOMMAND = 196; // wide characters stored, 195 kept

// Where the forms go besides the host directory.
struct PHONESAVEASPLACES {
    // The communication (0) or emulation (1) layer's name of a module.
    std::function<std::string(int layer, int id)> NameOf;
    // The session's current device, for a record whose device id is -1.
    int CurrentDevice = -1;
    // The text that stands for the standard profile ("IDS_DEFAULT").
    std::string DefaultProfile;
    // The text that stands for the session's own ("IDS_DEFAULTASCURRENT").
    std::string CurrentProfile;
    // The folder of the shortcut files.
    std::string Desktop;
    // The session's user buttons; null without a session.
    wchar_t (*Labels)[PHONE_USERLABEL] = nullptr;
    wchar_t (*Commands)[PHONE_USERCOMMAND] = nullptr;
    // Writes the buttons into the session's profile file.
    std::function<void()> SaveButtons;
};

struct PHONESAVEASFORM {
    // The dialog's values.
    WSTRING Name;
    int AsEntry = 1;
    int QuickAccess = 0;
    int Button = 1;
    int Shortcut = 0;
    STRING IconNumber{"0"};
    STRING IconFile;
    // The fifth field of the preset as read, and the icon number the
    // record gave (-1: none).
    std::string IconPreset;
    int IconOfEntry = -1;

    // The preset "ConnectSavePreset": "entry|file|button|quick access|icon".
    void ReadPreset(char const* text);
    std::string PresetText() const;
    // The dialog's start from the record: the name (the record's name, its
    // number when it has none) and the icon number.
    void Open(_PHONEBOOK_300 const& entry, signed char shortcutMode);

    // What was made.
    struct RESULT {
        int Handle = 0;        // the new entry, 0 none
        int Slot = -1;         // the user button, -1 none
        std::string File;      // the shortcut file, empty none
    };
    // The forms asked for, after OK. A form that fails tells the user
    // (through the book's host) and the others are still made.
    RESULT Apply(PHONEBOOK& book, _PHONEBOOK_300& entry, signed char shortcutMode, PHONESAVEASPLACES const& places);

    // The content of a shortcut file (without the trailing line feed);
    // callRef is the call reference when the connection is a host entry,
    // empty otherwise.
    static std::string ShortcutText(_PHONEBOOK_300 const& entry, std::string const& callRef,
                                    PHONESAVEASPLACES const& places);
    // A name as a file name: characters a file name must not hold become
    // "_".
    static std::string FileNameOf(wchar_t const* name);
    // Creates the file "<base>.qln", else "<base> (2).qln" ... "<base>
    // (100).qln", never replacing one, and writes the text; the path, empty
    // when none could be written.
    static std::string CreateShortcut(std::string const& folder, std::string const& base, std::string const& text);
    // Puts a button into the first free slot under the first label of
    // name, name (2) ... name (100) that no slot has; the slot, -1 when
    // every slot is taken or no label is free.
    static int AddButton(wchar_t (*labels)[PHONE_USERLABEL], wchar_t (*commands)[PHONE_USERCOMMAND],
                         wchar_t const* name, std::wstring const& command);
};

class PHONEBOOKDIALSAVEAS : public DATADIALOGBOX {
public:
    PHONEBOOKDIALSAVEAS(char const* dialog, char const* iconLibrary, WINDOW const& owner, PHONEBOOK& book,
                        PHONESAVEASFORM& form, signed char shortcutMode);
    ~PHONEBOOKDIALSAVEAS() override;

    bool OnControlEvent(int event, CONTROL const& control, void* data) override;

    // The icon ids of the library (it starts with the one id 1).
    int IconCount = 1;
    int Icons[258] = {1};

private:
    static void PushFnctIconFile(void* context, CONTROLID linked, CONTROLPARENT parent, STRING* value);
    void ShowIcon();

    PHONEBOOK& Book;
    PHONESAVEASFORM& Form;
    FILENAME Library;
    STRING Chooser;
};
