/*
 * Drives the platform data browser as a list, tree, list box or check list, while the rows' data
 * live in this object. Each RECORD keeps its handle, cell texts, cached widths, icon or list box
 * index, and parent. fRecords holds the records in insertion order, fIndex maps handles to
 * positions, fChildren counts the children of each parent, and fListboxHandles maps list box
 * indices back to handles. The browser asks for content through GetCell, SetChecked, IsContainer,
 * Notify, HelpText and ItemLess, and row handles double as its item ids. Sorting stores the
 * comparison callback in control properties and copies it into fRun for the comparisons.
 */
#include "velmot/gui/listview.h"

#include "velmot/core/logit.h"
#include "velmot/core/registry.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winbase.h"

#include "platform/draw/theme.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// A column's property is this code plus the column number; ColumnIndex reads the column back as
// the low byte minus 'a', so column 2 gives a low byte of 'c' and then 2 again.
constexpr FOURCHARCODE kPropertyBase = plat::FourCC("COLa");
constexpr plat::EventType kContextualClick{plat::kEventClassControl, plat::kEventControlContextualMenuClick};

// Comparison results as -1, 0 or 1, so that negating one never overflows.
int Sign(int r)
{
    // Callbacks may return any int, and negating INT_MIN overflows; mapping the result to -1, 0 or
    // 1 first keeps negation defined.
    return (r > 0) - (r < 0);
}

int CompareNumbers(int a, int b)
{
    // Subtracting far-apart ints could overflow; two comparisons cannot.
    return (a > b) - (a < b);
}

// Compares UTF-16 texts in the order of their code points (as wide
// strings compare): a surrogate pair stands for a character above every
// single unit.
int CompareCodePoints(std::u16string_view a, std::u16string_view b)
{
    size_t const n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        // Units from 0xE000 up move down by 0x800 and surrogates move up by 0x2000, so every
        // surrogate ranks above every other unit: 0xFFFF ranks as 0xF7FF, while 0xD800 ranks as
        // 0xF800.
        auto rank = [](char16_t u) -> uint32_t {
            if (u >= 0xE000)
                return u - 0x800u;
            if (u >= 0xD800)
                return u + 0x2000u;
            return u;
        };
        return rank(a[i]) < rank(b[i]) ? -1 : 1;
    }
    // When the common part is equal, the shorter text comes first, and equal lengths give 0.
    return CompareNumbers(static_cast<int>(a.size() > n), static_cast<int>(b.size() > n));
}

plat::Text TextOfWide(wchar_t const* text, size_t length)
{
    // Each wchar_t is read as one 32-bit code point.
    std::u32string u32(reinterpret_cast<char32_t const*>(text), length);
    std::u16string u16;
    u16.reserve(length);
    for (char32_t c : u32) {
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives the units 0xD83D and 0xDE00.
        if (c > 0xFFFF && c <= 0x10FFFF) {
            c -= 0x10000;
            u16.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            u16.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // Values above 0x10FFFF and lone surrogate values become U+FFFD.
            u16.push_back(u'\xFFFD');
        } else {
            u16.push_back(static_cast<char16_t>(c));
        }
    }
    return plat::Text::FromUnits(u16);
}

