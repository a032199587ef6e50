// The rows of the host-directory window: which entries and folders the
// current section and folder show, their images and texts, the selection
// after a fill, and the order of the rows.
#include "program/hostdir/phonebookdialog.h"

#include "program/hostdir/phonetext.h"
#include "program/session/session.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// What the comparison of a row needs, taken once per sort.
struct ROWKEY {
    std::wstring Name; // group character, then the folded name
    std::string Number;
    uint32_t LastCall = 0;
    std::wstring Memo;
    wchar_t First = 0; // the name's first character in lower case
};

// The sort's prepared keys (the sort runs on the main thread, one at a
// time).
std::unordered_map<int, ROWKEY>* gKeys = nullptr;

wchar_t FoldUmlaut(wchar_t c)
{
    static wchar_t const from[] = L"\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df";
    static wchar_t const to[] = L"AOUaous";
    for (int i = 0; i < 7; ++i)
        if (c == from[i])
            return to[i];
    return c;
}

std::wstring NameKey(wchar_t group, wchar_t const* name)
{
    WSTRING const stripped = phonetext::StripMarks(name, 65);
    std::wstring key(1, group);
    for (wchar_t const* p = stripped.Buf(); *p; ++p)
        key.push_back(PHONEBOOKTABLE::FoldChar(*p));
    for (wchar_t& c : key)
        c = FoldUmlaut(c);
    return key;
}

// The key of an entry's row (the statistics aside).
void EntryKey(ROWKEY& key, _PHONEBOOK_300 const* e)
{
    key.Name = NameKey(e->first ? L'2' : L'3', e->name);
    key.Number.assign(e->number, strnlen(e->number, sizeof e->number));
    key.Memo.assign(e->memo, wcsnlen(e->memo, 128));
    WSTRING const stripped = phonetext::StripMarks(e->name, 65);
    key.First = PHONEBOOKTABLE::FoldChar(stripped.Buf()[0]);
}

// The keys of every row of the list, taken under one lock, so that the
// comparisons neither copy records nor read statistics (read once, when
// the sort is by last call).
void PrepareKeys(LISTVIEW& list, PHONEBOOKTABLE& table, PHONEBOOK& book, bool stats,
                 std::unordered_map<int, ROWKEY>& keys)
{
    keys.clear();
    int const rows = list.GetNumRecords();
    keys.reserve(static_cast<size_t>(rows));
    int capacity = 0;
    _PHONEBOOK_300** slots = table.LockTable(&capacity);
    std::unordered_map<int, _PHONEBOOK_300 const*> bySlot;
    if (slots) {
        bySlot.reserve(static_cast<size_t>(rows));
        for (int i = 0; i < capacity - 1; ++i)
            if (slots[i])
                bySlot.emplace(slots[i]->handle, slots[i]);
    }
    for (int i = 0; i < rows; ++i) {
        int const handle = list.GetRecordHandleFromIndex(i);
        int const image = list.GetRecordImage(handle);
        ROWKEY& key = keys[handle];
        if (image == PHONEIMG_FOLDER || image == PHONEIMG_PARENT) {
            WSTRING const name = list.GetRecordTextWide(handle, 0);
            key.Name = NameKey(image == PHONEIMG_PARENT ? L'0' : L'1', name.Buf());
            continue;
        }
        auto const found = bySlot.find(handle);
        if (found == bySlot.end())
            continue;
        EntryKey(key, found->second);
    }
    if (slots)
        table.UnlockTable(slots);
    if (stats) {
        std::unordered_map<int, PHONESTATS> const all = book.ReadAllStats();
        for (auto& [handle, key] : keys)
            if (auto const found = all.find(handle); found != all.end())
                key.LastCall = found->second.lastcall;
    }
}

} // namespace

struct PHONEBOOKDIALOG::ROWKEYS {
    uint32_t Pass = 0;
    int Column = 0;
    int Descending = 0;
    std::unordered_map<int, ROWKEY> Keys;
};

int PHONEBOOKDIALOG::GetRecordImageIdx(_PHONEBOOK_300 const* entry)
{
    if (entry->calldue > 0) {
        PHONESTATS stats{};
        Book.ReadStats(entry->handle, &stats);
        if (stats.lastcall) {
            long const days = static_cast<long>(Book.Now() / 86400) - static_cast<long>(stats.lastcall / 86400);
            if (days >= entry->calldue)
                return PHONEIMG_DUE;
        }
    }
    if (entry->icon == 0)
        return entry->first ? PHONEIMG_FIRST : PHONEIMG_ENTRY;
    if (entry->icon == -10)
        return PHONEIMG_ENTRY;
    return entry->icon + 9;
}

