/*
 * Binds dialog controls to program values, one item per control. Each item points at a narrow or
 * wide string, or at a caller's variable or buffer that it mirrors in a string of its own. It
 * moves that value between the string and a field, check box, radio button, spin field, list or
 * push button. DataToDialog builds a fresh control wrapper and shows the value. DialogToData reads
 * the control back, rebuilding the wrapper if none is live, and writes the string and then any
 * bound variable. Numbers travel as decimal text, and lists store indices, texts or "|"-joined
 * record values.
 */
#include "velmot/gui/datadialogitems.h"

#include "velmot/core/logit.h"
#include "velmot/gui/listbox.h"

#include "platform/controls/controls.h"
#include "platform/events/views.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// A field shows a value's "\r\n" as "\r".
STRING ToField(STRING const& value)
{
    // Example: "a\r\nb" is shown as "a\rb"; a lone "\n" is left as it is, since only the pair is
    // replaced.
    STRING shown(value.Buf());
    shown.Replace("\r\n", "\r");
    return shown;
}

// Wide twin of the narrow ToField, with the same mapping.
WSTRING ToField(WSTRING const& value)
{
    WSTRING shown(value.Buf());
    shown.Replace(L"\r\n", L"\r");
    return shown;
}

// A field's line ends become "\r\n". A multi-line field of the platform
// hands its lines back with "\n", a single-line one keeps what it was
// given; both come back as the value had them.
template <typename CHAR, typename OUT>
void AppendWithLineEnds(CHAR const* text, OUT& out)
{
    // Walks to the terminator, and each "\r", "\n" or "\r\n" becomes one "\r\n". Example:
    // "a\rb\nc\r\nd" gives "a\r\nb\r\nc\r\nd", and a trailing lone "\r" gives a trailing "\r\n".
    for (CHAR const* p = text; *p; ++p) {
        if (*p == CHAR('\r')) {
            out.Append(CHAR('\r'));
            out.Append(CHAR('\n'));
            // Skipping the "\n" of a pair keeps "\r\n" from turning into two line ends.
            if (p[1] == CHAR('\n'))
                ++p;
        } else if (*p == CHAR('\n')) {
            out.Append(CHAR('\r'));
            out.Append(CHAR('\n'));
        } else {
            out.Append(*p);
        }
    }
}

STRING FromField(STRING const& text)
{
    STRING value("");
    AppendWithLineEnds(text.Buf(), value);
    return value;
}

WSTRING FromField(WSTRING const& text)
{
    WSTRING value(L"");
    AppendWithLineEnds(text.Buf(), value);
    return value;
}

// Text of a narrow buffer of `size` bytes that may lack its terminator.
STRING BufferText(char const* buffer, int size)
{
    // A null buffer, or a size of zero or less, gives an empty text.
    if (!buffer || size <= 0)
        return STRING("");
    STRING text("");
    // strnlen stops at the first zero or after size bytes. With size 4, "ab\0x" gives "ab", and
    // "abcd" with no terminator gives all four bytes.
    text.Append(buffer, static_cast<int32_t>(strnlen(buffer, static_cast<size_t>(size))));
    return text;
}

WSTRING BufferText(wchar_t const* buffer, int count)
{
    if (!buffer || count <= 0)
        return WSTRING(L"");
    // Counts in characters rather than bytes, with the same limits as the narrow version.
    return WSTRING(buffer, static_cast<int32_t>(wcsnlen(buffer, static_cast<size_t>(count))));
}

// Clears the buffer and copies at most size - 1 bytes (characters) and a
// terminator.
void StoreText(char* buffer, int size, STRING const& text)
{
    if (!buffer || size <= 0)
        return;
    // Zeroing the whole buffer first leaves a terminator after any copy, because the copy never
    // reaches the last slot.
    std::memset(buffer, 0, static_cast<size_t>(size));
    // Example: size 4 and text "hello" copy "hel". Size 1 copies nothing and leaves only the
    // terminator.
    size_t const n = std::min(static_cast<size_t>(text.StrLen), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.Buf(), n);
}

void StoreText(wchar_t* buffer, int count, WSTRING const& text)
{
    if (!buffer || count <= 0)
        return;
    std::wmemset(buffer, 0, static_cast<size_t>(count));
    // Same rule in characters: a count of 4 holds three characters and the terminator.
    size_t const n = std::min(static_cast<size_t>(text.Length()), static_cast<size_t>(count - 1));
    std::wmemcpy(buffer, text.Buf(), n);
}

// Choices given as a null-terminated array or one text split at "|".
void CopyChoices(STRINGARRAY& into, char const* const* list)
{
    // Stops at the first null entry, and a null list adds nothing. Each entry is taken in the
    // default code page.
    for (; list && *list; ++list)
        into.AppendItem(STRING(*list, UNICODE_CPDEFAULT));
}

