// The host-entry editor ("DLG_WIN_PHONE_EDITENTRY", seven pages in
// resources/nibs/hostdir.json): one entry, edited on a working copy.
//
// PHONEENTRYFORM is the working state of one run and its two rules: Open
// fills it from an entry (host and port split, module names, choices),
// Confirm writes it back into the caller's record (folder left when the
// section changed, the hot key, the dial mode, module ids and their
// options, the host and port as the devices read them, the char set, the
// script relative to the script folder, "(empty)" for no name, no
// password when stored passwords are disabled); CheckWaitSend refuses a
// wait/send text with a line the automatic login cannot use, and the
// editor then shows its login page again. PHONEITEMDIALOG is the
// book over the form; PHONEITEMDIALOG::EditEntry one modal run. It
// writes neither the table nor the file (the caller stores the record),
// only the entry's call statistics when confirmed.
//
// PHONEMULTIDIALOG ("DLG_WIN_PHONE_EDITMULT") sets the ticked field groups
// to one value in several entries at once, in the table under its lock;
// with stored passwords disabled by the administrator the password group
// is off and no password is written.
//
// PHONEMODULES is what the editors ask of the session's module layers;
// OfSession gives the session's own.
//
// Main thread only.
#pragma once

#include "program/hostdir/phonebook.h"
#include "program/hostdir/phonerulesbox.h"

#include "velmot/gui/datadialogbooks.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class SESSION;

struct PHONEMODULES {
    enum LAYER { DEVICE = 0, EMULATION = 1, TRANSFER = 2 };
    // The names of the installed modules of a layer, in the order shown.
    std::function<std::vector<std::string>(int layer)> Names;
    // The name of a module; empty when the layer knows none.
    std::function<std::string(int layer, int id)> NameOf;
    // The id of a module name; -1 when unknown.
    std::function<int(int layer, char const* name)> IdOf;
    // Brings an options text (128 bytes) to the module's form: a text
    // without the module's "[id]" prefix becomes its standard options.
    std::function<void(int layer, int id, char* parm)> Match;
    // The module's options dialog over the text (128 bytes); true when
    // changed.
    std::function<bool(CONTROLPARENT parent, int layer, int id, char* parm)> Options;

    // What the options buttons of the editors work with: the modules and
    // the list text that names no module.
    struct MODULEPUSH {
        PHONEMODULES const* Modules;
        std::string Standard;
    };

    static PHONEMODULES OfSession(SESSION& session);
};

struct PHONEENTRYFORM {
    _PHONEBOOK_300 Entry{};
    char Host[96] = {};
    char Port[8] = {};
    char Handle[32] = {};
    STRING Device, Emulation, Protocol;
    int Charset = 0;
    int DialMode = 0;
    signed char HotKey = 0;
    PHONESTATS Stats{};
    // The section the entry had when the editor opened.
    int Section = 0;
    // The text that stands for "as in the profile" in the module lists.
    std::string Default;

    // The entry is taken as it is (the caller upgrades it first).
    void Open(_PHONEBOOK_300 const& entry, PHONEMODULES const& modules);
    // Writes the result into entry; scriptFolder is the program's script
    // folder (a script inside it keeps only its name).
    void Confirm(_PHONEBOOK_300& entry, PHONEMODULES const& modules, char const* scriptFolder,
                 bool noStoredPasswords) const;

    // Empty when the automatic login can use every line of the wait/send
    // text; else the message that names the first line it cannot use and
    // says what it expects.
    std::string CheckWaitSend() const;

    // The code page of a char-set choice (0: as in the profile) and back.
    static int CharsetOfChoice(int choice);
    static int ChoiceOfCharset(int charset);
};

class PHONEITEMDIALOG : public DATADIALOGBOOK {
public:
    // What the shortcut button hands on: a record with the name, handle
    // and icon of the entry being edited.
    using SAVESHORTCUT = std::function<void(WINDOW const& owner, _PHONEBOOK_300 const& entry)>;

    // One run over entry for the book's host directory: non-zero when
    // confirmed (entry then holds the result), 0 when cancelled or the
    // program password was refused (entry unchanged).
    static int EditEntry(_PHONEBOOK_300* entry, WINDOW const& owner, PHONEBOOK& book, SESSION* session,
                         PHONEMODULES const& modules, SAVESHORTCUT shortcut = {});

    PHONEITEMDIALOG(WINDOW const& owner, PHONEBOOK& book, SESSION* session, PHONEMODULES const& modules,
                    PHONEENTRYFORM& form, SAVESHORTCUT shortcut);
    ~PHONEITEMDIALOG() override;