plat::Text const& ListViewEmptyText()
{
    // The object is static, so callers may keep the returned reference.
    static plat::Text const empty = plat::Text::FromUnits(u"");
    return empty;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

LISTVIEW::LISTVIEW(plat::ViewRef view) : CONTROL(view)
{
    // Wraps a view that already exists; this constructor registers no browser client.
    InitListview(0);
}

LISTVIEW::LISTVIEW(CONTROLPARENT parent, CONTROLID const& id) : CONTROL(parent, id)
{
    InitListview(0);
}

LISTVIEW::LISTVIEW(int style, int x, int y, int cx, int cy, CONTROLPARENT parent, CONTROLID id)
{
    InitListview(style);
    // The new browser is moved into the parent only if it was created.
    if (CreateListview(parent, id, x, y, cx, cy))
        MoveToParentView(parent);
}

LISTVIEW::LISTVIEW(CONTROLPARENT parent, CONTROLID id, int style, CONTROLID templateId)
{
    InitListview(style);
    plat::ViewRef const templ = parent.view
                                    ? plat::FindViewById(parent.view, plat::ViewId{templateId.signature, templateId.id})
                                    : nullptr;
    // The new browser takes the template view's frame, and then its place.
    plat::RectI const r = plat::GetViewFrame(templ);
    if (CreateListview(parent, id, r.left, r.top, r.Width(), r.Height()))
        MoveToTemplateControl(parent, templateId, true);
}

// The browser client is cleared only if CreateListview registered it and the view still exists, so
// no callback reaches a destroyed object.
LISTVIEW::~LISTVIEW()
{
    // No question of the browser may reach this object any more.
    if (fClient && IsValid())
        plat::SetDataBrowserClient(fControl, nullptr);
    fClient = false;
}

void LISTVIEW::InitListview(int style)
{
    // Only the bits of style under 0xF0000 survive as CustomType, which later picks the column
    // types and decides what GetCell answers.
    CustomType = style & 0xF0000;
    fImageCount = 0;
    for (auto& image : fImages)
        image.reset();
    fTree = false;
    fRecords.clear();
    fIndex.clear();
    fChildren.clear();
    fListboxHandles.clear();
    fLabelNames.clear();
    fColumnCount = 0;
}

bool LISTVIEW::CreateListview(CONTROLPARENT parent, CONTROLID id, int x, int y, int cx, int cy)
{
    TARVOAPP::CheckCallerThread("LISTVIEW::CreateListview");
    plat::ControlSpec spec;
    spec.kind = plat::kControlKindDataBrowser;
    if (!CreateOwned(parent, id, spec, x, y, cx, cy)) {
        AssertMsg(0, "FALSE", __FILE__, __LINE__, "Error creating listview", false);
        return false;
    }
    plat::SetDataBrowserFrameVisible(fControl, false);
    plat::SetDataBrowserStriped(fControl, true);
    VASSERT(plat::GetViewKind(fControl) == plat::kControlKindDataBrowser, "viewstyle==kDataBrowserListView", nullptr);
    // fClient records whether the browser accepted this object as its client; the destructor
    // removes the client only then.
    fClient = VERIFYSTATUS("err == 0 ", plat::SetDataBrowserClient(fControl, this));
    // HandleEvent answers the contextual click registered here.
    VERIFYSTATUS("err == 0 ", RegisterForEvents(1, &kContextualClick));
    return true;
}

plat::DataBrowserPropertyId LISTVIEW::ColumnProperty(int column)
{
    return kPropertyBase + static_cast<uint32_t>(column);
}

int LISTVIEW::ColumnIndex(plat::DataBrowserPropertyId property)
{
    int const last = static_cast<int>(property & 0xFF);
    return last < 'a' ? 0 : last - 'a';
}

// ---------------------------------------------------------------------------
// Appearance and columns

bool LISTVIEW::Format(int, int, uint32_t const* ids, int count, int imageIsIcon)
{
    TARVOAPP::CheckCallerThread("LISTVIEW::Format");
    VASSERT(imageIsIcon, "imageisicon", nullptr);
    bool all = true;
    // A null ids array loads nothing and returns true.
    for (int i = 0; i < count && ids; ++i) {
        // The list has room for MAXIMAGES pictures; more are refused.
        if (!VCHECK(fImageCount < MAXIMAGES, "this->NumImages<this->MaxImages", nullptr)) {
            all = false;
            break;
        }
        auto icon = std::make_unique<ICON>();
        // A failed load still takes its slot, so icon numbers keep matching the positions in ids;
        // the result turns false, but later ids are still tried.
        all = icon->Load(ids[i]) && all;
        fImages[static_cast<size_t>(fImageCount++)] = std::move(icon);
    }
    return all;
}

bool LISTVIEW::InsertColumn(int index, char const* title, int width, int format)
{
    TARVOAPP::CheckCallerThread("LISTVIEW::InsertColumn");
    plat::DataBrowserColumnSpec c;
    c.property = ColumnProperty(index);
    c.minWidth = 10;
    c.maxWidth = 800;
    c.title = CFSTRING::TextOf(title);
    c.justification = static_cast<int16_t>(format);
    uint32_t flags = 0;
    // Columns from 1 on are movable, sortable text. Column 0 depends on CustomType: text for list
    // boxes and trees, a mutable check box 24 wide for check lists, and icon plus text otherwise.
    if (index >= 1) {
        c.type = plat::kDataBrowserTextType;
        flags = plat::kDataBrowserListViewMovableColumn | plat::kDataBrowserListViewSortableColumn;
    } else if (CustomType & (LVFMT_LISTBOX | LVFMT_TREEVIEW)) {
        c.type = plat::kDataBrowserTextType;
        flags = plat::kDataBrowserListViewSelectionColumn;
    } else if (CustomType & LVFMT_CHECKLIST) {
        c.type = plat::kDataBrowserCheckboxType;
        flags = plat::kDataBrowserListViewSelectionColumn | plat::kDataBrowserListViewSortableColumn |
                plat::kDataBrowserPropertyIsMutable;
        c.minWidth = c.maxWidth = 24;
        c.justification = 0;
    } else {
        c.type = plat::kDataBrowserIconAndTextType;
        flags = plat::kDataBrowserListViewSelectionColumn | plat::kDataBrowserListViewSortableColumn;
    }
    // The truncation bits are replaced, so text is always cut at its end.
    c.flags = (flags & ~plat::kDataBrowserTruncateMask) | plat::kDataBrowserTruncateTextAtEnd |
              plat::kDataBrowserListViewNoGapForIconInHeader;
    if (index >= 0) {
        // fLabelNames grows to hold the title for ColumnTitle and AutoWidth.
        if (static_cast<size_t>(index) >= fLabelNames.size())
            fLabelNames.resize(static_cast<size_t>(index) + 1);
        fLabelNames[static_cast<size_t>(index)] = c.title;
    }
    if (plat::AddDataBrowserColumn(fControl, c, index) != plat::kNoErr) {
        AssertMsg(0, "FALSE", __FILE__, __LINE__, nullptr, false);
        return false;
    }
    SetColumnWidth(index, width);
    // fColumnCount counts successful insertions; AutoWidth and the stored widths walk columns 0 to
    // fColumnCount - 1.
    ++fColumnCount;
    return true;
}

bool LISTVIEW::SetColumnText(int column, char const* title)
{
    return SetColumnTextWide(column, WSTRING(title ? title : "", UNICODE_CPSYSTEM).Buf());
}

bool LISTVIEW::SetColumnTextWide(int column, wchar_t const* title)
{
    TARVOAPP::CheckCallerThread("LISTVIEW::SetColumnText");
    plat::Text const text = CFSTRING::TextOf(title);
    // Negative columns are refused.
    if (column < 0)
        return false;
    if (static_cast<size_t>(column) >= fLabelNames.size())
        fLabelNames.resize(static_cast<size_t>(column) + 1);
    fLabelNames[static_cast<size_t>(column)] = text;
    return VERIFYSTATUS("err == 0 ", plat::SetDataBrowserColumnTitle(fControl, ColumnProperty(column), text));
}

plat::Text LISTVIEW::ColumnTitle(int column) const
{
    // An unknown or never-titled column asserts and gives the shared empty text.
    if (column < 0 || static_cast<size_t>(column) >= fLabelNames.size() ||
        fLabelNames[static_cast<size_t>(column)].IsNull()) {
        AssertMsg(0, "this->LabelNames.CheckKey(colkey)", __FILE__, __LINE__, nullptr, false);
        return ListViewEmptyText();
    }
    return fLabelNames[static_cast<size_t>(column)];
}

STRING LISTVIEW::GetColumnText(int column)
{
    return STRING(GetColumnTextWide(column), UNICODE_CPSYSTEM);
}

WSTRING LISTVIEW::GetColumnTextWide(int column)
{
    return WSTRING(ColumnTitle(column));
}

bool LISTVIEW::SetColumnFormat(int column, int format)
{
    return VERIFYSTATUS("err == 0 ", plat::SetDataBrowserColumnJustification(fControl, ColumnProperty(column),
                                                                             static_cast<int16_t>(format)));
}

bool LISTVIEW::SetColumnWidth(int column, int width)
{
    return VERIFYSTATUS("err == 0 ", plat::SetDataBrowserColumnWidth(fControl, ColumnProperty(column), width));
}

int LISTVIEW::GetColumnWidth(int column)
{
    int width = 0;
    if (!VERIFYSTATUS("err == 0 ", plat::GetDataBrowserColumnWidth(fControl, ColumnProperty(column), &width)))
        return 65535;
    return width;
}

int LISTVIEW::GetRowsWidth() const
{
    int width = 0;
    return plat::GetDataBrowserRowsWidth(fControl, &width) == plat::kNoErr ? width : 0;
}

bool LISTVIEW::SetColumnFills(int column, bool fills)
{
    return plat::SetDataBrowserColumnFills(fControl, ColumnProperty(column), fills) == plat::kNoErr;
}

int LISTVIEW::Width(RECORD const& r, int column) const
{
    if (column < 0 || static_cast<size_t>(column) >= r.Cells.size())
        return 0;
    // Widths is written through a const RECORD, so it must be mutable. -1 marks a width not yet
    // measured, and SetCell sets it back to -1 when the text changes.
    int& w = r.Widths[static_cast<size_t>(column)];
    if (w < 0)
        w = r.Cells[static_cast<size_t>(column)].Length() == 0
                ? 0
                : plat::GetThemeTextDimensions(r.Cells[static_cast<size_t>(column)], plat::kThemeViewSystemFont).width;
    return w;
}

void LISTVIEW::AutoWidth(int column, signed char withTitle)
{
    TARVOAPP::CheckCallerThread("LISTVIEW::AutoWidth");
    // Column -1 means every counted column.
    int const first = column == -1 ? 0 : column;
    int const last = column == -1 ? fColumnCount - 1 : column;
    for (int c = first; c <= last; ++c) {
        int width = 0;
        // With withTitle, the width of the title is the starting minimum.
        if (withTitle && c >= 0 && static_cast<size_t>(c) < fLabelNames.size() &&
            !fLabelNames[static_cast<size_t>(c)].IsNull())
            width = plat::GetThemeTextDimensions(fLabelNames[static_cast<size_t>(c)], plat::kThemeViewSystemFont).width;
        for (RECORD const& r : fRecords)
            width = std::max(width, Width(r, c));
        // Column 0 of a plain list or a check list gets a margin of 48 instead of 24: a widest
        // text of 100 gives 148 there and 124 elsewhere.
        bool const roomy = c == 0 && (CustomType == 0 || CustomType == LVFMT_CHECKLIST);
        SetColumnWidth(c, width + (roomy ? 48 : 24));
    }
}

bool LISTVIEW::DeleteAllColumns()
{
    AssertMsg(0, "FALSE", __FILE__, __LINE__, nullptr, false);
    return false;
}

void LISTVIEW::SetShowColumnHeaders(signed char show)
{
    if (show) {
        AssertMsg(0, "FALSE", __FILE__, __LINE__, nullptr, false);
        return;
    }
    VERIFYSTATUS("err == 0 ", plat::SetDataBrowserHeaderVisible(fControl, false));
}

void LISTVIEW::SetScrollbars(int horizontal, int vertical)
{
    bool h = false;
    bool v = false;
    plat::GetDataBrowserScrollBars(fControl, &h, &v);
    // -1 keeps that bar as it is; any other value turns it on when it is non-zero.
    if (horizontal != -1)
        h = horizontal != 0;
    if (vertical != -1)
        v = vertical != 0;
    VERIFYSTATUS("err == 0 ", plat::SetDataBrowserScrollBars(fControl, h, v));
}

void LISTVIEW::SetStripedBackground(signed char on)
{
    VERIFYSTATUS("err == 0 ", plat::SetDataBrowserStriped(fControl, on != 0));
}

void LISTVIEW::SetFullrowselect(signed char on)
{
    VERIFYSTATUS("err == 0 ", plat::SetDataBrowserFullRowHighlight(fControl, on != 0));
}

void LISTVIEW::SetAllowMultiSelect(signed char allow)
{
    VERIFYSTATUS("err == 0 ", plat::SetDataBrowserSelectOnlyOne(fControl, !allow));
}

RECT LISTVIEW::GetClientRect() const
{
    RECT r = CONTROL::GetClientRect();
    bool h = false;
    bool v = false;
    plat::GetDataBrowserScrollBars(fControl, &h, &v);
    // 15 is taken off for each visible scroll bar.
    if (v)
        r.right -= 15;
    if (h)
        r.bottom -= 15;
    return r;
}

// ---------------------------------------------------------------------------
// Records

LISTVIEW::RECORD* LISTVIEW::Find(int handle)
{
    auto it = fIndex.find(handle);
    // The pointer stays valid only until fRecords changes, since inserting or deleting moves
    // records.
    return it == fIndex.end() ? nullptr : &fRecords[it->second];
}

LISTVIEW::RECORD const* LISTVIEW::Find(int handle) const
{
    auto it = fIndex.find(handle);
    return it == fIndex.end() ? nullptr : &fRecords[it->second];
}

bool LISTVIEW::InsertRecord(int handle, int image, char const* text, int parent)
{
    return InsertRecordWide(handle, image, WSTRING(text ? text : "", UNICODE_CPSYSTEM).Buf(), parent);
}

bool LISTVIEW::InsertRecordWide(int handle, int image, wchar_t const* text, int parent)
{
    TARVOAPP::CheckCallerThread("LISTVIEW::InsertRecordWide");
    // Handle 0 is refused because item 0 stands for the top level and for "no item" in the browser
    // calls here.
    if (!VCHECK(handle != 0, "handle", "zero handles not allowed"))
        return false;
    // A handle may appear in the list only once.
    if (!VCHECK(fIndex.count(handle) == 0, "!err", "the handle is in the list already"))
        return false;
    RECORD r;
    r.Handle = handle;
    // Column i gets part i of the text, up to the first empty part.
    for (wchar_t const* p = text ? text : L""; *p;) {
        wchar_t const* end = p;
        while (*end && *end != L'\t')
            ++end;
        // An empty part ends the split: "a\tb" gives two cells, "a\t\tc" gives only one, and a
        // leading tab gives none.
        if (end == p)
            break;
        r.Cells.push_back(TextOfWide(p, static_cast<size_t>(end - p)));
        p = *end ? end + 1 : end;
    }
    // Every width starts out unmeasured.
    r.Widths.assign(r.Cells.size(), -1);
    // In list box mode the image argument is the record's list box index, and the map points that
    // index to this handle, replacing any earlier one.
    if (CustomType & LVFMT_LISTBOX) {
        r.ListboxIndex = image;
        fListboxHandles[image] = handle;
    } else {
        r.Icon = image;
    }
    // A parent of -1 means the top level; any other value makes this a child of that handle, and
    // the first child switches the browser to tree display for good.
    if (parent != -1) {
        r.Parent = parent;
        ++fChildren[parent];
        if (!fTree) {
            fTree = true;
            plat::SetDataBrowserDisclosureTriangles(fControl, true);
        }
    }
    // fIndex records the position the record is about to take.
    fIndex.emplace(handle, fRecords.size());
    fRecords.push_back(std::move(r));
    // If the view is invalid, the record is kept only in the tables.
    if (!IsValid())
        return true;
    // A closed container gets its rows when it opens.
    auto const container = static_cast<plat::DataBrowserItemId>(parent == -1 ? 0 : parent);
    if (container && !plat::IsDataBrowserContainerOpen(fControl, container))
        return true;
    plat::DataBrowserItemId const item = static_cast<plat::DataBrowserItemId>(handle);
    plat::Status const err = plat::AddDataBrowserItems(fControl, container, std::span(&item, 1));
    VASSERT(err == plat::kNoErr, "!err", nullptr);
    return true;
}

bool LISTVIEW::SetCell(int handle, int column, plat::Text const& text)
{
    RECORD* r = Find(handle);
    if (!r || column < 0)
        return false;
    // Writing beyond the last cell pads with empty texts and unmeasured widths.
    if (static_cast<size_t>(column) >= r->Cells.size()) {
        r->Cells.resize(static_cast<size_t>(column) + 1, ListViewEmptyText());
        r->Widths.resize(static_cast<size_t>(column) + 1, -1);
    }
    r->Cells[static_cast<size_t>(column)] = text;
    r->Widths[static_cast<size_t>(column)] = -1;
    return true;
}

bool LISTVIEW::UpdateRecord(int handle, int column, char const* text)
{
    return UpdateRecordWide(handle, column, WSTRING(text ? text : "", UNICODE_CPSYSTEM).Buf());
}

bool LISTVIEW::UpdateRecordWide(int handle, int column, wchar_t const* text)
{
    TARVOAPP::CheckCallerThread("LISTVIEW::UpdateRecordWide");
    wchar_t const* t = text ? text : L"";
    // Only the changed column is redrawn.
    if (!SetCell(handle, column, TextOfWide(t, std::wcslen(t)))) {
        AssertMsg(0, "!err", __FILE__, __LINE__, nullptr, false);
        return false;
    }
    plat::DataBrowserItemId const item = static_cast<plat::DataBrowserItemId>(handle);
    plat::Status const err = plat::UpdateDataBrowserItems(fControl, std::span(&item, 1), ColumnProperty(column));
    VASSERT(err == plat::kNoErr, "!err", nullptr);
    return err == plat::kNoErr;
}

bool LISTVIEW::UpdateRecordImage(int handle, int image)
{
    RECORD* r = Find(handle);
    if (!r)
        return false;
    r->Icon = image;
    plat::DataBrowserItemId const item = static_cast<plat::DataBrowserItemId>(handle);
    // The icon lives in column 0, so only that column is redrawn.
    return plat::UpdateDataBrowserItems(fControl, std::span(&item, 1), ColumnProperty(0)) == plat::kNoErr;
}

int LISTVIEW::GetRecordImage(int handle)
{
    RECORD const* r = Find(handle);
    return r ? r->Icon : 0;
}

WSTRING LISTVIEW::GetRecordTextWide(int handle, int column)
{
    RECORD const* r = Find(handle);
    if (!r || column < 0 || static_cast<size_t>(column) >= r->Cells.size())
        return WSTRING(L"");
    return WSTRING(r->Cells[static_cast<size_t>(column)]);
}

STRING LISTVIEW::GetRecordText(int handle, int column)
{
    return STRING(GetRecordTextWide(handle, column), UNICODE_CPSYSTEM);
}

bool LISTVIEW::DeleteRecord(int handle)
{
    TARVOAPP::CheckCallerThread("LISTVIEW::DeleteRecord");
    auto it = fIndex.find(handle);
    if (it == fIndex.end())
        return false;
    plat::DataBrowserItemId const item = static_cast<plat::DataBrowserItemId>(handle);
    // The browser item is removed first, while the record still exists.
    plat::RemoveDataBrowserItems(fControl, std::span(&item, 1));
    size_t const at = it->second;
    fIndex.erase(it);
    RECORD const& r = fRecords[at];
    // A parent whose count reaches zero is erased, so IsContainer no longer reports it.
    if (r.Parent != -1 && --fChildren[r.Parent] <= 0)
        fChildren.erase(r.Parent);
    if (CustomType & LVFMT_LISTBOX) {
        // The list box entry is removed only when it still points to this handle, since another
        // record may have taken the index.
        auto lb = fListboxHandles.find(r.ListboxIndex);
        if (lb != fListboxHandles.end() && lb->second == handle)
            fListboxHandles.erase(lb);
    }
    fRecords.erase(fRecords.begin() + static_cast<std::ptrdiff_t>(at));
    // Erasing shifts the later records down by one, so their positions in fIndex are rewritten
    // from at onwards.
    for (size_t i = at; i < fRecords.size(); ++i)
        fIndex[fRecords[i].Handle] = i;
    return true;
}

void LISTVIEW::DeleteAllRecords()
{
    TARVOAPP::CheckCallerThread("LISTVIEW::DeleteAllRecords");
    plat::RemoveAllDataBrowserItems(fControl);
    // The scroll position is reset along with the items.
    plat::SetDataBrowserScrollPosition(fControl, 0, 0);
    fRecords.clear();
    fIndex.clear();
    fChildren.clear();
    fListboxHandles.clear();
}

int LISTVIEW::GetNumRecords()
{
    return static_cast<int>(fRecords.size());
}

// Indices count insertion order in fRecords, not rows as shown; GetRecordHandleFromDisplayPos asks
// the browser for the displayed order.
int LISTVIEW::GetRecordHandleFromIndex(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= fRecords.size())
        return 0;
    return fRecords[static_cast<size_t>(index)].Handle;
}

