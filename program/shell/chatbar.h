// CHATBAR: the one-line input strip at the bottom of a main window. A line
// typed there goes out whole with Enter, to the current session or, with
// the "send to all tabs" box (shown from two sessions on), to every session
// of the window; the caret notation is expanded for each receiving session,
// so one host's password never reaches another. Up and Down recall the
// lines sent before.
//
// Main thread only.
#pragma once

#include "program/shell/app.h"

#include "velmot/gui/winbuttons.h"
#include "velmot/gui/winchild.h"
#include "velmot/gui/winentry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CONTROLFONT;
class COREFONT;

// The history of sent lines: 4096 characters holding the lines back to
// back, each ended by a zero; the oldest lines go whole when a new one needs
// room.
class CHATHISTORY {
public:
    static constexpr int SIZE = 4096;
    static constexpr int USABLE = SIZE - 1;

    // Stores a line; length counts the ending zero. False when it can
    // never fit.
    bool Store(wchar_t const* text, int length);
    // The next older or newer line; false when there is none.
    bool Older(std::wstring* line);
    bool Newer(std::wstring* line);
    // The characters in use (tests).
    int Used() const { return Write; }

private:
    std::array<wchar_t, SIZE> Buffer{};
    int Write = 0;
    // The start of the line shown by browsing; Write: after the newest.
    int Browse = 0;
};

class CHATBAR final : public WINDOWPART, public CHILDWINDOW {
public:
    static constexpr int MAXTEXT = 512;
    static constexpr int KEY_TAB = 9;
    static constexpr int KEY_ENTER = 13;
    static constexpr int KEY_ESC = 27;
    static constexpr int KEY_UP = 38;
    static constexpr int KEY_DOWN = 40;

    CHATBAR(APP& owner, int width);
    ~CHATBAR() override;
    CHATBAR(CHATBAR const&) = delete;
    CHATBAR& operator=(CHATBAR const&) = delete;

    // 1 when the state changed, with the height change in *delta.
    int ShowChat(signed char show, int* delta);
    COLORREF GetBackgroundColor() const;
    // op 1 stores text (length with the ending zero); 3 the next older line,
    // 2 the next newer one into text (room for length characters). 1 on
    // success, 0 when there is nothing.
    int History(int op, wchar_t* text, int length);
    // The bar's keys (virtual key codes); 1 when taken.
    int HandleKey(int key, int unused = 0);

    // The line end after a chat line for a session: CR LF for the Telnet
    // devices (3, 10), else by the profile's AsciiCRLF.
    static wchar_t const* LineEnd(int deviceId, int asciiCrlf);
    // A chat line made ready for one session: line end added, caret
    // notation expanded against that session.
    static std::wstring Prepare(SESSION& session, std::wstring const& text);

    // The entry field and the box (tests, the paste road).
    ENTRYFIELD& Entry() { return *Field; }
    CHECKBOX& AllTabsBox() { return *Box; }
    bool FieldFocused() const;
    // The field or the box has the keyboard focus.
    bool HasFocus() const;
    void InsertText(wchar_t const* text, int length);
    int BarHeight() const { return Height; }

    // WINDOWPART.
    int QueryHeight(SESSION*, int) override { return Shown == 1 ? Height : 0; }
    int Show(bool show, int* heightDelta) override { return ShowChat(show ? 1 : 0, heightDelta); }
    void Move(int x, int y, int cx, int cy) override;
    void SetColorOverlay(COLORREF colour, int percent) override;
    void Invalidate() override { CHILDWINDOW::Invalidate(nullptr); }
    using CHILDWINDOW::Invalidate;
    void BringToTop() override;

    // Window events.
    int OnPaint() override;
    bool OnSized() override;
    bool OnKeyboardEvent(KEYBOARDEVENT const& key) override;
    bool OnRawKeyboardEvent(KEYBOARDEVENT const& key) override;
    bool OnControlEvent(int code, CONTROL const& control, void* data) override;

private:
    bool FilterKey(KEYBOARDEVENT const& key);
    void SendLine();

    APP& Owner;
    std::unique_ptr<ENTRYFIELD> Field;
    std::unique_ptr<CHECKBOX> Box;
    std::unique_ptr<CONTROLFONT> FieldFont;
    std::unique_ptr<CONTROLFONT> BoxFont;
    int BoxWidth = 100;
    uint32_t Overlay = 0xFFFFFFFF;
    int Height = 24;
    CHATHISTORY Lines;
    int Shown = -1;
};