namespace {

// The row text from the entry text: the data columns 0 to 3 (fields 1 to 4
// after the image); hidden columns are empty.
std::wstring RowText(std::wstring const& entryText, bool const shown[4], int* image)
{
    std::vector<std::wstring> fields;
    size_t at = 0;
    for (;;) {
        size_t const tab = entryText.find(L'\t', at);
        fields.push_back(entryText.substr(at, tab == std::wstring::npos ? std::wstring::npos : tab - at));
        if (tab == std::wstring::npos)
            break;
        at = tab + 1;
    }
    if (image)
        *image = static_cast<int>(wcstol(fields[0].c_str(), nullptr, 10));
    std::wstring row;
    for (int pos = 0; pos < 4; ++pos) {
        if (pos)
            row.push_back(L'\t');
        if (shown[pos] && static_cast<size_t>(pos + 1) < fields.size())
            row += fields[static_cast<size_t>(pos + 1)];
    }
    return row;
}

// Sets the cells of a row from the tab-separated text, from column first on.
void SetCells(LISTVIEW& list, int handle, std::wstring const& row, int first)
{
    size_t at = 0;
    for (int pos = 0; pos < 4; ++pos) {
        size_t const tab = row.find(L'\t', at);
        std::wstring const cell = row.substr(at, tab == std::wstring::npos ? std::wstring::npos : tab - at);
        if (pos >= first && (pos == 0 || !cell.empty() || first == 0))
            list.UpdateRecordWide(handle, pos, cell.c_str());
        at = tab == std::wstring::npos ? row.size() : tab + 1;
    }
}

} // namespace

int PHONEBOOKDIALOG::AddItemToListview(_PHONEBOOK_300 const* entry)
{
    if (!entry->name[0] || entry->section != CurSection || entry->folder != CurFolder)
        return 0;
    bool const shown[4] = {true, Opt.ShowTarget != 0, Opt.ShowLastCall != 0, Opt.ShowComment != 0};
    int image = 0;
    std::wstring const row = RowText(EntryAsColumns(entry), shown, &image);
    // The list takes the cells of a text up to the first empty one: the
    // others are set one by one.
    std::wstring const name = row.substr(0, row.find(L'\t'));
    if (!ListView->InsertRecordWide(entry->handle, image, name.c_str()))
        return 0;
    SetCells(*ListView, entry->handle, row, 1);
    return 1;
}

int PHONEBOOKDIALOG::AddFolderToListview(PHONEFOLDER const* folder)
{
    if (folder->section != CurSection || folder->parent != CurFolder)
        return 0;
    WSTRING text(folder->name, 1252);
    text.Append(L"\t\t\t");
    return ListView->InsertRecordWide(folder->handle, PHONEIMG_FOLDER, text.Buf()) ? 1 : 0;
}

void PHONEBOOKDIALOG::RefreshRecord(_PHONEBOOK_300 const* entry)
{
    if (ListView->GetRecordIndexFromHandle(entry->handle, 0) < 0)
        return;
    bool const shown[4] = {true, Opt.ShowTarget != 0, Opt.ShowLastCall != 0, Opt.ShowComment != 0};
    int image = 0;
    std::wstring const row = RowText(EntryAsColumns(entry), shown, &image);
    ListView->UpdateRecordImage(entry->handle, image);
    SetCells(*ListView, entry->handle, row, 0);
}

int PHONEBOOKDIALOG::FillItemsIntoListview()
{
    InitColumns();
    ListView->DeleteAllRecords();
    // The rows go in by the list's own text order; the sort at the end
    // orders them with keys taken once (a comparison per insert would copy
    // records).
    ListView->SetSortCallback(nullptr, nullptr);
    int firstRow = 0;
    int capacity = 0;
    _PHONEBOOK_300** slots = Table.LockTable(&capacity);
    if (slots) {
        for (int i = 0; i < capacity - 1; ++i)
            if (slots[i] && AddItemToListview(slots[i]) && !firstRow)
                firstRow = slots[i]->handle;
        PHONESTRUCTURE const* s = Table.GetStructurePtr(slots);
        for (int i = 0; i < std::min<int>(s->numfolders, PHONE_MAXFOLDERS); ++i)
            if (AddFolderToListview(&s->folders[i]) && !firstRow)
                firstRow = -s->folders[i].handle;
        if (CurFolder != 0)
            ListView->InsertRecordWide(PHONE_PARENTROW, PHONEIMG_PARENT, L"..\t\t\t");
        Table.UnlockTable(slots);
    }
    PHONEQUEUE* queue = Session ? &Session->DialQueue : nullptr;
    if (queue && queue->GetCount() > 0) {
        ListView->DeselectAllRecords();
        for (int h = queue->GetFirst(); h > 0; h = queue->GetNext(h))
            if (ListView->GetRecordIndexFromHandle(h, 0) >= 0)
                ListView->SelectRecord(h, 1);
        // A dial run in progress works through this queue: it stays.
        if (!IsDialling())
            queue->Clear();
    } else if (ListView->GetNumRecords() > 0) {
        ListView->DeselectAllRecords();
        if (firstRow > 0)
            ListView->SelectRecord(firstRow, 4);
    }
    SortRecords();
    ListView->SetSortCallback(&PHONEBOOKDIALOG::ListviewSortCallback, this);
    return 0;
}