int LISTVIEW::GetRecordIndexFromHandle(int handle, signed char mustFind)
{
    auto it = fIndex.find(handle);
    int const idx = it == fIndex.end() ? -1 : static_cast<int>(it->second);
    VASSERT(idx != -1 || !mustFind, "idx!=-1 || !mustfind", nullptr);
    return idx;
}

int LISTVIEW::GetRecordHandleFromDisplayPos(int row, signed char mustFind)
{
    plat::DataBrowserItemId item = 0;
    plat::Status const err = plat::GetDataBrowserItemAtRow(fControl, row, &item);
    VASSERT(err == plat::kNoErr || !mustFind, "err==noErr || !mustfind", nullptr);
    // item starts at 0, which is what comes back if the call leaves it unchanged.
    return static_cast<int>(item);
}

int LISTVIEW::GetRecordListboxIndex(int handle)
{
    RECORD const* r = Find(handle);
    return r ? r->ListboxIndex : -1;
}

bool LISTVIEW::SetRecordListboxIndex(int handle, int index)
{
    RECORD* r = Find(handle);
    if (!r)
        return false;
    // The old index is released only if it still maps to this handle; any record already at the
    // new index loses its map entry to this one.
    auto old = fListboxHandles.find(r->ListboxIndex);
    if (old != fListboxHandles.end() && old->second == handle)
        fListboxHandles.erase(old);
    r->ListboxIndex = index;
    fListboxHandles[index] = handle;
    return true;
}