void CopyChoices(STRINGARRAY& into, char const* text)
{
    // An empty text is no choice at all (not one empty one).
    if (!text || !*text)
        return;
    STRING const all(text, UNICODE_CPDEFAULT);
    // Each "|"-separated token, in order, becomes one choice.
    int const n = all.NumTokens("|");
    for (int i = 0; i < n; ++i)
        into.AppendItem(all.Token(i, "|", STRING::TOKEN_EMPTYNOTUNSET));
}

void CopyChoices(WSTRINGARRAY& into, wchar_t const* const* list)
{
    for (; list && *list; ++list)
        into.AppendItem(WSTRING(*list));
}

void CopyChoices(WSTRINGARRAY& into, wchar_t const* text)
{
    WSTRING item(L"");
    // Splits by hand, with each "|" and the terminator closing one choice. So "a||b" gives "a", ""
    // and "b", and a text ending in "|" gets an empty last choice.
    for (wchar_t const* p = text ? text : L""; ; ++p) {
        if (*p == L'|' || *p == 0) {
            into.AppendItem(item);
            item = L"";
            if (*p == 0)
                break;
        } else {
            item.Append(*p);
        }
    }
    // The loop always appends at least one item. For an empty text that lone empty item is removed
    // again, so an empty text gives no choices.
    if (text && !*text)
        into.DeleteAllItems();
}

// Reports a failed check with the text it is known by and the control's id.
#define DDREPORT(text, info) AssertMsg(0, text, __FILE__, __LINE__, (info), false)

STRING Decimal(int n)
{
    return STRING(n);
}

STRING Unsigned(int n)
{
    // Shows the bits of n as an unsigned number. With a 32-bit int, -1 becomes "4294967295", so a
    // set top bit does not read as negative.
    return STRING(static_cast<unsigned int>(n));
}

} // namespace

// ---------------------------------------------------------------------------
// DATADIALOGITEM

DATADIALOGITEM::DATADIALOGITEM(CONTROLID id, STRING& value) : IdCtrl(id), pValue(&value) {}

// Binds only the wide string; this constructor does not set the narrow pointer.
DATADIALOGITEM::DATADIALOGITEM(CONTROLID id, WSTRING& value) : IdCtrl(id), pWideValue(&value) {}

// Binds a caller's variable or buffer. Both string pointers aim at the item's own strings, which
// derived constructors fill from the variable. DialogToData later writes back through pData, with
// pDataLength as its size in bytes or characters.
DATADIALOGITEM::DATADIALOGITEM(CONTROLID id, void* variable, int size)
    : IdCtrl(id), pValue(&InternalValue), pWideValue(&InternalWideValue), pData(variable), pDataLength(size)
{
}

DATADIALOGITEM::~DATADIALOGITEM() = default;

int DATADIALOGITEM::ValueNumber() const
{
    // Parses the narrow value with atoi, so text that does not begin with a number gives 0, as
    // does an item without a narrow string.
    return pValue ? std::atoi(pValue->Buf()) : 0;
}

void DATADIALOGITEM::StoreNumber(int n) const
{
    if (!pData)
        return;
    // The bound size picks the width: 4 stores n as it is, 8 stores its 32 bits zero-extended (n =
    // -1 gives 4294967295), and 1 keeps the low byte. Any other size stores nothing.
    switch (pDataLength) {
    case 4: {
        int32_t const v = n;
        std::memcpy(pData, &v, sizeof v);
        break;
    }
    case 8: {
        uint64_t const v = static_cast<uint32_t>(n);
        std::memcpy(pData, &v, sizeof v);
        break;
    }
    case 1:
        *static_cast<signed char*>(pData) = static_cast<signed char>(n);
        break;
    default:
        break;
    }
}

bool DATADIALOGITEM::CheckNumberSize() const
{
    // Sizes 4 and 8 pass, as does an item with no variable. Other sizes are reported and give
    // false, which some callers use to skip StoreNumber.
    if (!pData || pDataLength == 4 || pDataLength == 8)
        return true;
    DDREPORT("this->pDataLength==4", IdCtrl.AsString().Buf());
    return false;
}

// ---------------------------------------------------------------------------
// PUSHDATADIALOGITEM

PUSHDATADIALOGITEM::PUSHDATADIALOGITEM(CONTROLID id, STRING& value, DATADIALOGPUSHFUNCTION function,
                                       void* context, CONTROLID linked)
    : DATADIALOGITEM(id, value), PushFunction(function), Context(context), Linked(linked)
{
}

PUSHDATADIALOGITEM::~PUSHDATADIALOGITEM()
{
    // PushEvent acts only while Magic equals MAGIC, and this clears it.
    Magic = 0;
}

void PUSHDATADIALOGITEM::DataToDialog(CONTROLPARENT parent)
{
    // Keeps the parent for PushEvent and starts a working copy. Pushes change only this copy until
    // DialogToData stores it, so a dialog dismissed without saving leaves the bound string
    // unchanged.
    Parent = parent;
    Working = pValue ? *pValue : STRING("");
}

