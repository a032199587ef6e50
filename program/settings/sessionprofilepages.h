// The pages of the session profile editor that do more than bind controls
// to the block: the text-pair tables (user bar, keyboard macros with the
// function keys, automatic replies), the plug-in layers with the chosen
// module's options, the colours and the fonts.
//
// The editor (sessionprofiledlg.h) makes them through SESSIONPROFILEPAGES
// and owns them through its tree dialog. Main thread only.
#pragma once

#include "program/settings/sessionprofiledlg.h"
#include "velmot/gui/datadialogs.h"
#include "velmot/gui/listbox.h"

#include <memory>

class QORSUBSYSOPTSDIALOG;

class SESSIONPROFILEPAGES {
public:
    // The page of a row of the page table, of the class the row asks for.
    static DATADIALOGPAGE* Make(SESSIONPROFILEDIALOG& dialog, int row, CONTROLPARENT parent,
                                DATADIALOGBASE::RULETABLE* rules, int& count);
};

class SESSIONPROFILESTRINGPAIRDIALOG : public DATADIALOGPAGE {
public:
    SESSIONPROFILESTRINGPAIRDIALOG(SESSIONPROFILEDIALOG& dialog, char const* nib, SESSIONPROFILEPAIRS::TABLE table,
                                   CONTROLPARENT parent, RULETABLE* rules, int& count);
    ~SESSIONPROFILESTRINGPAIRDIALOG() override;

    bool OnPushbutton(CONTROLID id) override;
    bool OnControlEvent(int event, CONTROL const& control, void* data) override;

private:
    void Fill();
    void Renew();
    // Edits a row of the table (or a function key); false when cancelled.
    bool EditRow(int row);
    bool EditFKey(int index);
    void Keep(LISTBOX& list, int selection);

    SESSIONPROFILEDIALOG& Owner;
    SESSIONPROFILEPAIRS Pairs;
    bool Keyboard;
    WSTRING ShiftText;
    std::unique_ptr<LISTBOX> Keys;
    std::unique_ptr<LISTBOX> FKeys;
};

class SESSIONPROFILEDSUBSYSDIALOG : public DATADIALOGPAGE {
public:
    // `type` 0 device, 1 emulation, 2 transfer.
    SESSIONPROFILEDSUBSYSDIALOG(SESSIONPROFILEDIALOG& dialog, char const* nib, int type, CONTROLPARENT parent,
                                RULETABLE* rules, int& count);
    ~SESSIONPROFILEDSUBSYSDIALOG() override;

    void ValuesToDialog() override;
    void DialogToValues() override;
    bool OnPushbutton(CONTROLID id) override;
    bool OnControlEvent(int event, CONTROL const& control, void* data) override;

    // The id of the module shown, -1 before the first.
    int ShownModule() const { return ShownId; }

private:
    void ModuleChanged();
    void CloseOptions();
    char* Options(int id);

    SESSIONPROFILEDIALOG& Owner;
    int Type;
    int ShownId = -1;
    QORSUBSYSOPTSDIALOG* Pane = nullptr;
};

class SESSIONPROFILECOLORDIALOG : public DATADIALOGPAGE {
public:
    SESSIONPROFILECOLORDIALOG(SESSIONPROFILEDIALOG& dialog, char const* nib, CONTROLPARENT parent, RULETABLE* rules,
                              int& count);
    ~SESSIONPROFILECOLORDIALOG() override;

    bool OnPushbutton(CONTROLID id) override;

private:
    // The colour lists again after the system colours changed; each keeps
    // its choice.
    void RenewNames();

    SESSIONPROFILEDIALOG& Owner;
};

class SESSIONPROFILEFONTSDIALOG : public DATADIALOGPAGE {
public:
    SESSIONPROFILEFONTSDIALOG(SESSIONPROFILEDIALOG& dialog, char const* nib, CONTROLPARENT parent, RULETABLE* rules,
                              int& count);
    ~SESSIONPROFILEFONTSDIALOG() override;

    void ValuesToDialog() override;
    void DialogToValues() override;
    bool OnControlEvent(int event, CONTROL const& control, void* data) override;

    // The code page of the character-set list's choice.
    int CharsetFromDialog();
    void FillFonts();
    void FillFontSize();

private:
    void ReadSize();

    SESSIONPROFILEDIALOG& Owner;
};