int LISTVIEW::FindRecordHandleFromListboxIndex(int index)
{
    VASSERT((CustomType & LVFMT_LISTBOX) != 0, "(this->CustomType & LVFMT_LISTBOX)!=0", nullptr);
    auto it = fListboxHandles.find(index);
    // -1 when no record holds the index.
    int const handle = it == fListboxHandles.end() ? -1 : it->second;
    VASSERT(handle != -1, "handle!=-1", nullptr);
    return handle;
}

bool LISTVIEW::MakeRecordVisible(int handle, signed char)
{
    return plat::RevealDataBrowserItem(fControl, static_cast<plat::DataBrowserItemId>(handle)) == plat::kNoErr;
}

// ---------------------------------------------------------------------------
// Selection

bool LISTVIEW::SelectRecord(int handle, unsigned long state)
{
    TARVOAPP::CheckCallerThread("LISTVIEW::SelectRecord");
    VASSERT(state != FOCUSONLY, "stateflags!=LISTVIEW::FOCUSONLY", nullptr);
    plat::DataBrowserItemId const item = static_cast<plat::DataBrowserItemId>(handle);
    // State 0 removes the record from the selection. Any other state selects it, replacing the
    // selection when only one item may be selected and adding to it otherwise.
    plat::DataBrowserSetOption option = plat::DataBrowserSetOption::Remove;
    if (state != 0)
        option = plat::IsDataBrowserSelectOnlyOne(fControl) ? plat::DataBrowserSetOption::Assign
                                                            : plat::DataBrowserSetOption::Add;
    return VERIFYSTATUS("err == 0 ", plat::SetDataBrowserSelectedItems(fControl, std::span(&item, 1), option));
}