void PUSHDATADIALOGITEM::DialogToData(CONTROLPARENT)
{
    if (pValue)
        *pValue = Working;
}

void PUSHDATADIALOGITEM::PushEvent()
{
    if (Magic != MAGIC) {
        DDREPORT("this->Magic==0x50555348", IdCtrl.AsString().Buf());
        return;
    }
    // The function gets the context, the linked id, the parent kept by DataToDialog, and the
    // working copy it may change.
    if (PushFunction)
        PushFunction(Context, Linked, Parent, &Working);
}

// ---------------------------------------------------------------------------
// ENTRYDATADIALOGITEM

ENTRYDATADIALOGITEM::ENTRYDATADIALOGITEM(CONTROLID id, STRING& value, int maxLength)
    : DATADIALOGITEM(id, value), MaxLength(maxLength)
{
}

ENTRYDATADIALOGITEM::ENTRYDATADIALOGITEM(CONTROLID id, WSTRING& value, int maxLength)
    : DATADIALOGITEM(id, value), MaxLength(maxLength), Wide(true)
{
}

// The field takes no more than the buffer keeps: size - 1 characters and
// the terminator.
ENTRYDATADIALOGITEM::ENTRYDATADIALOGITEM(CONTROLID id, char* buffer, int size)
    : DATADIALOGITEM(id, buffer, size), MaxLength(size > 1 ? size - 1 : 1)
{
    // The buffer's text, up to its first zero and at most size characters, is the starting value.
    InternalValue = BufferText(buffer, size);
}

ENTRYDATADIALOGITEM::ENTRYDATADIALOGITEM(CONTROLID id, wchar_t* buffer, int size)
    : DATADIALOGITEM(id, buffer, size), MaxLength(size > 1 ? size - 1 : 1), Wide(true)
{
    InternalWideValue = BufferText(buffer, size);
}

ENTRYDATADIALOGITEM::~ENTRYDATADIALOGITEM() = default;

void ENTRYDATADIALOGITEM::DataToDialog(CONTROLPARENT parent)
{
    // A new wrapper on each call, so a dialog shown again binds to the control it has now.
    pEntry = std::make_unique<ENTRYFIELD>(parent, IdCtrl);
    if (!pEntry->IsValid()) {
        DDREPORT("this->pEntry->IsValid()", IdCtrl.AsString().Buf());
        return;
    }
    pEntry->SetTextLength(MaxLength);
    if (Wide)
        pEntry->SetTextWide(ToField(*pWideValue).Buf());
    else
        pEntry->SetText(ToField(*pValue).Buf());
    pEntry->SimulateHit(0);
    pEntry->SetSelection(0, -1);
}

void ENTRYDATADIALOGITEM::DialogToData(CONTROLPARENT parent)
{
    // Works even without an earlier DataToDialog: a missing or invalid wrapper is rebuilt from the
    // parent and id.
    if (!pEntry || !pEntry->IsValid())
        pEntry = std::make_unique<ENTRYFIELD>(parent, IdCtrl);
    if (!pEntry->IsValid()) {
        DDREPORT("this->pEntry->IsValid()", IdCtrl.AsString().Buf());
        return;
    }
    // FromField restores "\r\n" line ends. A bound buffer then gets the text cut to fit, so the
    // string can hold more than the buffer.
    if (Wide) {
        *pWideValue = FromField(pEntry->GetTextWide());
        if (pData)
            StoreText(static_cast<wchar_t*>(pData), pDataLength, *pWideValue);
    } else {
        *pValue = FromField(pEntry->GetText());
        if (pData)
            StoreText(static_cast<char*>(pData), pDataLength, *pValue);
    }
}

// ---------------------------------------------------------------------------
// CHECKDATADIALOGITEM

CHECKDATADIALOGITEM::CHECKDATADIALOGITEM(CONTROLID id, STRING& value, int bit) : DATADIALOGITEM(id, value), Bit(bit)
{
}

CHECKDATADIALOGITEM::CHECKDATADIALOGITEM(CONTROLID id, signed char* variable)
    : DATADIALOGITEM(id, variable, 1), Bit(-1)
{
    // Bit -1 marks the one-byte form, in which the whole byte is the check state.
    InternalValue = Decimal(variable ? *variable : 0);
}

CHECKDATADIALOGITEM::CHECKDATADIALOGITEM(CONTROLID id, int* variable, int bit)
    : DATADIALOGITEM(id, variable, sizeof *variable), Bit(bit)
{
    InternalValue = Decimal(variable ? *variable : 0);
}

