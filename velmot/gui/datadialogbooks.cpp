/*
 * Shows the pages of a DATADIALOGMULTI either as tabs or as a tree list beside a drawn title
 * strip. DATADIALOGBOOK adds each page to the base list, inserts a tab and stores the tab's id in
 * Pages[index].Id, so turning to an index goes through that id. DATADIALOGTREE gives each page
 * tree record index + 1, places shown pages in Content (set by MakeFrames in the constructor) and
 * builds deferred pages through MakePage on first turn. Selection events from the tab control or
 * tree turn pages; the header shows the current page's label.
 */
#include "velmot/gui/datadialogbooks.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/winfont.h"
#include "velmot/gui/winlists.h"

#include <algorithm>

namespace {

// A pop-up with this signature counts as the tab chooser: its selected item goes to the tab
// control as a page id.
constexpr FOURCHARCODE kPopupSignature = plat::FourCC("VLMT");
constexpr CONTROLID kHeaderId{plat::FourCC("STAT"), 19};
constexpr int kHeaderHeight = 22;

// The strip's two base colours: the hue of the colour kept, less
// saturated, the brightness spread.
COLORREF BaseColour(COLORREF colour)
{
    double hue = 0;
    double saturation = 0;
    double brightness = 0;
    OSYS::ColorRGBtoHSB(colour, &hue, &saturation, &brightness);
    // Brightness is stretched around 0.3, e.g. 0.5 gives 0.4, 1.0 gives 1.4, and anything at or
    // below 0.3 gives 0.
    double const b = std::clamp((brightness - 0.3) * 2, 0.0, 2.0);
    return OSYS::ColorHSBtoRGB(hue, 0.25, b, 0);
}

} // namespace

// ---------------------------------------------------------------------------
// DATADIALOGBOOK

DATADIALOGBOOK::DATADIALOGBOOK(char const* nib, WINDOW const& owner, CONTROLID tabs, void* data)
    : DATADIALOGMULTI(nib, owner, data), Tabs(std::make_unique<TABCONTROL>(GetControlParent(), tabs))
{
}

DATADIALOGBOOK::~DATADIALOGBOOK() = default;

DATADIALOGPAGE* DATADIALOGBOOK::AddPage(DATADIALOGPAGE* page, char const* label)
{
    // Read before the base call, which adds one to PageCount, so this is the new page's slot in
    // Pages.
    int const index = PageCount;
    if (!DATADIALOGMULTI::AddPage(page, label))
        return nullptr;
    // The tab control picks the id, which need not equal the index, hence it is kept for
    // TurnToPage.
    int const id = Tabs->InsertPage(label ? label : "", page->GetControlRef());
    Pages[index].Id = id;
    if (index == 0)
        Tabs->TurnToPage(id);
    // View ids are one-based: the first page gets PAGE 1.
    VERIFYSTATUS("err == 0 ",
                 plat::SetViewId(page->GetControlRef(), plat::ViewId{plat::FourCC("PAGE"), index + 1}));
    return page;
}

DATADIALOGPAGE* DATADIALOGBOOK::AddPage(char const* nib, char const* label)
{
    return AddPage(new DATADIALOGPAGE(nib, GetControlParent(), &SharedRules, SharedRuleCount), label);
}

DATADIALOGPAGE* DATADIALOGBOOK::AddPage(CONTROLID pane, char const* label)
{
    return AddPage(new DATADIALOGPAGE(pane, GetControlParent(), &SharedRules, SharedRuleCount), label);
}

void DATADIALOGBOOK::TurnToPage(int index)
{
    // An index out of range is ignored.
    if (index >= 0 && index < PageCount)
        Tabs->TurnToPage(Pages[index].Id);
}

int DATADIALOGBOOK::GetCurrentPageIdx()
{
    // Returns the tab control's current page value as it is, without mapping it back through
    // Pages.
    return Tabs->GetCurrentPage();
}