void LISTVIEW::SelectAllRecords()
{
    std::vector<plat::DataBrowserItemId> all;
    all.reserve(fRecords.size());
    for (RECORD const& r : fRecords)
        all.push_back(static_cast<plat::DataBrowserItemId>(r.Handle));
    plat::SetDataBrowserSelectedItems(fControl, all, plat::DataBrowserSetOption::Assign);
}

void LISTVIEW::DeselectAllRecords()
{
    plat::SetDataBrowserSelectedItems(fControl, {}, plat::DataBrowserSetOption::Assign);
}

bool LISTVIEW::IsRecordSelected(int handle)
{
    return plat::IsDataBrowserItemSelected(fControl, static_cast<plat::DataBrowserItemId>(handle));
}

int LISTVIEW::CountSelectedRecords()
{
    return plat::CountDataBrowserSelectedItems(fControl);
}

int LISTVIEW::GetSelectedRecord(int n)
{
    std::vector<plat::DataBrowserItemId> const selected = plat::GetDataBrowserSelectedItems(fControl);
    if (n < 0 || static_cast<size_t>(n) >= selected.size())
        return -1;
    // n counts from the end of the browser's list, so 0 gives the last item returned.
    return static_cast<int>(selected[selected.size() - 1 - static_cast<size_t>(n)]);
}

