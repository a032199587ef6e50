// USERBAR: the row of user-defined buttons under the toolbar of a main
// window. The buttons come from the current session's profile (label,
// command text, icon number); a click posts event 8862 with the button's
// slot and the session runs its command. Buttons that do not fit either
// wrap onto further rows or are reached through the overflow icon at the
// right end. Its background colours also serve the status line.
//
// Main thread only.
#pragma once

#include "program/shell/app.h"
#include "program/shell/miscclasses.h"

#include "velmot/gui/winchild.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class COREFONT;
struct SESSIONPROFILEDATA;

class USERBAR final : public WINDOWPART, public CHILDWINDOW {
public:
    static constexpr int NUMSLOTS = 50;
    static constexpr int ICON_OVERFLOW = 1005;
    static constexpr int ICON_FIRST = 1100;
    // Menu ids of the hidden buttons in the overflow menu: base + slot.
    static constexpr int MENUID_HIDDEN = 1024;

    // Where arranging puts one button.
    struct PLACE {
        int X;
        int Y;
        bool Visible;
    };
    // The pure geometry, shared by measuring and arranging. A button's
    // width from its label's width (fixed: buttons per row, 0 none) and the
    // width of the sample text "bcnk".
    static int ButtonWidth(int labelWidth, int sampleWidth, int barWidth, int fixed);
    // The rows the buttons of these widths take when wrapping.
    static int WrapRows(std::vector<int> const& widths, int barWidth);
    static std::vector<PLACE> Places(std::vector<int> const& widths, int barWidth, bool wrap, int fontHeight);
    // The CRC over the button definitions; a change rebuilds the buttons.
    static uint32_t DefinitionsCrc(SESSIONPROFILEDATA const& profile);
    // The tooltip of a command: the address of a "^connect=" command with a
    // user name is not shown.
    static std::wstring TooltipText(wchar_t const* command);

    USERBAR(APP& owner, int width);
    ~USERBAR() override;
    USERBAR(USERBAR const&) = delete;
    USERBAR& operator=(USERBAR const&) = delete;

    // 1 when the bar's height or visibility changed (the change in *delta,
    // which may be null).
    int ShowUserbar(SESSIONPROFILEDATA const& profile, int* delta);
    int QuerySizeY(SESSIONPROFILEDATA const& profile, int width);
    // width -1: the bar's own.
    void ArrangeButtons(SESSIONPROFILEDATA const& profile, int width);
    void CreateButtons(SESSIONPROFILEDATA const& profile);
    void CreateButton(int slot);
    void DestroyButton(int slot);
    void DestroyButtons();
    void MeasureButtons(SESSIONPROFILEDATA const& profile);
    int ShowUpperBorder(signed char show);
    void GetGradientColors(COLORREF* top, COLORREF* bottom, COLORREF* plainTop, COLORREF* plainBottom) const;

    // What tests and the overflow menu read.
    QORBUTTON* Button(int slot) const { return Slots[static_cast<size_t>(slot)].Button.get(); }
    bool SomeHidden() const { return SomeButtonsHidden; }
    RECT OverflowRect() const { return Overflow; }
    int FontHeight() const { return FontHigh; }
    // Whether the bar draws its light line along its top (not under a
    // visible tab bar).
    bool UpperBorderShown() const { return !UpperBorderHidden; }
    // The slots of the buttons arranging has hidden, in order.
    std::vector<int> HiddenSlots() const;
    // Runs the overflow menu as a click on its icon does; the slot chosen
    // (-1 none).
    int OverflowMenu();

    // WINDOWPART.
    int QueryHeight(SESSION* session, int width) override;
    int Show(bool show, int* heightDelta) override;
    void Move(int x, int y, int cx, int cy) override;
    void SetColorOverlay(COLORREF colour, int percent) override;
    void Invalidate() override { CHILDWINDOW::Invalidate(nullptr); }
    using CHILDWINDOW::Invalidate;
    void CancelTooltips() override {}
    void BringToTop() override;

    // Window events.
    int OnPaint() override;
    bool OnSized() override;
    bool OnShown() override;
    bool OnFocusAcquired() override;
    bool OnMouseEvent(int message, int x, int y, int flags) override;
    bool OnControlEvent(int code, CONTROL const& control, void* data) override;
    bool OnPushbutton(CONTROLID id) override;

private:
    struct SLOT {
        int LabelWidth = 1;
        int Width = 0;
        int Picture = 0;
        std::unique_ptr<QORBUTTON> Button;
    };
    int MeasureText(wchar_t const* text);
    std::vector<int> ExistingWidths() const;

    APP& Owner;
    std::array<SLOT, NUMSLOTS> Slots;
    int FontHigh = 12;
    bool LayoutNeeded = false;
    bool UpperBorderHidden = false;
    bool SomeButtonsHidden = false;
    int ShownState = -1;
    int PerRow = -1;
    int Wrap = -1;
    int Height = -1;
    uint32_t Crc = 1;
    int BlockMode = -1; // the emulation the buttons were made for is a block-mode one
    COLORREF Top = 0;
    COLORREF Bottom = 0;
    uint32_t Overlay = 0xFFFFFFFF;
    COREFONT* Font = nullptr;
    RECT Overflow{};
    std::unique_ptr<TOOLTIPS> Tips;
};