CHECKDATADIALOGITEM::CHECKDATADIALOGITEM(CONTROLID id, unsigned long* variable, int bit)
    : DATADIALOGITEM(id, variable, sizeof *variable), Bit(bit)
{
    // Only the low 32 bits are kept and shown unsigned, so a set bit 31 stays a positive number in
    // the text.
    InternalValue = Unsigned(variable ? static_cast<int>(static_cast<uint32_t>(*variable)) : 0);
}

CHECKDATADIALOGITEM::~CHECKDATADIALOGITEM() = default;

void CHECKDATADIALOGITEM::DataToDialog(CONTROLPARENT parent)
{
    pCheck = std::make_unique<CHECKBOX>(parent, IdCtrl);
    if (!pCheck->IsValid()) {
        DDREPORT("this->pCheck->IsValid()", IdCtrl.AsString().Buf());
        return;
    }
    // A Bit below 0 shows the value's low byte; otherwise the box shows bit Bit. Example: value 5
    // and Bit 2 give (5 >> 2) & 1 = 1, checked. A Bit of 32 or more never checks the box.
    auto const n = static_cast<uint32_t>(ValueNumber());
    if (Bit < 0)
        pCheck->SetControlValue(static_cast<signed char>(n & 0xFF));
    else
        pCheck->SetControlValue(Bit < 32 && (n >> Bit) & 1 ? 1 : 0);
}

void CHECKDATADIALOGITEM::DialogToData(CONTROLPARENT parent)
{
    if (!pCheck || !pCheck->IsValid())
        pCheck = std::make_unique<CHECKBOX>(parent, IdCtrl);
    if (!pCheck->IsValid()) {
        DDREPORT("this->pCheck->IsValid()", IdCtrl.AsString().Buf());
        return;
    }
    // Starts from the current value so the other bits survive. With value 5 and Bit 0, unchecking
    // gives 4 and checking leaves 5. A Bit below 0 replaces the whole value with the box's byte,
    // and a Bit of 32 or more leaves n unchanged.
    auto const s = static_cast<signed char>(pCheck->GetControlValue());
    auto n = static_cast<uint32_t>(ValueNumber());
    if (Bit < 0)
        n = static_cast<uint32_t>(static_cast<int>(s));
    else if (Bit < 32 && s != 0)
        n |= 1u << Bit;
    else if (Bit < 32)
        n &= ~(1u << Bit);
    *pValue = Unsigned(static_cast<int>(n));
    // Writes by the bound size; an item without a variable writes nothing here.
    StoreNumber(static_cast<int>(n));
}

// ---------------------------------------------------------------------------
// RADIODATADIALOGITEM

RADIODATADIALOGITEM::RADIODATADIALOGITEM(CONTROLID id, STRING& value, int constant)
    : DATADIALOGITEM(id, value), Constant(constant)
{
}

RADIODATADIALOGITEM::RADIODATADIALOGITEM(CONTROLID id, int* variable, int constant)
    : DATADIALOGITEM(id, variable, sizeof *variable), Constant(constant)
{
    InternalValue = Decimal(variable ? *variable : 0);
}

RADIODATADIALOGITEM::RADIODATADIALOGITEM(CONTROLID id, unsigned long* variable, int constant)
    : DATADIALOGITEM(id, variable, sizeof *variable), Constant(constant)
{
    InternalValue = Unsigned(variable ? static_cast<int>(static_cast<uint32_t>(*variable)) : 0);
}

RADIODATADIALOGITEM::~RADIODATADIALOGITEM() = default;

void RADIODATADIALOGITEM::DataToDialog(CONTROLPARENT parent)
{
    // A wrong size is only reported here, and the button is still set.
    CheckNumberSize();
    pRadio = std::make_unique<RADIOBUTTON>(parent, IdCtrl);
    if (!pRadio->IsValid()) {
        DDREPORT("this->pRadio->IsValid()", IdCtrl.AsString().Buf());
        return;
    }
    // The button is on when the value equals this button's constant.
    pRadio->SetControlValue(ValueNumber() == Constant ? 1 : 0);
}

void RADIODATADIALOGITEM::DialogToData(CONTROLPARENT parent)
{
    if (!pRadio || !pRadio->IsValid())
        pRadio = std::make_unique<RADIOBUTTON>(parent, IdCtrl);
    if (!pRadio->IsValid()) {
        DDREPORT("this->pRadio->IsValid()", IdCtrl.AsString().Buf());
        return;
    }
    // Only the button that is on writes. Every button of a group shares one value, and the off
    // ones must not overwrite it, whatever order the items run in.
    if ((pRadio->GetControlValue() & 0xFF) == 0)
        return;
    *pValue = Decimal(Constant);
    if (CheckNumberSize())
        StoreNumber(Constant);
}

// ---------------------------------------------------------------------------
// SPINDATADIALOGITEM

SPINDATADIALOGITEM::SPINDATADIALOGITEM(CONTROLID id, STRING& value, int minimum, int maximum)
    : DATADIALOGITEM(id, value), Minimum(minimum), Maximum(maximum)
{
}