// ---------------------------------------------------------------------------
// Sorting

void LISTVIEW::SetSortCallback(SORTCALLBACK callback, void* context)
{
    SetControlProperty(CPROP_SORTFUNCTION, reinterpret_cast<MSGWORD>(callback));
    // A null context stores this object, which is what DefaultSort expects.
    SetControlProperty(CPROP_SORTCONTEXT, reinterpret_cast<MSGWORD>(context ? context : this));
}

void LISTVIEW::GetSortCallback(SORTCALLBACK* callback, void** context)
{
    if (callback)
        *callback = reinterpret_cast<SORTCALLBACK>(GetControlProperty(CPROP_SORTFUNCTION));
    if (context)
        *context = reinterpret_cast<void*>(GetControlProperty(CPROP_SORTCONTEXT));
}

int LISTVIEW::DefaultSort(int handle1, int handle2, void* listview)
{
    // context is taken as the LISTVIEW to ask; a null context makes the two records compare as
    // equal.
    return listview ? static_cast<LISTVIEW*>(listview)->Sort(handle1, handle2) : 0;
}

void LISTVIEW::SortRecords(int descending, int column, SORTCALLBACK callback, void* context)
{
    TARVOAPP::CheckCallerThread("LISTVIEW::SortRecords");
    // The caller's callback and context are installed for this sort only, and the previous ones
    // are restored afterwards.
    MSGWORD const oldCallback = GetControlProperty(CPROP_SORTFUNCTION);
    MSGWORD const oldContext = GetControlProperty(CPROP_SORTCONTEXT);
    SetSortCallback(callback, context);
    uint16_t const order = descending ? plat::kDataBrowserOrderDecreasing : plat::kDataBrowserOrderIncreasing;
    // The same column and order again sorts again (rows may have changed).
    if (plat::GetDataBrowserSortProperty(fControl) == ColumnProperty(column) &&
        plat::GetDataBrowserSortOrder(fControl) == order)
        VERIFYSTATUS("err == 0 ", plat::SortDataBrowser(fControl));
    else
        VERIFYSTATUS("err == 0 ", plat::SetDataBrowserSort(fControl, ColumnProperty(column), order));
    SetControlProperty(CPROP_SORTFUNCTION, oldCallback);
    SetControlProperty(CPROP_SORTCONTEXT, oldContext);
    // The comparisons that come later use the callback put back.
    BeginComparing(plat::GetDataBrowserSortProperty(fControl), plat::GetDataBrowserSortOrder(fControl));
}