bool DATADIALOGBOOK::OnControlEvent(int event, CONTROL const& control, void* data)
{
    if (event == CONTROLEVENT_TABCHANGED && control.GetId() == Tabs->GetId()) {
        Tabs->PageChanged(Tabs->GetCurrentPage());
        return true;
    }
    // No return here: the base class also sees the pop-up's selection.
    if (event == CONTROLEVENT_SELECTED && control.GetId().signature == kPopupSignature)
        Tabs->TurnToPage(POPUPBOX(control.GetControlRef()).GetSelectedItem(0));
    return DATADIALOGMULTI::OnControlEvent(event, control, data);
}

// ---------------------------------------------------------------------------
// DATADIALOGTREEHEADER

DATADIALOGTREEHEADER::DATADIALOGTREEHEADER(CONTROLPARENT parent, CONTROLID id, int x, int y, int cx, int cy)
    : CHILDWINDOW(parent, id, x, y, cx, cy, 0, "QorDataDialogTreeHeader"), Text("Hello World!")
{
}

DATADIALOGTREEHEADER::~DATADIALOGTREEHEADER() = default;

void DATADIALOGTREEHEADER::SetText(char const* text)
{
    // The strip is invalidated so the new label is drawn on the next paint.
    Text = STRING(text ? text : "", UNICODE_CPDEFAULT);
    CONTROL::Invalidate(nullptr);
}

int DATADIALOGTREEHEADER::OnPaint()
{
    PAINTSTRUCT ps;
    // When painting cannot start, nothing is drawn, but 1 is still returned.
    if (!StartPaint(&ps))
        return 1;
    {
        WINDC dc(ps, *this);
        RECT const r = GetClientRect();
        int const h = r.bottom - r.top;
        COLORREF const a = BaseColour(0xA26742);
        COLORREF const b = BaseColour(0xBE7D5A);
        COLORREF const white = 0xFFFFFF;
        COLORREF const top1 = OSYS::CalcColorBlend(a, white, 23.0);
        COLORREF const top2 = OSYS::CalcColorBlend(a, white, 18.0);
        COLORREF const bottom1 = OSYS::CalcColorBlend(a, white, 16.0);
        COLORREF const bottom2 = OSYS::CalcColorBlend(b, white, 5.0);
        COLORREF const light = OSYS::CalcColorBlend(a, white, 45.0);

        // With a height of 22 the upper gradient ends at y = 8 and the lower one, drawn in the
        // other direction, fills the rest.
        int const split = h / 2 - 3;
        RECT const upper{r.left, r.top, r.right, split};
        RECT const lower{r.left, split, r.right, r.bottom};
        dc.FillRectGradient(&upper, top1, top2, false);
        dc.FillRectGradient(&lower, bottom1, bottom2, true);
        // A light line runs up the left edge and along the top, one pixel in, before the border in
        // colour a is drawn over the outer edge.
        dc.MoveTo(r.left + 1, r.bottom - 1);
        dc.LineTo(r.left + 1, r.top + 1, light);
        dc.LineTo(r.right - 1, r.top + 1, light);
        dc.DrawRect(r, a, WINDC_NOCOLOR);

        COREFONT* const font = dc.LoadFont("9.Helv", UNICODE_CPDEFAULT);
        dc.SelectFont(font);
        dc.TextColor = white;
        dc.BkMode = WINDC_TRANSPARENT;
        dc.TextAlign = WINDC_TA_LEFT | WINDC_TA_TOP;
        if (Text.NotEmpty()) {
            // The label is indented by the width of "X" and centred vertically: height 22 with
            // text 14 high gives y = 4.
            SIZE const x = dc.GetTextSize("X");
            SIZE const t = dc.GetTextSize(Text.Buf());
            dc.StringOut(x.cx, (h - t.cy) / 2, Text.Buf());
        }
        dc.DeselectFont(font);
        // The font is loaded on each paint, so it is released here before the context ends.
        dc.DestroyFont(font);
    }
    EndPaint(&ps);
    return 1;
}

// ---------------------------------------------------------------------------
// DATADIALOGTREE