SPINDATADIALOGITEM::SPINDATADIALOGITEM(CONTROLID id, int* variable, int minimum, int maximum)
    : DATADIALOGITEM(id, variable, sizeof *variable), Minimum(minimum), Maximum(maximum)
{
    InternalValue = Decimal(variable ? *variable : 0);
}

SPINDATADIALOGITEM::~SPINDATADIALOGITEM()
{
    // The arrows go before the field they lean on.
    pSpin.reset();
}

CONTROLID SPINDATADIALOGITEM::GetIdSpin(CONTROLID field)
{
    // The arrows get an id of their own, built from the field's id number; DoDisable uses the same
    // call to find them.
    return CONTROLID{plat::FourCC("SPIN"), field.id};
}

int SPINDATADIALOGITEM::Clamped(int n) const
{
    // The bounds may come in either order: Minimum 10 and Maximum 0 still clamp 15 to 10 and -3 to
    // 0.
    return std::clamp(n, std::min(Minimum, Maximum), std::max(Minimum, Maximum));
}

void SPINDATADIALOGITEM::DataToDialog(CONTROLPARENT parent)
{
    CheckNumberSize();
    pEntry = std::make_unique<ENTRYFIELD>(parent, IdCtrl);
    if (!pEntry->IsValid()) {
        DDREPORT("pEntry->IsValid()", IdCtrl.AsString().Buf());
        return;
    }
    // The arrows are made once and kept across showings, while the field wrapper is rebuilt on
    // each call.
    if (!pSpin) {
        CONTROLID const idspin = GetIdSpin(IdCtrl);
        // A control already there under the arrows' id would be found in
        // their place: the field then works without arrows.
        if (CONTROL(parent, idspin).IsValid())
            DDREPORT("!CONTROL(parent, idspin).IsValid()", IdCtrl.AsString().Buf());
        else
            pSpin = std::make_unique<SPINBUTTON>(parent, idspin, IdCtrl);
    }
    // The field's rules hold while a wrapper that set them lives: set again
    // on the fresh one.
    if (Minimum >= 0 && Maximum >= 0)
        pEntry->SetNumbersOnly(true);
    // With arrows, the range and the value go to them. Without arrows, the field shows the value
    // clamped to the range.
    if (pSpin && pSpin->IsValid()) {
        pSpin->SetMinMax(Minimum, Maximum);
        pSpin->SetValue(ValueNumber());
    } else {
        pEntry->SetText(Decimal(Clamped(ValueNumber())).Buf());
    }
}

void SPINDATADIALOGITEM::DialogToData(CONTROLPARENT parent)
{
    if (!pEntry || !pEntry->IsValid())
        pEntry = std::make_unique<ENTRYFIELD>(parent, IdCtrl);
    if (!pEntry->IsValid()) {
        DDREPORT("pEntry->IsValid()", IdCtrl.AsString().Buf());
        return;
    }
    // The arrows hold the value when present. Otherwise the field text is parsed with atoi, so
    // text that is not a number gives 0 before clamping.
    int const n = pSpin && pSpin->IsValid() ? pSpin->GetValue() : Clamped(std::atoi(pEntry->GetText().Buf()));
    *pValue = Decimal(n);
    if (CheckNumberSize())
        StoreNumber(n);
}

// ---------------------------------------------------------------------------
// LISTBASEDATADIALOGITEM

LISTBASEDATADIALOGITEM::~LISTBASEDATADIALOGITEM() = default;