int LISTVIEW::GetSortStyle(int* column, int* descending)
{
    // The descending flag is both returned and written to descending.
    int const d = plat::GetDataBrowserSortOrder(fControl) == plat::kDataBrowserOrderDecreasing;
    if (column)
        *column = ColumnIndex(plat::GetDataBrowserSortProperty(fControl));
    if (descending)
        *descending = d;
    return d;
}

int LISTVIEW::Compare(RECORD const& a, RECORD const& b) const
{
    auto cell = [](RECORD const& r, int column) -> std::u16string_view {
        // A record that lacks the cell compares as empty text.
        return column >= 0 && static_cast<size_t>(column) < r.Cells.size() ? r.Cells[static_cast<size_t>(column)].Units()
                                                                          : std::u16string_view();
    };
    return CompareCodePoints(cell(a, fRun.Column), cell(b, fRun.Column));
}

int LISTVIEW::Sort(int handle1, int handle2)
{
    RECORD const* a = Find(handle1);
    RECORD const* b = Find(handle2);
    VASSERT(a != nullptr, "recordidx1!=-1", nullptr);
    VASSERT(b != nullptr, "recordidx2!=-1", nullptr);
    if (!a || !b)
        return 0;
    // List boxes keep the order of their list box indices whatever the column, and this comparison
    // is not negated for descending order.
    if (CustomType & LVFMT_LISTBOX)
        return CompareNumbers(a->ListboxIndex, b->ListboxIndex);
    int const r = Compare(*a, *b);
    return fRun.Descending ? -r : r;
}

void LISTVIEW::BeginComparing(plat::DataBrowserPropertyId property, uint16_t order)
{
    // fRun freezes the callback, context, column and direction for a comparison pass, so ItemLess
    // does not read the control properties on each call.
    fRun.Callback = reinterpret_cast<SORTCALLBACK>(GetControlProperty(CPROP_SORTFUNCTION));
    fRun.Context = reinterpret_cast<void*>(GetControlProperty(CPROP_SORTCONTEXT));
    fRun.Column = ColumnIndex(property);
    fRun.Descending = order == plat::kDataBrowserOrderDecreasing;
    fRun.Property = property;
    ++fSortPass;
}

bool LISTVIEW::ItemLess(plat::DataBrowserItemId a, plat::DataBrowserItemId b, plat::DataBrowserPropertyId property)
{
    // Without a sort property the handles decide, compared as signed ints.
    if (property == plat::kDataBrowserNoProperty)
        return static_cast<int>(a) < static_cast<int>(b); // the handles, signed
    int r = 0;
    if (fRun.Callback) {
        // A callback result of INT_MIN becomes -1, and then 1 when descending, with no overflow.
        r = Sign(fRun.Callback(static_cast<int>(a), static_cast<int>(b), fRun.Context));
        if (fRun.Descending)
            r = -r;
    } else {
        // Without a callback, Sort compares and applies the direction itself.
        r = Sort(static_cast<int>(a), static_cast<int>(b));
    }
    return r < 0;
}

// ---------------------------------------------------------------------------
// The browser's questions

bool LISTVIEW::GetCell(plat::DataBrowserItemId item, plat::DataBrowserPropertyId property, plat::DataBrowserCell* cell)
{
    RECORD const* r = Find(static_cast<int>(item));
    if (!VCHECK(r != nullptr, "recordidx!=-1", nullptr))
        return false;
    // column is never negative, because ColumnIndex returns 0 for low bytes below 'a'.
    int const column = ColumnIndex(property);
    cell->text = static_cast<size_t>(column) < r->Cells.size() ? r->Cells[static_cast<size_t>(column)] : ListViewEmptyText();
    // Beyond column 0, and in list box or tree mode, only the text is given.
    if (column != 0 || CustomType & (LVFMT_LISTBOX | LVFMT_TREEVIEW))
        return true;
    if (CustomType == LVFMT_CHECKLIST) {
        // Check lists keep their state as the text of column 0: "1" reads as checked, while "0" or
        // a text that does not start with a non-zero number reads as unchecked.
        std::string digits;
        cell->text.ToLatin1(digits, '?');
        cell->checked = std::atoi(digits.c_str()) != 0;
        return true;
    }
    // Other custom types give no content for column 0.
    if (CustomType != 0)
        return false;
    // An icon is given only for an index within the loaded images.
    if (r->Icon >= 0 && r->Icon < fImageCount && fImages[static_cast<size_t>(r->Icon)])
        cell->icon = fImages[static_cast<size_t>(r->Icon)]->GetIconRef();
    return true;
}

bool LISTVIEW::SetChecked(plat::DataBrowserItemId item, plat::DataBrowserPropertyId property, bool on)
{
    if (!VCHECK(ColumnIndex(property) == 0, "columnidx==0", nullptr) ||
        !VCHECK(CustomType & LVFMT_CHECKLIST, "this->CustomType & LVFMT_CHECKLIST", nullptr))
        return false;
    if (!VCHECK(Find(static_cast<int>(item)) != nullptr, "recordidx!=-1", nullptr))
        return false;
    // The new state is stored as "1" or "0", which GetCell reads back.
    return SetCell(static_cast<int>(item), 0, plat::Text::FromUnits(on ? u"1" : u"0"));
}

bool LISTVIEW::IsContainer(plat::DataBrowserItemId item)
{
    // Only a record in tree mode with at least one child can be opened.
    return fTree && fChildren.count(static_cast<int>(item)) != 0;
}