    // Fills the pages, applies the rules to the values shown and runs the
    // dialog.
    int Process(int page) override;

    // Push functions of the pages.
    static void PushFnctResetStats(void* context, CONTROLID linked, CONTROLPARENT parent, STRING* value);
    static void PushFnctSetWinPos(void* context, CONTROLID linked, CONTROLPARENT parent, STRING* value);
    static void PushFncSaveDesktopIcon(void* context, CONTROLID linked, CONTROLPARENT parent, STRING* value);
    static void AssociateIemsiBits(DATADIALOGPAGE* page, int* bits);

    // The information line of the statistics.
    std::string Memo(PHONESTATS const& stats);
    // The host's file picker.
    STRING PickFile(char const* title, char const* start);

    // The texts of the profile, key-map and translation lists into the
    // working copy.
    void StoreLists();

private:
    DATADIALOGPAGE* NewPage(char const* nib, int index);
    void Rule(DATADIALOGPAGE* page, CONTROLID controlled, CONTROLID depending, DISABLETYPE type, char const* text);
    void AddMainPage();
    void AddLoginPage();
    void AddOptionsPage();
    void AddShortcutPage();
    void AddWindowPage();
    void AddBbsPage();
    void AddInfoPage();
    // A device or emulation chosen in its list: its options field follows
    // (see ModuleChosen in the source).
    static void ModuleChosen(void* context, CONTROLPARENT parent, int event, CONTROL const& control);

    PHONEBOOK& Book;
    SESSION* Session;
    PHONEMODULES const& Modules;
    PHONEENTRYFORM& Form;
    SAVESHORTCUT Shortcut;
    PHONEMODULES::MODULEPUSH Push;
    STRINGARRAY Devices{64}, Emulations{64}, Protocols{64}, Profiles{64}, Keymaps{64}, Tables{64};
    STRING Profile, Keymap, Table, Info, Pushed, AuthPick, ScriptPick, LogPick, FolderPick;
    std::string SectionText, Icons, Charsets;
    std::vector<DATADIALOGPAGE*> PageList;
    // The depending controls of the rules, per page: fired once before the
    // dialog shows, so the rules hold from the start.
    std::vector<std::pair<DATADIALOGPAGE*, CONTROLID>> Sources;
    // Per layer (device, emulation): the module whose options the field
    // shows, by its list text, and what the field held for each module
    // chosen before in this run.
    std::string OptionsOf[2];
    std::map<std::string, std::string> Typed[2];
};

// The working state of the multiple-entry editor: an apply box per field
// group and the values.
struct PHONEMULTIFORM {
    enum GROUP { PROFILE, DEVICE, SECTION, EMULATION, PROTOCOL, DLPATH, ULPATH, USER, PASSWORD, GROUPS };
    signed char Apply[GROUPS] = {};
    // The values; section -1 is no choice.
    _PHONEBOOK_300 Values{};
    STRING Profile, Device, Emulation, Protocol;
    // The ids of the names, set by Check.
    int DeviceId = -1, EmulationId = -1, ProtocolId = -1;

    PHONEMULTIFORM() { Values.section = -1; }
    // Checks the ticked values and looks up the module ids (the device's
    // options matched to it): empty when they pass, else the text to show.
    std::string Check(PHONEMODULES const& modules);
    // Sets the ticked groups in the entries of the handles (folders and
    // vanished handles are passed over); false when the table could not be
    // locked.
    bool ApplyTo(PHONEBOOK& book, int const* handles, int count, bool noStoredPasswords) const;
};

class PHONEMULTIDIALOG : public PHONERULESBOX {
public:
    // One run for the entries of the handles: 0 when cancelled or the
    // program password was refused, else whether a section was given (the
    // caller then refills its list), also when the table was busy.
    static int EditMultiple(int count, int const* handles, WINDOW const& owner, PHONEBOOK& book,
                            PHONEMODULES const& modules);

    PHONEMULTIDIALOG(WINDOW const& owner, PHONEBOOK& book, PHONEMODULES const& modules, PHONEMULTIFORM& form);
    ~PHONEMULTIDIALOG() override;

private:
    PHONEMULTIFORM& Form;
    PHONEMODULES::MODULEPUSH Push;
    STRINGARRAY Devices{64}, Emulations{64}, Protocols{64}, Profiles{64};
    STRING Pushed;
    std::string SectionText;
};
