// The key map editor: KEYMAPDIALOG ("DLG_WIN_KEYBOARD") shows a picture of
// a PC keyboard whose buttons (control number = scan code + 4096, labelled
// from the current keyboard layout) and the real keyboard choose the key to
// map; the modifier check boxes choose the modifiers. The key's text is
// edited in "DLG_WIN_KEYBOARD2"; the whole map can be shown as text
// ("DLG_WIN_SHOWKEYS"), printed, loaded and saved. KEYMAPPER::Dialog runs
// the editor on the live table and puts it back when it is cancelled.
//
// Main thread only.
#pragma once

#include "program/screen/keymap.h"

#include "velmot/gui/windialog.h"

#include <string>

class KEYMAPDIALOG : public DIALOG {
public:
    static constexpr int KEYBUTTONBASE = 4096;
    static constexpr uint32_t KEYSIGNATURE = plat::FourCC("KEYS");

    KEYMAPDIALOG(plat::WindowRef owner, KEYMAPPER& mapper);
    ~KEYMAPDIALOG() override;

    bool OnPushbutton(CONTROLID id) override;
    bool OnKeyboardEvent(KEYBOARDEVENT const& event) override;
    // Keys that type nothing (function keys, arrows) come only here.
    bool OnRawKeyboardEvent(KEYBOARDEVENT const& event) override;

    // Edits the entry of the scan code with the modifiers of the check
    // boxes.
    void MapKey(int scan);
    // The map as text: one line per entry, sorted; print: to the print
    // queue, else shown.
    void PrintThem(int print);
    std::wstring ListText();
    // The key's name: its symbol name, else its button's label, keypad
    // keys marked as such.
    std::wstring KeyAsText(uint32_t keycode);
    static std::wstring TextFlagsAsString(uint32_t flags);
    // The character the current layout types with the key (0: none).
    static wchar_t TranslateScan(int scan);
    static CONTROLID KeyControlIdFromScan(int scan) { return CONTROLID{KEYSIGNATURE, KEYBUTTONBASE + scan}; }
    // The flags the check boxes stand for.
    uint32_t CheckedFlags();

private:
    void FillLabels();
    void SetTitleFromFile();

    KEYMAPPER& Mapper;
    std::wstring OwnTitle;
    bool Busy = false;
};