void PHONEBOOKDIALOG::GetSelectedRecordHandles(int* handles, int* count, int max)
{
    int n = 0;
    int const selected = ListView->CountSelectedRecords();
    // GetSelectedRecord counts from the last: walk it backwards for the
    // order of the rows.
    for (int i = selected - 1, walked = 0; i >= 0 && walked < max - 1; --i, ++walked) {
        int const handle = ListView->GetSelectedRecord(i);
        if (handle <= 0 || ListView->GetRecordImage(handle) == PHONEIMG_EDITING)
            continue;
        if (handles)
            handles[n] = handle;
        ++n;
    }
    if (handles)
        handles[n] = -1;
    if (count)
        *count = n;
}

int PHONEBOOKDIALOG::SortRecords()
{
    // After the first sort the list holds the order (a click on a column
    // head changes it there).
    if (SortApplied)
        ListView->GetSortStyle(&SortField, &SortOrder);
    SortApplied = true;
    std::unordered_map<int, ROWKEY> keys;
    PrepareKeys(*ListView, Table, Book, SortField == 2, keys);
    gKeys = &keys;
    ListView->SortRecords(SortOrder, SortField, &PHONEBOOKDIALOG::ListviewSortCallback, this);
    // The order shown, for type-ahead (asking the list row by row costs a
    // walk of the list per row).
    Shown.clear();
    Shown.reserve(keys.size());
    for (auto const& [handle, key] : keys)
        Shown.push_back(SHOWNROW{handle, key.First, key.Name.empty() ? L'3' : key.Name[0]});
    std::sort(Shown.begin(), Shown.end(), [&](SHOWNROW const& a, SHOWNROW const& b) {
        int const r = ListviewSort(a.Handle, b.Handle);
        return SortOrder ? r > 0 : r < 0;
    });
    ShownColumn = SortField;
    ShownOrder = SortOrder;
    gKeys = nullptr;
    return 0;
}

void PHONEBOOKDIALOG::SortBy(int column, int descending)
{
    SortField = column;
    SortOrder = descending;
    SortApplied = false;
    SortRecords();
}

int PHONEBOOKDIALOG::ListviewSortCallback(int handle1, int handle2, void* context)
{
    return static_cast<PHONEBOOKDIALOG*>(context)->ListviewSort(handle1, handle2);
}

int PHONEBOOKDIALOG::ListviewSort(int handle1, int handle2)
{
    int column = SortField;
    std::unordered_map<int, ROWKEY> const* keys = gKeys;
    if (!keys) {
        // A sort the list started itself (a click on a column head, a row
        // placed): the keys of all rows are taken at the first comparison
        // of each run of the list and kept for that run.
        if (!PassKeys)
            PassKeys = std::make_shared<ROWKEYS>();
        ROWKEYS& run = *PassKeys;
        if (run.Keys.empty() || run.Pass != ListView->SortPass()) {
            run.Pass = ListView->SortPass();
            ListView->GetSortStyle(&run.Column, &run.Descending);
            PrepareKeys(*ListView, Table, Book, run.Column == 2, run.Keys);
        }
        column = run.Column;
        keys = &run.Keys;
    }
    ROWKEY const none;
    auto ia = keys->find(handle1);
    auto ib = keys->find(handle2);
    ROWKEY const* ka = ia != keys->end() ? &ia->second : &none;
    ROWKEY const* kb = ib != keys->end() ? &ib->second : &none;
    int result = 0;
    switch (column) {
    case 1:
        result = stricmp(ka->Number.c_str(), kb->Number.c_str());
        break;
    case 2:
        result = ka->LastCall < kb->LastCall ? -1 : ka->LastCall > kb->LastCall ? 1 : 0;
        break;
    case 3:
        result = ka->Memo.compare(kb->Memo);
        break;
    default:
        break;
    }
    if (result == 0)
        result = ka->Name.compare(kb->Name);
    // The list turns the result round for a descending sort.
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}
