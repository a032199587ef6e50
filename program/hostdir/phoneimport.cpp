// The import of foreign host lists through the converter library.
#include "program/hostdir/phoneimport.h"
#include "program/hostdir/phonerulesbox.h"

#include "program/hostdir/phonetext.h"
#include "program/session/session.h"

#include "velmot/core/hash.h"
#include "velmot/core/logit.h"
#include "velmot/core/osysfile.h"
#include "velmot/gui/wincontrols.h"
#include "velmot/gui/winentry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Sizes the buffer ImportMain hands the converter for its format list; ParseFormats reads at most
// one byte less (1023 characters), so a text with no terminator within that span is still bounded.
constexpr size_t kFormatListSize = 1024;
constexpr int kFileFieldSize = 1023;

// Joins a four-character kind and a number into a CONTROLID through OptsFourCC; the array bound of
// five makes the kind exactly four characters plus the terminator, and every control of both
// import dialogs is addressed this way.
CONTROLID ImportId(char const (&kind)[5], int n)
{
    return CONTROLID{OptsFourCC(kind), n};
}

// A wide name as a code page 1252 text for the list ("?" for what 1252
// lacks).
std::string ShownName(wchar_t const* name)
{
    std::string out;
    for (size_t i = 0; i < 65 && name[i]; ++i)
        out.push_back(name[i] > 0 && name[i] < 256 ? static_cast<char>(name[i]) : '?');
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// The format list

void PHONEIMPORT::ParseFormats(char const* text, std::vector<std::string>& names, std::vector<std::string>& masks)
{
    // Both lists are emptied first, so a null text leaves them empty and a second call does not
    // add to an earlier result; names[i] always pairs with masks[i].
    names.clear();
    masks.clear();
    if (!text)
        return;
    std::string const list(text, strnlen(text, kFormatListSize - 1));
    size_t start = 0;
    // The loop runs while start is at most the length, so an item after the last bar is still
    // read; it ends at the first item with no bar after it.
    while (start <= list.size()) {
        size_t const bar = list.find('|', start);
        std::string const item = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // Empty items, as in "a||b" or a trailing "|", add nothing, so both lists grow together
        // and one index serves both.
        if (!item.empty()) {
            size_t const semi = item.find(';');
            names.push_back(item.substr(0, semi));
            // The name is the text before the first semicolon and the mask everything after it; an
            // item without one gets "*.*". Example: "Host list;*.csv|Other" gives names {"Host
            // list", "Other"} and masks {"*.csv", "*.*"}.
            masks.push_back(semi == std::string::npos ? "*.*" : item.substr(semi + 1));
        }
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
}

bool PHONEIMPORT::NeedsFile(char const* mask)
{
    return mask && stricmp(mask, "N/A") != 0 && mask[0] != '<';
}

// ---------------------------------------------------------------------------
// The format dialog

PHONEIMPORTDIALOG::PHONEIMPORTDIALOG(PHONEBOOKHOST& host, WINDOW const& owner, char const* dialog, void*,
                                     char const* formats)
    : DATADIALOGBOX(dialog, owner, nullptr), Host(host)
{
    // The list is filled in FormatNames order, so the index the list stores in Index is an index
    // into FormatMasks too.
    PHONEIMPORT::ParseFormats(formats, FormatNames, FormatMasks);
    for (std::string const& name : FormatNames)
        Choices.AppendItem(STRING(name.c_str()));
    // The file field writes into FileName and the format list its chosen index, as text, into
    // Index; both keep their values between runs because ImportMain builds the dialog once,
    // outside its retry loop.
    AddItem(new ENTRYDATADIALOGITEM(ImportId("EDIT", 23), FileName, kFileFieldSize));
    AddItem(new LISTDATADIALOGITEM(ImportId("LIST", 2), Index, Choices));
}

PHONEIMPORTDIALOG::~PHONEIMPORTDIALOG() = default;

// Index holds the list's choice as text; atoi gives 0 for empty or non-numeric text, so before any
// choice the first format counts as chosen.
int PHONEIMPORTDIALOG::Format() const
{
    return atoi(Index.Buf());
}

int PHONEIMPORTDIALOG::Process(signed char noshow)
{
    // The first run shows the first format's mask; a run again shows what
    // the user chose before.
    ShownFormat = FormatMasks.empty() ? -1 : std::clamp(Format(), 0, static_cast<int>(FormatMasks.size()) - 1);
    // ShownFormat, clamped just above, names the mask the field was filled from, so FormatChosen
    // reacts only to a real change: a stored 7 with three masks gives 2, no masks give -1. The
    // mask is put in only when the field is empty, so a path from an earlier run survives.
    if (FileName.IsEmpty() && ShownFormat >= 0)
        FileName = FormatMasks[static_cast<size_t>(ShownFormat)].c_str();
    Save = 1;
    // The bound values reach the controls before CheckFile reads the field text back, so the
    // enabling of OK matches what is shown.
    ValuesToDialog();
    CheckFile();
    return DIALOG::Process(noshow != 0);
}

void PHONEIMPORTDIALOG::FormatChosen()
{
    // The list item is found by type among the dialog's items, the last such item winning; without
    // one, or with no selection, the chosen index is -1.
    BASELIST* list = nullptr;
    for (int i = 0; i < GetItemCount(); ++i)
        if (auto* item = dynamic_cast<LISTDATADIALOGITEM*>(GetItem(i)))
            list = item->pList.get();
    int const chosen = list ? list->GetSelectedItem(0) : -1;
    // Choosing the format already shown leaves a typed path alone; only a different choice
    // overwrites it.
    if (chosen == ShownFormat)
        return;
    ShownFormat = chosen;
    // An index outside the masks gives an empty mask, which NeedsFile treats as needing a file, so
    // OK stays off until a path is entered.
    std::string const mask =
        chosen >= 0 && static_cast<size_t>(chosen) < FormatMasks.size() ? FormatMasks[static_cast<size_t>(chosen)] : "";
    ENTRYFIELD(GetControlParent(), ImportId("EDIT", 23)).SetText(mask.c_str());
    CheckFile();
}

// OK is enabled when the format reads no file, or when the field holds a path that exists (access
// with F_OK); a mask such as "*.csv" is normally no existing file, so OK waits until a real file
// is chosen or typed.
void PHONEIMPORTDIALOG::CheckFile()
{
    CONTROLPARENT const p = GetControlParent();
    STRING const text = CONTROL(p, ImportId("EDIT", 23)).GetText();
    bool const needed = PHONEIMPORT::NeedsFile(text.Buf());
    CONTROL(p, ImportId("EDIT", 23)).Enable(needed);
    CONTROL(p, ImportId("PUSH", 9)).Enable(needed);
    CONTROL(p, ImportId("OKAY", 0)).Enable(!needed || (text.NotEmpty() && access(text.Buf(), F_OK) == 0));
}

bool PHONEIMPORTDIALOG::OnControlEvent(int event, CONTROL const& control, void* data)
{
    // The base handling runs first and its answer is returned; the reactions below only add to it.
    bool const handled = DATADIALOG::OnControlEvent(event, control, data);
    CONTROLID const id = control.GetId();
    // Only these two event codes are acted on: from the format list the field takes the new mask,
    // and from the file field the enabling is checked again.
    if (event == 769 && id == ImportId("LIST", 2))
        FormatChosen();
    else if (event == 513 && id == ImportId("EDIT", 23))
        CheckFile();
    return handled;
}

bool PHONEIMPORTDIALOG::OnPushbutton(CONTROLID id)
{
    if (id != ImportId("PUSH", 9))
        return DATADIALOGBOX::OnPushbutton(id);
    CONTROLPARENT const p = GetControlParent();
    // The picker starts from the field's current text, or from the chosen format's mask when the
    // field is empty.
    STRING start = CONTROL(p, ImportId("EDIT", 23)).GetText();
    int const format = Format();
    if (start.IsEmpty() && format >= 0 && static_cast<size_t>(format) < FormatMasks.size())
        start = FormatMasks[static_cast<size_t>(format)].c_str();
    // An empty answer leaves the field as it was; the push counts as handled either way.
    STRING const chosen = Host.AskFilename("Import", start.Buf(), this);
    if (chosen.NotEmpty()) {
        ENTRYFIELD(p, ImportId("EDIT", 23)).SetText(chosen.Buf());
        CheckFile();
    }
    return true;
}

// ---------------------------------------------------------------------------
// The import

PHONEIMPORT::PHONEIMPORT(PHONEBOOK& book, SESSION* session) : Book(book), Session(session) {}

PHONEIMPORT::~PHONEIMPORT() = default;

bool PHONEIMPORT::Load(char const* library)
{
    // Both function pointers are reset first, so a failed load leaves none from an earlier
    // library; the result is IsLoaded after both lookups.
    QueryTypes = nullptr;
    ImportFiles = nullptr;
    if (!Library.Load(library)) {
        LOGIT("PHONEIMPORT::Load: no converter library %s\n", library ? library : "<null>");
        return false;
    }
    QueryTypes = reinterpret_cast<QUERYTYPES>(Library.GetFunction("ph_ImportQueryTypes"));
    ImportFiles = reinterpret_cast<IMPORTFILES>(Library.GetFunction("ph_ImportFiles"));
    return IsLoaded();
}

int PHONEIMPORT::ImportMain(WINDOW const& owner)
{
    LOGIT("PHONEIMPORT::ImportMain\n");
    if (!IsLoaded())
        return 0;
    char formats[kFormatListSize] = {};
    // The converter fills the format list; the last byte is then zeroed so a list that fills the
    // buffer still ends in a terminator.
    QueryTypes(formats, static_cast<int>(sizeof formats));
    formats[sizeof formats - 1] = 0;
    // Built once before the loop, the dialog shows the file and format chosen before when a
    // converter error brings it back.
    PHONEIMPORTDIALOG dialog(Book.Host(), owner, "DLG_WIN_PHONE_IMPORT", nullptr, formats);
    for (;;) {
        if (dialog.Process() != static_cast<int>(PHONE_END_OKAY) || dialog.File().IsEmpty())
            return 0;
        // The converted entries go to a private temporary file, removed
        // afterwards: they may hold passwords.
        FILENAME const converted("<temp>");
        if (converted.IsEmpty())
            return 0;
        void* const profile = Session ? static_cast<void*>(&Session->Prof.data) : nullptr;
        int const rc = ImportFiles(dialog.File().Buf(), dialog.Format(), converted.Buf(), profile, 0, Session, &Library);
        LOGIT("PHONEIMPORT::ImportMain converter answered %d\n", rc);
        // On success the converted file is read into the directory and removed afterwards;
        // ImportAfterConvert's 1 or 0 is returned.
        if (rc == 0) {
            int const added = ImportAfterConvert(converted.Buf(), owner);
            unlink(converted.Buf());
            return added;
        }
        unlink(converted.Buf());
        // An answer of -1 ends the import without a message; 2 shows the file error and any other
        // nonzero answer the type error, after which the dialog opens again.
        if (rc == -1)
            return 0;
        Book.Host().ErrorMsg(phonetext::Text(rc == 2 ? "IDS_PHONE_IMPORT_ERRFILE" : "IDS_PHONE_IMPORT_ERRTYPE").Buf());
    }
}

signed char PHONEIMPORT::ImportAfterConvert(char const* convertedFile, WINDOW const& owner)
{
    LOGIT("PHONEIMPORT::ImportAfterConvert\n");
    // Counting, then reading into room for all of them and five more (at
    // least 64).
    int count = 0;
    _PHONEBOOK_300 record;
    if (FILE* f = convertedFile ? fopen(convertedFile, "r") : nullptr) {
        // The first pass only counts the entries the directory code can read from the converted
        // file.
        while (Book.ReadNextEntry(f, &record, "6.44"))
            ++count;
        fclose(f);
    }
    // The second pass reads at most this many entries: three counted give 64, a hundred give 105.
    size_t const room = static_cast<size_t>(std::max(count + 5, 64));
    std::vector<_PHONEBOOK_300> entries;
    if (FILE* f = convertedFile ? fopen(convertedFile, "r") : nullptr) {
        while (entries.size() < room && Book.ReadNextEntry(f, &record, "6.44"))
            entries.push_back(record);
        fclose(f);
    }
    // The scratch record still holds the last entry read, passwords included, and is wiped.
    explicit_bzero(&record, sizeof record);
    // A file with no readable entry warns the user and returns 0 without showing the choice
    // dialog.
    if (entries.empty()) {
        Book.Host().WarningMsg(phonetext::Text("IDS_PHONE_NO_IMPORTS_FOUND").Buf());
        return 0;
    }

    char sections[PHONE_MAXSECTIONS * 33] = {};
    Book.GetSectionString(sections, sizeof sections);
    int section = CurrentSection;
    int newSection = 0;
    int which = 0;
    char name[33] = {};
    STRING chosen;
    HASHLIST records;
    // Each entry is offered by its shown name with its index as the value, so a choice maps back
    // to entries[i] even when two names are equal.
    for (size_t i = 0; i < entries.size(); ++i) {
        HASH h;
        h["name"] = ShownName(entries[i].name).c_str();
        h["index"] = std::to_string(i).c_str();
        records.AppendItem(h);
    }
    PHONERULESBOX dialog("DLG_WIN_PHONE_IMPORT2", owner);
    dialog.AddItem(new LISTDATADIALOGITEM(ImportId("LIST", 3), &section, sections));
    dialog.AddItem(new CHECKDATADIALOGITEM(ImportId("CHEC", 0), &newSection, -1));
    dialog.AddItem(new ENTRYDATADIALOGITEM(ImportId("EDIT", 0), name, static_cast<int>(sizeof name)));
    dialog.AddItem(new RADIODATADIALOGITEM(ImportId("RADI", 0), &which, 0));
    dialog.AddItem(new RADIODATADIALOGITEM(ImportId("RADI", 1), &which, 1));
    dialog.AddItem(new LISTSTRINGHASHDATADIALOGITEM(ImportId("LIST", 4), chosen, &records, "name", "index"));
    CONTROLPARENT const none{};
    // The section list is off while the new-section tick is set, the name field off while it is
    // not, and the entry list off while the first radio (all entries) is set.
    dialog.AutoDisable(none, ImportId("LIST", 3), none, ImportId("CHEC", 0), DATADIALOGBASE::DISABLE_IFSET, nullptr);
    dialog.AutoDisable(none, ImportId("EDIT", 0), none, ImportId("CHEC", 0), DATADIALOGBASE::DISABLE_IFNOTSET, nullptr);
    dialog.AutoDisable(none, ImportId("LIST", 4), none, ImportId("RADI", 0), DATADIALOGBASE::DISABLE_IFSET, nullptr);
    dialog.Sources = {ImportId("CHEC", 0), ImportId("RADI", 0)};
    if (dialog.Process() != static_cast<int>(PHONE_END_OKAY))
        return 0;

    // The first radio takes every entry; the second starts with none and takes those picked in the
    // list.
    std::vector<bool> take(entries.size(), which == 0);
    // The picked entries come back as indexes joined by "|"; a token is used only when it is
    // wholly a decimal number within range. With three entries, "0|2|x|9" takes entries 0 and 2.
    for (int k = 0; which == 1 && chosen.NotEmpty() && k < chosen.NumTokens("|"); ++k) {
        STRING const token = chosen.Token(k, "|");
        char* end = nullptr;
        long const i = strtol(token.Buf(), &end, 10);
        if (token.NotEmpty() && end && *end == 0 && i >= 0 && static_cast<size_t>(i) < take.size())
            take[static_cast<size_t>(i)] = true;
    }

    PHONEBOOKTABLE& table = Book.Table();
    int capacity = 0;
    // The table stays locked for the section check and the stores; if it cannot be locked nothing
    // is imported and 0 is returned.
    _PHONEBOOK_300** slots = table.LockTable(&capacity);
    if (!slots)
        return 0;
    int target = section;
    PHONESTRUCTURE const* s = table.GetStructurePtr(slots);
    // A new section is made when asked for or when the chosen index names no section, as with an
    // empty section list (-1).
    if (newSection || target < 0 || target >= s->numsections) {
        PHONEEDITSECTIONS list;
        Book.GetSections(&list);
        // A directory holds 64 sections: a 65th is refused.
        if (list.count >= PHONE_MAXSECTIONS) {
            table.UnlockTable(slots);
            Book.Host().ErrorMsg(phonetext::Text("IDS_PHONE_SECTIONS_FULL").Buf());
            return 0;
        }
        // The new section goes after the existing ones and is named from the field, or "Import"
        // when the field is empty.
        PHONEEDITSECTION& added = list.items[list.count];
        OPTSBASE::CopyText(added.name, sizeof added.name, name[0] ? name : "Import");
        added.formerindex = -1;
        added.usecount = 0;
        ++list.count;
        list.deletedcount = 0;
        Book.ReorgSections(&list);
        // The owner, when it set OnSectionsChanged, learns of the new section before the entries
        // are stored; the new section is the last, so its index is the count less one.
        if (OnSectionsChanged)
            OnSectionsChanged();
        target = list.count - 1;
    }
    bool const noPasswords = Book.Host().Admin().DisableStoredPasswords != 0;
    int lost = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!take[i])
            continue;
        // Each taken entry is moved into the target section with its folder and handle cleared, so
        // nothing of the converted numbering is kept; with stored passwords disabled its password
        // is zeroed too.
        _PHONEBOOK_300& e = entries[i];
        e.section = target;
        e.folder = 0;
        e.handle = 0;
        if (noPasswords)
            memset(e.password, 0, sizeof e.password);
        Book.UpgradeEntry(&e);
        // With a session, the device and emulation an entry names (ids of 0 or more) are
        // force-loaded; -1 names none.
        if (Session) {
            if (e.deviceid >= 0)
                Session->CommLayer.ForceLoad(e.deviceid, SS_FORCELOAD_ADD);
            if (e.emu >= 0)
                Session->EmuLayer.ForceLoad(e.emu, SS_FORCELOAD_ADD);
        }
        // A failed store is counted and the loop goes on, so one refused entry does not stop the
        // rest.
        if (table.StoreAsNew(&e) < 0)
            ++lost;
    }
    table.UnlockTable(slots);
    // Every entry read is wiped, taken or not, since all hold converted data.
    for (_PHONEBOOK_300& e : entries)
        explicit_bzero(&e, sizeof e);
    // A full directory takes no more: say so rather than drop them quietly.
    if (lost > 0)
        Book.Host().ErrorMsg(phonetext::Text("IDS_PHONEBOOK_FULL").Buf());
    // 1 is returned once the stores ran, even when some entries were lost.
    return 1;
}
