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
#include "velmot/gui/winchild.h"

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

// The colour page's sample text in the chosen colours ("QorColorPreview"):
// a colour that changes fades to its new value, the blink colour
// alternates with the blink phase.
class COLORPREVIEW : public CHILDWINDOW {
public:
    COLORPREVIEW(SESSIONPROFILEDIALOG& dialog, CONTROLPARENT page, RECT const& r);
    ~COLORPREVIEW() override;

    int OnPaint() override;
    bool OnTimer(int id) override;
    // Reads the colour lists again: the changed colours start to fade (or,
    // at once, show the new colours without a fade).
    void Retarget(bool atOnce = false);

    // The shown colours, in the order back, fore, blink, italic, mark, bold.
    enum { BACK, FORE, BLINK, ITALIC, MARK, BOLD, COUNT };
    COLORREF Shown(int which) const { return Fades[which].Shown(); }
    bool BlinkOn() const { return Phase.On(); }

private:
    int Chosen(int number) const;
    void Rate();

    SESSIONPROFILEDIALOG& Owner;
    CONTROLPARENT Page;
    COLORFADE Fades[COUNT];
    BLINKPHASE Phase;
    int TimerMs = 0;
    bool BlinkStandard = true;
    bool ItalicStandard = true;
    bool MarkChosen = false;
};

// The font page's sample text in the chosen font and cell size
// ("QorFontPreview").
class FONTPREVIEW : public CHILDWINDOW {
public:
    FONTPREVIEW(SESSIONPROFILEDIALOG& dialog, CONTROLPARENT page, RECT const& r);
    ~FONTPREVIEW() override;
    int OnPaint() override;

private:
    SESSIONPROFILEDIALOG& Owner;
    CONTROLPARENT Page;
};

class SESSIONPROFILECOLORDIALOG : public DATADIALOGPAGE {
public:
    SESSIONPROFILECOLORDIALOG(SESSIONPROFILEDIALOG& dialog, char const* nib, CONTROLPARENT parent, RULETABLE* rules,
                              int& count);
    ~SESSIONPROFILECOLORDIALOG() override;

    void ValuesToDialog() override;
    bool OnPushbutton(CONTROLID id) override;
    bool OnControlEvent(int event, CONTROL const& control, void* data) override;
    COLORPREVIEW* Preview() { return Sample.get(); }

private:
    // The colour lists again after the system colours changed; each keeps
    // its choice.
    void RenewNames();

    SESSIONPROFILEDIALOG& Owner;
    std::unique_ptr<COLORPREVIEW> Sample;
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
    FONTPREVIEW* Preview() { return Sample.get(); }

private:
    void ReadSize();

    SESSIONPROFILEDIALOG& Owner;
    std::unique_ptr<FONTPREVIEW> Sample;
};