DATADIALOGTREE::DATADIALOGTREE(char const* nib, WINDOW const& owner, CONTROLID tree, CONTROLID placeholder,
                               CONTROLID frame)
    : DATADIALOGMULTI(nib, owner, nullptr),
      Header(std::make_unique<DATADIALOGTREEHEADER>(GetControlParent(), kHeaderId, -10, -10, 10, 10)),
      Tree(std::make_unique<TREEVIEW>(GetControlParent(), tree, 0, placeholder)),
      Placeholder(GetControlParent(), placeholder), Frame(GetControlParent(), frame)
{
    Tree->Format(0, 0, nullptr, 0, 1);
    Tree->Show(true);
    Header->MoveInZorder(1, nullptr);
    MakeFrames();
    // The dialog gave the keyboard to its first control before the list
    // took the placard's place; the list is that first control now (and
    // Tab leads from it into the page, then to the buttons).
    CONTROL(GetClientView()).SetFocusToFirstControl();
}

DATADIALOGTREE::~DATADIALOGTREE() = default;

void DATADIALOGTREE::MakeFrames()
{
    // Without a valid frame, Content stays all zero and pages are moved to an empty rectangle.
    if (!Frame.IsValid())
        return;
    RECT const r = Frame.GetRect();
    int const width = r.right - r.left;
    Header->Move(r.left, r.top, width, kHeaderHeight);
    Header->MoveInZorder(1, nullptr);
    Header->Show(true);
    // The frame's top line lies under the strip's last row.
    Frame.Move(r.left, r.top + kHeaderHeight - 1, width, r.bottom - (r.top + kHeaderHeight - 1));
    // For a frame at (10,40)-(310,240): strip at 10,40 of width 300; frame moved to top 61, height
    // 179; Content is {11,62,309,239}.
    Content = RECT{r.left + 1, r.top + kHeaderHeight, r.right - 1, r.bottom - 1};
}

DATADIALOGPAGE* DATADIALOGTREE::AddPage(DATADIALOGPAGE* page, char const* label)
{
    if (!DATADIALOGMULTI::AddPage(page, label))
        return nullptr;
    // PageCount already counts the new page, so this record number is its index + 1.
    Tree->InsertRecord(PageCount, -1, label ? label : "");
    // Only the first page shows at once; later ones stay hidden until turned to.
    if (PageCount == 1)
        TurnToPage(0);
    else
        page->Show(false);
    return page;
}

DATADIALOGPAGE* DATADIALOGTREE::AddPage(char const* nib, char const* label)
{
    return DATADIALOGMULTI::AddPage(nib, label);
}

bool DATADIALOGTREE::AddPageLater(char const* label, std::function<DATADIALOGPAGE*()> make)
{
    if (!AddPageEntryLater(label, std::move(make)))
        return false;
    // The record appears before the page exists; MakePage builds it on first turn.
    Tree->InsertRecord(PageCount, -1, label ? label : "");
    return true;
}

void DATADIALOGTREE::TurnToPage(int index)
{
    if (index < 0 || index >= PageCount)
        return;
    // If the page cannot be made, nothing changes and Current keeps the old index.
    DATADIALOGPAGE* const page = MakePage(index);
    if (!page)
        return;
    Current = index;
    for (int i = 0; i < PageCount; ++i) {
        // Entries not built yet have no Page and are skipped.
        if (i != index && Pages[i].Page)
            Pages[i].Page->Show(false);
    }
    page->Move(Content.left, Content.top, Content.right - Content.left, Content.bottom - Content.top);
    page->Show(true);
    Tree->SelectRecord(index + 1);
    Header->SetText(Pages[index].Label.Buf());
}

int DATADIALOGTREE::GetCurrentPageIdx()
{
    return Current;
}

bool DATADIALOGTREE::OnControlEvent(int event, CONTROL const& control, void* data)
{
    if (event == CONTROLNOTIFY_SELECTION && control.GetId() == Tree->GetId()) {
        int const record = Tree->GetSelectedRecord();
        // Record -1, no selection, goes to the base class; choosing the current page again is
        // consumed without turning.
        if (record != -1) {
            if (record - 1 != Current)
                TurnToPage(record - 1);
            return true;
        }
    }
    return DATADIALOGMULTI::OnControlEvent(event, control, data);
}
