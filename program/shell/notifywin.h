// NOTIFYWIN: the small rounded plate that shows a session's short notice
// ("copied", "printing") in the middle of its terminal for a few seconds.
// The main window sets its text and starts timer 6 with the display time;
// when the timer fires the plate hides itself and forgets its text.
//
// Main thread only.
#pragma once

#include "velmot/core/wstring.h"
#include "velmot/gui/winchild.h"

class COREFONT;
class SESSION;

class NOTIFYWIN final : public CHILDWINDOW {
public:
    static constexpr int TIMER = 6;

    NOTIFYWIN(SESSION& session, CONTROLPARENT parent);
    ~NOTIFYWIN() override;
    NOTIFYWIN(NOTIFYWIN const&) = delete;
    NOTIFYWIN& operator=(NOTIFYWIN const&) = delete;

    // Sets the text, sizes and places the plate, brings it to the front
    // and shows it.
    void SetText(char const* text);
    void SetTextWide(wchar_t const* text);
    STRING GetCurrentText() const;
    WSTRING GetCurrentTextWide() const { return Text; }

    // The plate's place in a parent of the size given, for a text of
    // textWidth pixels in a font of cell width c and height h: centred,
    // 16 pixels above the middle (x is negative for a text wider than the
    // parent).
    static RECT Place(SIZE parent, int textWidth, int c, int h);

    int OnPaint() override;
    bool OnTimer(int id) override;
    bool OnFocusAcquired() override;

private:
    SESSION& Session;
    CONTROLPARENT Parent;
    COREFONT* Font = nullptr;
    WSTRING Text;
};