// Picks a list wrapper from the control's kind and keeps it in pList. Returns false, with pList
// cleared, when the kind is not one of the listed ones or the wrapper is not valid.
bool LISTBASEDATADIALOGITEM::MakeListbox(CONTROLPARENT parent)
{
    CONTROL const control(parent, IdCtrl);
    // The list box made in a placard's place stays bound: it owns the list.
    if (fMadeList && pList && pList->IsValid() && control.GetControlRef() == pList->GetControlRef())
        return true;
    pList.reset();
    fMadeList = false;
    // A missing control counts as kind 0 and so falls through to the failure report.
    FOURCHARCODE const kind = control.IsValid() ? control.GetKind() : 0;
    if (kind == CONTROLKIND_POPUP || kind == CONTROLKIND_POPUPGROUP) {
        pList = std::make_unique<POPUPBOX>(parent, IdCtrl);
    } else if (kind == CONTROLKIND_COMBOBOX) {
        pList = std::make_unique<COMBOBOX>(parent, IdCtrl);
    } else if (kind == CONTROLKIND_DATABROWSER) {
        pList = std::make_unique<LISTBOX>(parent, IdCtrl);
    } else if (kind == CONTROLKIND_PLACARD) {
        // Replaces the placard with a list box that takes its rectangle and the style from
        // PlacardListStyle. fMadeList marks the list as made here, so a later call reuses it
        // instead of looking for the destroyed placard.
        RECT const r = control.GetRect();
        // The list stands where the placard stood among its siblings: the
        // first control of a layout that begins with it (the one that gets
        // the keyboard when the dialog shows).
        plat::ViewRef const placard = control.GetControlRef();
        plat::ViewRef const holder = plat::GetSuperview(placard);
        std::vector<plat::ViewRef> const siblings = plat::GetSubviews(holder); // front to back
        auto const at = std::find(siblings.begin(), siblings.end(), placard);
        // inFront is the sibling just before the placard in front-to-back order. If the placard is
        // first or is not found, there is none and the list stays where it was made.
        plat::ViewRef const inFront = at != siblings.end() && at != siblings.begin() ? *(at - 1) : nullptr;
        CONTROL(placard).Destroy();
        pList = std::make_unique<LISTBOX>(parent, IdCtrl, PlacardListStyle(), r.left, r.top, r.right - r.left,
                                          r.bottom - r.top);
        // The list is moved next to that sibling only if it landed in the same holder.
        if (inFront && pList->IsValid() && plat::GetSuperview(pList->GetControlRef()) == holder)
            plat::SetViewZOrder(pList->GetControlRef(), false, inFront);
        fMadeList = true;
    }
    if (!pList || !pList->IsValid()) {
        DDREPORT("this->pList->IsValid()", IdCtrl.AsString().Buf());
        pList.reset();
        fMadeList = false;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// LISTDATADIALOGITEM

LISTDATADIALOGITEM::LISTDATADIALOGITEM(CONTROLID id, STRING& value) : LISTBASEDATADIALOGITEM(id, value), OwnChoices(8)
{
}

LISTDATADIALOGITEM::LISTDATADIALOGITEM(CONTROLID id, STRING& value, STRINGARRAY const& choices)
    : LISTBASEDATADIALOGITEM(id, value), OwnChoices(8), pChoices(&choices)
{
}

LISTDATADIALOGITEM::LISTDATADIALOGITEM(CONTROLID id, int* variable, char const* choices)
    : LISTBASEDATADIALOGITEM(id, variable, sizeof *variable), OwnChoices(8), pChoices(&OwnChoices)
{
    InternalValue = Decimal(variable ? *variable : 0);
    CopyChoices(OwnChoices, choices);
}

LISTDATADIALOGITEM::LISTDATADIALOGITEM(CONTROLID id, int* variable, char const* const* choices)
    : LISTBASEDATADIALOGITEM(id, variable, sizeof *variable), OwnChoices(8), pChoices(&OwnChoices)
{
    InternalValue = Decimal(variable ? *variable : 0);
    CopyChoices(OwnChoices, choices);
}

LISTDATADIALOGITEM::~LISTDATADIALOGITEM() = default;

void LISTDATADIALOGITEM::DataToDialog(CONTROLPARENT parent)
{
    CheckNumberSize();
    if (!MakeListbox(parent))
        return;
    // Given choices replace the list's items; without them, the items already in the control stay.
    if (pChoices) {
        pList->DeleteAllItems();
        for (int i = 0; i < pChoices->NumItems(); ++i)
            pList->AddItem((*pChoices)[i]->Buf());
    }
    // The value is the index to select: value 2 selects the third item.
    pList->SelectItem(ValueNumber(), 1);
}

void LISTDATADIALOGITEM::DialogToData(CONTROLPARENT parent)
{
    // Reuses the wrapper from DataToDialog when there is one.
    if (!pList && !MakeListbox(parent))
        return;
    // The first selected index becomes the value, which is -1 when nothing is selected.
    int const i = pList->GetSelectedItem(0);
    *pValue = Decimal(i);
    if (CheckNumberSize())
        StoreNumber(i);
}

// ---------------------------------------------------------------------------
// LISTSTRINGDATADIALOGITEM

LISTSTRINGDATADIALOGITEM::LISTSTRINGDATADIALOGITEM(CONTROLID id, STRING& value)
    : LISTBASEDATADIALOGITEM(id, value), OwnChoices(8)
{
}

LISTSTRINGDATADIALOGITEM::LISTSTRINGDATADIALOGITEM(CONTROLID id, STRING& value, STRINGARRAY const& choices)
    : LISTBASEDATADIALOGITEM(id, value), OwnChoices(8), pChoices(&choices)
{
}

LISTSTRINGDATADIALOGITEM::LISTSTRINGDATADIALOGITEM(CONTROLID id, char* buffer, int size, char const* const* choices)
    : LISTBASEDATADIALOGITEM(id, buffer, size), OwnChoices(8), pChoices(&OwnChoices)
{
    // The buffer's text is the choice to select at first, and the buffer is where DialogToData
    // writes back.
    InternalValue = BufferText(buffer, size);
    CopyChoices(OwnChoices, choices);
}

LISTSTRINGDATADIALOGITEM::LISTSTRINGDATADIALOGITEM(CONTROLID id, char* buffer, int size, char const* choices)
    : LISTBASEDATADIALOGITEM(id, buffer, size), OwnChoices(8), pChoices(&OwnChoices)
{
    InternalValue = BufferText(buffer, size);
    CopyChoices(OwnChoices, choices);
}

LISTSTRINGDATADIALOGITEM::~LISTSTRINGDATADIALOGITEM() = default;

void LISTSTRINGDATADIALOGITEM::DataToDialog(CONTROLPARENT parent)
{
    if (!MakeListbox(parent))
        return;
    if (!pChoices) {
        // Without choices, the value selects the item that FindString returns for it.
        pList->SelectItem(pList->FindString(pValue->Buf()), 1);
        return;
    }
    pList->DeleteAllItems();
    for (int i = 0; i < pChoices->NumItems(); ++i) {
        char const* const choice = (*pChoices)[i]->Buf();
        pList->AddItem(choice);
        // Case is ignored when each choice is compared with the value.
        if (STRING::STRICMP(choice, pValue->Buf()) == 0)
            pList->SelectItem(i, 1);
    }
}

void LISTSTRINGDATADIALOGITEM::DialogToData(CONTROLPARENT parent)
{
    if (!pList && !MakeListbox(parent))
        return;
    // With no selection, an empty text is stored and copied to any bound buffer.
    int const i = pList->GetSelectedItem(0);
    *pValue = i == -1 ? STRING("") : pList->GetItemText(i);
    if (pData)
        StoreText(static_cast<char*>(pData), pDataLength, *pValue);
}

// ---------------------------------------------------------------------------
// LISTWSTRINGDATADIALOGITEM

LISTWSTRINGDATADIALOGITEM::LISTWSTRINGDATADIALOGITEM(CONTROLID id, WSTRING& value)
    : LISTBASEDATADIALOGITEM(id, value), OwnChoices(8)
{
}

LISTWSTRINGDATADIALOGITEM::LISTWSTRINGDATADIALOGITEM(CONTROLID id, WSTRING& value, WSTRINGARRAY const& choices)
    : LISTBASEDATADIALOGITEM(id, value), OwnChoices(8), pChoices(&choices)
{
}

LISTWSTRINGDATADIALOGITEM::LISTWSTRINGDATADIALOGITEM(CONTROLID id, wchar_t* buffer, int count,
                                                     wchar_t const* const* choices)
    : LISTBASEDATADIALOGITEM(id, buffer, count), OwnChoices(8), pChoices(&OwnChoices)
{
    InternalWideValue = BufferText(buffer, count);
    CopyChoices(OwnChoices, choices);
}

LISTWSTRINGDATADIALOGITEM::LISTWSTRINGDATADIALOGITEM(CONTROLID id, wchar_t* buffer, int count, wchar_t const* choices)
    : LISTBASEDATADIALOGITEM(id, buffer, count), OwnChoices(8), pChoices(&OwnChoices)
{
    InternalWideValue = BufferText(buffer, count);
    CopyChoices(OwnChoices, choices);
}

LISTWSTRINGDATADIALOGITEM::~LISTWSTRINGDATADIALOGITEM() = default;

void LISTWSTRINGDATADIALOGITEM::DataToDialog(CONTROLPARENT parent)
{
    if (!MakeListbox(parent))
        return;
    if (!pChoices) {
        int const count = pList->GetItemCount();
        for (int i = 0; i < count; ++i) {
            // Without choices, the first item whose text equals the value is selected, and the
            // search stops there.
            if (WSTRING::WSTRCMP(pList->GetItemTextWide(i).Buf(), pWideValue->Buf()) == 0) {
                pList->SelectItem(i, 1);
                break;
            }
        }
        return;
    }
    pList->DeleteAllItems();
    for (int i = 0; i < pChoices->NumItems(); ++i) {
        wchar_t const* const choice = (*pChoices)[i]->Buf();
        pList->AddItemWide(choice);
        // With choices, each choice equal to the value is selected as it is added.
        if (WSTRING::WSTRCMP(choice, pWideValue->Buf()) == 0)
            pList->SelectItem(i, 1);
    }
}

void LISTWSTRINGDATADIALOGITEM::DialogToData(CONTROLPARENT parent)
{
    if (!pList && !MakeListbox(parent))
        return;
    int const i = pList->GetSelectedItem(0);
    *pWideValue = i == -1 ? WSTRING(L"") : pList->GetItemTextWide(i);
    if (pData)
        StoreText(static_cast<wchar_t*>(pData), pDataLength, *pWideValue);
}

// ---------------------------------------------------------------------------
// LISTSTRINGHASHDATADIALOGITEM

LISTSTRINGHASHDATADIALOGITEM::LISTSTRINGHASHDATADIALOGITEM(CONTROLID id, STRING& value, HASHLIST const& records,
                                                           char const* displayKey, char const* valueKey)
    : LISTSTRINGHASHDATADIALOGITEM(id, value, &records, displayKey, valueKey)
{
}

// Keys are taken in the default code page, and a null key stays unset. With no display key,
// DataToDialog stops after a report. With no value key, the shown texts are the values.
LISTSTRINGHASHDATADIALOGITEM::LISTSTRINGHASHDATADIALOGITEM(CONTROLID id, STRING& value, HASHLIST const* records,
                                                           char const* displayKey, char const* valueKey)
    : LISTBASEDATADIALOGITEM(id, value), pInitHash(records)
{
    if (displayKey)
        pInitHashKey = STRING(displayKey, UNICODE_CPDEFAULT);
    if (valueKey)
        ValueKey = STRING(valueKey, UNICODE_CPDEFAULT);
}

LISTSTRINGHASHDATADIALOGITEM::~LISTSTRINGHASHDATADIALOGITEM() = default;

int LISTSTRINGHASHDATADIALOGITEM::PlacardListStyle() const
{
    // A list made in a placard's place allows several choices, because the value can hold several.
    return LISTBOXSTYLE_MULTISELECT;
}

void LISTSTRINGHASHDATADIALOGITEM::DataToDialog(CONTROLPARENT parent)
{
    // Without records, the list is left as it is.
    if (!MakeListbox(parent) || !pInitHash)
        return;
    if (!pInitHashKey.IsSet()) {
        DDREPORT("this->pInitHashKey", IdCtrl.AsString().Buf());
        return;
    }
    // Records are matched by the value key, or by the display key when no value key is set.
    char const* const valueKey = ValueKey.IsSet() ? ValueKey.Buf() : pInitHashKey.Buf();
    // Filled anew each time: a second fill must not add the records again.
    pList->DeleteAllItems();
    STRING const& value = *pValue;
    // The value is a "|"-joined list, and a record is selected when its value equals one of the
    // tokens, ignoring case. Example: value "b|c" over records valued a, b and c selects the
    // second and third items.
    int const fields = value.NumTokens("|");
    for (int r = 0; r < pInitHash->NumItems(); ++r) {
        HASH const& record = *(*pInitHash)[r];
        // A record lacking a key shows, and matches by, an empty text.
        char const* const shown = record.CheckKey(pInitHashKey.Buf()) ? record[pInitHashKey.Buf()].Buf() : "";
        int const idx = pList->AddItem(shown);
        char const* const v = record.CheckKey(valueKey) ? record[valueKey].Buf() : "";
        for (int f = 0; f < fields; ++f) {
            if (STRING::STRICMP(v, value.Token(f, "|", STRING::TOKEN_EMPTYNOTUNSET).Buf()) == 0) {
                pList->SelectItem(idx, 1);
                break;
            }
        }
    }
}

void LISTSTRINGHASHDATADIALOGITEM::DialogToData(CONTROLPARENT parent)
{
    if (!pList && !MakeListbox(parent))
        return;
    // Without a value key, the shown texts are stored as they are; a failed check below falls back
    // to the same.
    bool lookUp = ValueKey.IsSet();
    if (lookUp && !pInitHash) {
        DDREPORT("this->pInitHash", IdCtrl.AsString().Buf());
        lookUp = false;
    }
    if (lookUp && !pInitHashKey.IsSet()) {
        DDREPORT("this->pInitHashKey", IdCtrl.AsString().Buf());
        lookUp = false;
    }
    // The chosen items in the order of the list, whatever order the list
    // reports its selection in.
    std::vector<int> chosen;
    // Asks for the k-th selection until the list answers -1.
    for (int k = 0;; ++k) {
        int const i = pList->GetSelectedItem(k);
        if (i == -1)
            break;
        chosen.push_back(i);
    }
    std::sort(chosen.begin(), chosen.end());
    STRING value("");
    for (int i : chosen) {
        STRING text = pList->GetItemText(i);
        if (lookUp) {
            // Maps the shown text back to its record through the display key, then stores that
            // record's value key in its place.
            int const idx = pInitHash->FindItem(pInitHashKey.Buf(), text.Buf(), true);
            if (idx < 0) {
                // A text no record shows has no value to store.
                DDREPORT("idx>-1", text.Buf());
                continue;
            }
            HASH const& record = *(*pInitHash)[idx];
            text = record.CheckKey(ValueKey.Buf()) ? record[ValueKey.Buf()] : STRING("");
        }
        value.Append(text.Buf());
        value.Append('|');
    }
    // Each value was followed by "|", and chopping the last one leaves "a|c" for chosen items
    // valued a and c, or "" when nothing was chosen.
    value.Chop('|');
    *pValue = value;
}

#undef DDREPORT
