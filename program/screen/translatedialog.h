// The translation table editor: TRANSLATEDIALOG ("DLG_WIN_TRANSLATE")
// shows a session's two translation maps as two lists of 256 rows (the
// inward map on the left, the outward one on the right), and
// TRANSLATEITEMDIALOG ("DLG_WIN_TRANSLATE2") edits one row. TRANSLATE::Dialog
// runs the editor on the live maps and puts them back when it is cancelled.
//
// A row shows the old byte and, when the map changes it, " -> " and the
// new one, each as a number (three decimal or two hexadecimal digits, the
// check box's choice, kept in the registry store as "TranslateShowHex")
// and its character in the session's code page.
//
// Main thread only.
#pragma once

#include "program/screen/translate.h"

#include "velmot/gui/datadialogs.h"
#include "velmot/gui/listbox.h"
#include "velmot/gui/windialog.h"

#include <memory>
#include <string>

class CONTROLFONT;

class TRANSLATEDIALOG : public DIALOG {
public:
    TRANSLATEDIALOG(plat::WindowRef owner, TRANSLATE& table);
    ~TRANSLATEDIALOG() override;

    bool OnPushbutton(CONTROLID id) override;
    bool OnControlEvent(int code, CONTROL const& control, void* data) override;
    int Process(bool noshow = false) override;

    // The text of a row (old byte o, new byte n) for a session's code page.
    static std::wstring RowText(int o, int n, bool hex, int codePage);
    // The character a byte stands for in the code page (a blank for the
    // control characters).
    static wchar_t ByteChar(int b, int codePage);

    void FillListbox(LISTBOX& list, uint8_t const* map, bool hex);
    void ResetTable(LISTBOX& list, uint8_t* map, bool hex);
    void InsertItem(LISTBOX& list, int o, int n, bool hex);
    void EditItem(uint8_t* map, uint8_t* otherMap, LISTBOX& list, LISTBOX& otherList, int row);

private:
    bool Hex();
    void SetTitleFromFile();
    void RefillBoth();

    TRANSLATE& Table;
    std::wstring OwnTitle;
    std::unique_ptr<LISTBOX> Inward, Outward;
    std::unique_ptr<CONTROLFONT> InwardFont, OutwardFont;
};

class TRANSLATEITEMDIALOG : public DATADIALOGBOX {
public:
    // Edits `now`, the new byte of the old byte `old`.
    TRANSLATEITEMDIALOG(WINDOW const& owner, int& now, int old, TRANSLATE& table);
    ~TRANSLATEITEMDIALOG() override;

    bool OnPushbutton(CONTROLID id) override;
    bool OnControlEvent(int code, CONTROL const& control, void* data) override;
    int Process(signed char noshow = 0) override;

private:
    // Rewrites the fields from the new byte; `from` is the field typed in.
    void Show(CONTROLID from);

    int& New;
    int Old;
    TRANSLATE& Table;
    bool Busy = false;
    std::unique_ptr<CONTROLFONT> Fonts[2];
};