void LISTVIEW::Notify(plat::DataBrowserItemId item, plat::DataBrowserNotification what)
{
    bool const listbox = CustomType & LVFMT_LISTBOX;
    switch (what) {
    case plat::kDataBrowserItemDoubleClicked:
        SendOwnerNotification(listbox ? CONTROLNOTIFY_LBDOUBLECLICK : CONTROLNOTIFY_DOUBLECLICK, item);
        break;
    case plat::kDataBrowserSelectionSetChanged:
        SendOwnerNotification(listbox ? CONTROLNOTIFY_LBSELECTION : CONTROLNOTIFY_SELECTION, 0);
        break;
    case plat::kDataBrowserContainerOpened: {
        // Children are added in fRecords order when their container opens, since InsertRecordWide
        // skipped them while it was closed.
        std::vector<plat::DataBrowserItemId> children;
        for (RECORD const& r : fRecords)
            if (r.Parent == static_cast<int>(item))
                children.push_back(static_cast<plat::DataBrowserItemId>(r.Handle));
        plat::AddDataBrowserItems(fControl, item, children);
        break;
    }
    default:
        break;
    }
}

plat::Text LISTVIEW::HelpText(plat::DataBrowserItemId item, plat::DataBrowserPropertyId)
{
    LISTVIEWHELPREQUEST request;
    request.View = fControl;
    request.Code = CONTROLNOTIFY_HELPREQUEST;
    request.Item = item;
    request.Flags = 1;
    MSGWORD const answer =
        DARWINDOW::SendMessage(plat::GetViewWindow(fControl), WM_VCONTROL, CONTROLNOTIFY_HELPREQUEST,
                               reinterpret_cast<MSGWORD>(fControl), reinterpret_cast<MSGWORD>(&request));
    // A zero answer means there is no help text.
    if (!answer)
        return plat::Text();
    // The last byte of Buffer is forced to zero so an unterminated answer cannot run past it;
    // request.Text, when set, is used instead of Buffer.
    request.Buffer[sizeof request.Buffer - 1] = 0;
    return plat::Text::FromLatin1(request.Text ? request.Text : request.Buffer);
}

plat::Status LISTVIEW::HandleEvent(plat::HandlerCall*, TCarbonEvent& event)
{
    if (event.GetClass() != plat::kEventClassControl || event.GetKind() != plat::kEventControlContextualMenuClick)
        return plat::kErrEventNotHandled;
    plat::PointF where;
    event.GetParameter(plat::kParamMouseInView, plat::kTypePoint, &where);
    plat::DataBrowserItemId item = 0;
    plat::GetDataBrowserItemAt(fControl, plat::PointI{static_cast<int32_t>(where.x), static_cast<int32_t>(where.y)},
                               &item, nullptr);
    // A click beside the selection first selects what lies under it, as a
    // plain click would.
    if (!item || !plat::IsDataBrowserItemSelected(fControl, item)) {
        // A click on an empty spot clears the selection.
        std::span<plat::DataBrowserItemId const> const under = item ? std::span(&item, 1)
                                                                    : std::span<plat::DataBrowserItemId const>();
        plat::SetDataBrowserSelectedItems(fControl, under, plat::DataBrowserSetOption::Assign);
    }
    // The owner gets the item under the click, or 0 for none.
    SendOwnerNotification(CONTROLNOTIFY_CONTEXTCLICK, item);
    return plat::kNoErr;
}

// ---------------------------------------------------------------------------
// Column widths in the registry store

bool LISTVIEW::StoreColumnWidths(char const* section, char const* valueName)
{
    STRING text;
    // Widths are stored as, for example, "120|80|200" for three columns.
    for (int c = 0; c < fColumnCount; ++c)
        text.FormatAppend(c ? "|%d" : "%d", GetColumnWidth(c));
    REGISTRY registry(section, "Software\\Tarvo\\", REGISTRY::CURRENT_USER);
    bool const ok = registry.Write(valueName, text.Buf());
    LOGIT("LISTVIEW::StoreColumnWidth (%s) done, success=%d\n", text.Buf(), ok ? 1 : 0);
    return ok;
}

bool LISTVIEW::RestoreColumnWidths(char const* section, char const* valueName)
{
    REGISTRY registry(section, "Software\\Tarvo\\", REGISTRY::CURRENT_USER);
    STRING text;
    // Read whole: a list of many columns is longer than 63 characters.
    bool const ok = registry.Read(valueName, &text);
    if (ok) {
        int const tokens = text.NumTokens("|");
        // Only as many columns are set as both the stored text and this list have: "120|80" on
        // three columns leaves the third as it was.
        for (int i = 0; i < tokens && i < fColumnCount; ++i)
            SetColumnWidth(i, std::atoi(text.Token(i, "|", STRING::TOKEN_EMPTYNOTUNSET).Buf()));
    }
    LOGIT("LISTVIEW::RestoreColumnWidths (%s) done, success=%d\n", text.Buf(), ok ? 1 : 0);
    return ok;
}

int LISTVIEW::QueryTextWidthWide(wchar_t const* text, unsigned short font)
{
    // Null or empty text measures 0.
    if (!text || !*text)
        return 0;
    return plat::GetThemeTextDimensions(CFSTRING::TextOf(text), static_cast<plat::ThemeFontId>(font)).width;
}
