/*
 * Shows the platform's open, save and choose-folder dialogs and hands back the chosen paths. Each
 * Ask method first resets the object with Init. It then fills in the title, option flags and start
 * location, and builds the type popup from a filter text. Run then builds a plat::FileDialogSpec
 * whose callbacks point back at this object. While the dialog runs, ObjectFilterCallback decides
 * which paths are listed, NavEventCallback records the start folder, popup choice and user action,
 * and ApproveReply may refuse a selection with a message. ParseReply stores accepted paths in
 * Results, which GetResults copies out, and the free functions at the end each wrap one question.
 */
#include "velmot/gui/filenamedialog.h"

#include "velmot/core/logit.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/wstring.h"
#include "velmot/gui/wintarvo.h"

#include "platform/services/text.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace {

// The beginning of the type identifiers the program declares for its own
// documents (the information values "TypeIdentifier.<ext>").
constexpr char const* kOwnTypePrefix = "application/x-qor-";

// Texts handed to the dialog are UTF-8; the library's byte strings are
// UTF-8 when they are valid UTF-8, code page 1252 otherwise.
std::string Utf8Of(char const* text)
{
    // A null text counts as empty, and empty text is returned without any check or conversion.
    std::string s = text ? text : "";
    if (s.empty() || !plat::Text::FromUtf8(s).IsNull())
        return s;
    // Only text that is not valid UTF-8 reaches this conversion, which reads it in the default
    // code page and re-encodes it as UTF-8.
    return WSTRING(STRING(s.c_str(), UNICODE_CPDEFAULT)).AsUtf8().Buf();
}

bool EndsWithNoCase(std::string const& s, std::string const& end)
{
    // The length check comes first so the pointer into s never starts before its beginning; the
    // comparison ignores case, so "a.TXT" ends with ".txt".
    return s.size() >= end.size() && stricmp(s.c_str() + s.size() - end.size(), end.c_str()) == 0;
}

bool IsFolderPath(std::string const& path)
{
    struct stat st;
    // False both when the path is missing and when it names something other than a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(std::string const& path)
{
    struct stat st;
    // Any kind of entry counts, folders included; a failing stat counts as absent.
    return stat(path.c_str(), &st) == 0;
}

STRING PathString(std::string const& path)
{
    return STRING(path.c_str(), UNICODE_CPUTF8);
}

// The dialog's fixed texts in one language; replace, noFile and noFolder are printf formats filled
// in by Formatted.
struct DIALOGTEXTS {
    char const* lookIn;
    char const* fileName;
    char const* fileType;
    char const* open;
    char const* save;
    char const* choose;
    char const* cancel;
    char const* replace;   // %s: the name, %s: the folder
    char const* noFile;    // %s: the path
    char const* noFolder;  // %s: the path
};

DIALOGTEXTS const& Texts()
{
    static DIALOGTEXTS const german{
        "Suchen in:", "Dateiname:", "Dateityp:", "Öffnen", "Sichern", "Auswählen", "Abbrechen",
        "Die Datei \"%s\" ist in \"%s\" schon vorhanden. Soll sie ersetzt werden?",
        "Die Datei \"%s\" wurde nicht gefunden.", "Der Ordner \"%s\" wurde nicht gefunden."};
    static DIALOGTEXTS const english{
        "Look in:", "File name:", "Files of type:", "Open", "Save", "Choose", "Cancel",
        "The file \"%s\" already exists in \"%s\". Do you want to replace it?",
        "The file \"%s\" was not found.", "The folder \"%s\" was not found."};
    // The language is chosen on every call, while each table is built only once.
    return TARVOAPP::IsLocaleGerman() ? german : english;
}

std::string Formatted(char const* format, std::string const& a, std::string const& b = std::string())
{
    STRING text;
    // A format with a single %s ignores the second argument, so b may stay empty for noFile and
    // noFolder.
    text.Format(format, a.c_str(), b.c_str());
    return text.Buf();
}

} // namespace

FILENAMEDIALOG::FILENAMEDIALOG(plat::WindowRef owner) : Owner(owner)
{
    // Init puts the fields it owns into their empty state before any question is asked.
    TARVOAPP::CheckCallerThread("FILENAMEDIALOG::FILENAMEDIALOG");
    Init();
}

FILENAMEDIALOG::~FILENAMEDIALOG() = default;

// Clears what one question leaves behind: results, filter lists, popup entries and the chosen
// popup name. UserAction starts as cancel, so a dialog that closes without reporting an action
// counts as cancelled. DefaultExtension is not touched here.
void FILENAMEDIALOG::Init()
{
    Results.DeleteAllItems();
    Extensions.DeleteAllItems();
    FilterTypes.DeleteAllItems();
    fPopup.clear();
    CurrentFilterName = "";
    UserAction = plat::kFileActionCancel;
    OptionFlags = 0;
}

bool FILENAMEDIALOG::AddExtensionToFilter(char const* extension)
{
    // Every extension is kept in Extensions for the path filter, even one whose type is refused
    // below.
    std::string const ext = extension ? extension : "";
    Extensions.AppendItem(PathString(ext));
    std::string const type = plat::TextTypeIdentifierForExtension(ext);
    // A type identifier starting with "dyn" adds nothing to FilterTypes, and the false result
    // keeps the line out of the popup.
    if (type.rfind("dyn", 0) == 0)
        return false;
    FilterTypes.AppendItem(STRING(type.c_str()));
    // For the program's own document types the plain text type is accepted as well, if its
    // identifier also does not start with "dyn".
    if (type.rfind(kOwnTypePrefix, 0) == 0) {
        std::string const text = plat::TextTypeIdentifierForExtension("TEXT");
        if (text.rfind("dyn", 0) != 0)
            FilterTypes.AppendItem(STRING(text.c_str()));
    }
    return true;
}

void FILENAMEDIALOG::ApplyFilter(char const* filter)
{
    // No filter, or any filter text containing "*.exe", leaves the dialog without types, so
    // ObjectFilterCallback lets every path through.
    if (!filter || strstr(filter, "*.exe"))
        return;
    std::string const all = filter;
    size_t start = 0;
    // The filter holds one entry per line in the form "description|*.ext"; for example
    // "Texts|*.txt" adds extension "txt" with the popup label "Texts".
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 1;
        // Lines may end in CRLF; without this the carriage return would end up in the extension.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t const bar = line.find('|');
        // Lines without a bar are skipped.
        if (bar == std::string::npos)
            continue;
        std::string const pattern = line.substr(bar + 1);
        if (pattern.find("*.") == std::string::npos || pattern.size() < 2)
            continue;
        std::string const ext = pattern.substr(2);
        // Only accepted extensions get a popup entry; the label and extension both pass through
        // Utf8Of.
        if (AddExtensionToFilter(ext.c_str()))
            fPopup.push_back(plat::FileType{Utf8Of(line.substr(0, bar).c_str()), Utf8Of(ext.c_str())});
    }
}

int FILENAMEDIALOG::Run(KIND kind)
{
    // fKind is read later by ApproveReply and ParseReply, which are reached through the dialog's
    // callbacks.
    fKind = kind;
    DIALOGTEXTS const& t = Texts();
    plat::FileDialogSpec spec;
    spec.kind = kind == KIND::OPEN   ? plat::FileDialogKind::Open
                : kind == KIND::SAVE ? plat::FileDialogKind::Save
                                     : plat::FileDialogKind::ChooseFolder;
    spec.title = Utf8Of(Title.Buf());
    spec.saveName = Utf8Of(SaveFileName.Buf());
    spec.multiple = (OptionFlags & NAVOPTION_MULTIPLEFILES) != 0;
    spec.showHidden = (OptionFlags & NAVOPTION_INVISIBLEFILES) != 0;
    spec.types = fPopup;
    // The label of the action button follows the kind: open, save or choose.
    spec.labels = {t.lookIn, t.fileName, t.fileType,
                   kind == KIND::OPEN ? t.open : kind == KIND::SAVE ? t.save : t.choose, t.cancel};
    spec.parent = Owner;
    // The lambdas capture this, so the object must stay alive for as long as RunFileDialog can
    // call them.
    spec.filter = [this](std::string const& path) { return ObjectFilterCallback(path.c_str()); };
    spec.event = [this](plat::FileDialogEvent& e) { NavEventCallback(e); };
    spec.approve = [this](plat::FileDialogReply const& r) { return ApproveReply(r); };
    // Running is true only while RunFileDialog executes.
    Running = true;
    plat::RunFileDialog(spec);
    Running = false;
    // UserAction holds the last action NavEventCallback recorded, or the cancel value Init set.
    return UserAction;
}

bool FILENAMEDIALOG::AskOpen(char const* title, char const* initial, char const* filter, bool multiple)
{
    TARVOAPP::CheckCallerThread("FILENAMEDIALOG::AskOpen");
    Init();
    Title = title ? title : "";
    SaveFileName = "";
    // Hidden files are shown; several files may be chosen only when multiple is true.
    OptionFlags = NAVOPTION_INVISIBLEFILES | NAVOPTION_SUPPORTPACKAGES | (multiple ? NAVOPTION_MULTIPLEFILES : 0);
    InitialLocation = initial ? initial : "";
    ApplyFilter(filter);
    LOGIT("FILENAMEDIALOG::AskOpen %s in %s\n", Title.Buf(), InitialLocation.Buf());
    // Only an open action counts as success; GetResults then holds the chosen paths.
    return Run(KIND::OPEN) == plat::kFileActionOpen;
}

bool FILENAMEDIALOG::AskSaveAs(char const* title, char const* initial, char const* filter)
{
    TARVOAPP::CheckCallerThread("FILENAMEDIALOG::AskSaveAs");
    // The default extension, from the first filter line.
    DefaultExtension = "";
    std::string const all = filter ? filter : "";
    // Without a newline, find gives npos and substr takes the whole text.
    std::string first = all.substr(0, all.find('\n'));
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    // Examples: a first line ".txt" gives ".txt"; "Texts|*.txt" gives the pattern "*.txt" and,
    // once the star is dropped, ".txt".
    if (!first.empty() && first[0] == '.') {
        DefaultExtension = first.c_str();
    } else if (size_t const bar = first.find('|'); bar != std::string::npos) {
        std::string const pattern = first.substr(bar + 1);
        if (pattern.rfind("*.", 0) == 0)
            DefaultExtension = pattern.substr(1).c_str();
    }

    // The proposed path: in a folder, or for a "*.ext" pattern there, the
    // first free "untitled" name.
    std::string path = FILENAME(initial ? initial : "").Buf();
    if (IsFolderPath(path))
        path += (path.empty() || path.back() != '/' ? "/*" : "*") + std::string(DefaultExtension.Buf());
    if (!Exists(path)) {
        size_t const slash = path.rfind('/');
        std::string const folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        std::string const name = slash == std::string::npos ? path : path.substr(slash + 1);
        // A name without a slash is looked for in the root folder, and the proposed path then
        // starts with "/untitled".
        if (IsFolderPath(folder.empty() ? std::string("/") : folder) && !name.empty() && name[0] == '*') {
            if (DefaultExtension.IsEmpty())
                DefaultExtension = name.substr(1).c_str();
            std::string const ext = DefaultExtension.Buf();
            // Tries untitled.txt, untitled2.txt and so on up to untitled31.txt; if all 31 exist,
            // the last name is proposed anyway.
            for (int n = 1; n <= 31; ++n) {
                path = folder + "/untitled" + (n == 1 ? std::string() : std::to_string(n)) + ext;
                if (!Exists(path))
                    break;
            }
        }
    }

    // Init runs only after the proposal is worked out, and DefaultExtension survives it.
    Init();
    Title = title ? title : "";
    // The dialog gets the last path component as the proposed name and the whole path as its start
    // location.
    SaveFileName = PathString(path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
    // The platform's replace question is turned off because ApproveReply asks it instead, in the
    // program's language.
    OptionFlags = NAVOPTION_INVISIBLEFILES | NAVOPTION_DONTCONFIRMREPLACE;
    InitialLocation = PathString(path);
    ApplyFilter(filter);
    LOGIT("FILENAMEDIALOG::AskSaveAs %s as %s (extension %s)\n", Title.Buf(), InitialLocation.Buf(),
          DefaultExtension.Buf());
    return Run(KIND::SAVE) == plat::kFileActionSaveAs;
}

bool FILENAMEDIALOG::AskForFolder(char const* title, char const* initial)
{
    TARVOAPP::CheckCallerThread("FILENAMEDIALOG::AskForFolder");
    Init();
    Title = title ? title : "";
    SaveFileName = "";
    // No filter is applied, so ObjectFilterCallback lets every path through.
    OptionFlags = NAVOPTION_ALLFILESINPOPUP | NAVOPTION_INVISIBLEFILES | NAVOPTION_SUPPORTPACKAGES;
    InitialLocation = initial ? initial : "";
    LOGIT("FILENAMEDIALOG::AskForFolder %s in %s\n", Title.Buf(), InitialLocation.Buf());
    return Run(KIND::FOLDER) == plat::kFileActionChoose;
}

int FILENAMEDIALOG::GetResults(STRINGARRAY* out) const
{
    // A null out only returns the count; otherwise out is emptied first and then receives a copy
    // of every result.
    if (out) {
        out->DeleteAllItems();
        for (int i = 0; i < Results.NumItems(); ++i)
            out->AppendItem(*Results[i]);
    }
    return Results.NumItems();
}

bool FILENAMEDIALOG::ObjectFilterCallback(char const* path) const
{
    // Without filter types, every path is shown.
    if (FilterTypes.NumItems() == 0)
        return true;
    // Once the popup has reported a choice whose description is among fPopup, every path passes;
    // extensions are checked only before that.
    for (plat::FileType const& type : fPopup)
        if (type.description == CurrentFilterName.Buf())
            return true;
    std::string const p = path ? path : "";
    // Extensions are stored without the dot, so "txt" matches "notes.TXT" without regard to case.
    for (int i = 0; i < Extensions.NumItems(); ++i)
        if (EndsWithNoCase(p, "." + std::string(Extensions[i]->Buf())))
            return true;
    return false;
}

void FILENAMEDIALOG::NavEventCallback(plat::FileDialogEvent& event)
{
    switch (event.selector) {
    case plat::kFileDialogStart:
        if (InitialLocation.NotEmpty()) {
            std::string const where = InitialLocation.Buf();
            // A folder is opened as it is; a file path opens at its folder, slash included, so
            // "/tmp/a.txt" gives "/tmp/". Without a slash, rfind gives npos, npos + 1 is 0, and
            // the location becomes empty.
            event.location = IsFolderPath(where) ? where : where.substr(0, where.rfind('/') + 1);
        }
        break;
    case plat::kFileDialogPopup:
        // An index outside fPopup is ignored and keeps the previous choice.
        if (event.popupIndex >= 0 && event.popupIndex < static_cast<int>(fPopup.size()))
            CurrentFilterName = STRING(fPopup[static_cast<size_t>(event.popupIndex)].description.c_str(),
                                       UNICODE_CPUTF8);
        break;
    case plat::kFileDialogUserAction:
        UserAction = event.action;
        LOGIT("FILENAMEDIALOG::NavEventCallback user action %d\n", UserAction);
        // Replies are parsed only for actions whose values lie from open to choose; Results only
        // grows here, since Init emptied it before the question.
        if (event.reply && UserAction >= plat::kFileActionOpen && UserAction <= plat::kFileActionChoose)
            ParseReply(*event.reply);
        break;
    default: break;
    }
}

STRING FILENAMEDIALOG::SavePath(plat::FileDialogReply const& reply) const
{
    // The first selection is the target folder; without one the path starts at "/".
    std::string path = reply.selection.empty() ? std::string() : reply.selection.front();
    if (path.empty() || path.back() != '/')
        path += "/";
    path += reply.saveName;
    std::string const ext = DefaultExtension.Buf();
    // The extension is added unless the name already ends with it in any case: "/tmp" and "report"
    // give "/tmp/report.txt", while "Report.TXT" stays as typed.
    if (!ext.empty() && !EndsWithNoCase(path, ext))
        path += ext;
    return PathString(path);
}

bool FILENAMEDIALOG::ApproveReply(plat::FileDialogReply const& reply)
{
    DIALOGTEXTS const& t = Texts();
    std::string const title = Utf8Of(Title.Buf());
    // An empty selection is always refused.
    if (reply.selection.empty())
        return false;
    switch (fKind) {
    case KIND::OPEN:
        // Each selected path must exist and not be a folder; the first one that fails is named in
        // the message.
        for (std::string const& path : reply.selection) {
            if (!Exists(path) || IsFolderPath(path)) {
                WINTARVO::ErrorMsgBox(Owner, title.c_str(), Formatted(t.noFile, path).c_str());
                return false;
            }
        }
        return true;
    case KIND::FOLDER:
        if (!IsFolderPath(reply.selection.front())) {
            WINTARVO::ErrorMsgBox(Owner, title.c_str(), Formatted(t.noFolder, reply.selection.front()).c_str());
            return false;
        }
        return true;
    case KIND::SAVE: {
        std::string const folder = reply.selection.front();
        if (!IsFolderPath(folder)) {
            WINTARVO::ErrorMsgBox(Owner, title.c_str(), Formatted(t.noFolder, folder).c_str());
            return false;
        }
        std::string const path = SavePath(reply).Buf();
        // A new file needs no question.
        if (!Exists(path))
            return true;
        std::string const name = path.substr(path.rfind('/') + 1);
        // An existing folder with the target's name cannot be replaced by a file, so it is
        // refused.
        if (IsFolderPath(path)) {
            WINTARVO::ErrorMsgBox(Owner, title.c_str(), Formatted(t.noFile, path).c_str());
            return false;
        }
        // The answer to the yes/no question decides whether the existing file is replaced.
        return WINTARVO::YesNoMsgBox(Owner, title.c_str(), Formatted(t.replace, name, folder).c_str());
    }
    }
    return false;
}

bool FILENAMEDIALOG::ParseReply(plat::FileDialogReply const& reply)
{
    if (reply.selection.empty())
        return false;
    if (fKind == KIND::SAVE) {
        // For saving, only the composed path is stored, so GetResults gives one entry per accepted
        // reply.
        Results.AppendItem(SavePath(reply));
        return true;
    }
    for (std::string const& path : reply.selection)
        Results.AppendItem(PathString(path));
    return true;
}

// ---------------------------------------------------------------------------
// The free questions

char const* AskFilename(plat::WindowRef owner, char const* title, char const* initial, char const* filter)
{
    TARVOAPP::CheckCallerThread("AskFilename");
    // The returned pointer points into this array, so it stays valid until the next AskFilename
    // call overwrites the results.
    static STRINGARRAY* const results = new STRINGARRAY; // lives for the whole program
    FILENAMEDIALOG dialog(owner);
    if (!dialog.AskOpen(title, initial, filter, false) || dialog.GetResults(results) < 1)
        return nullptr;
    return (*results)[0]->Buf();
}

int AskFilenames(plat::WindowRef owner, char const* title, char const* initial, STRINGARRAY* result,
                 char const* filter)
{
    TARVOAPP::CheckCallerThread("AskFilenames");
    FILENAMEDIALOG dialog(owner);
    // On cancel the result array is left untouched and 0 is returned.
    if (!dialog.AskOpen(title, initial, filter, true))
        return 0;
    return dialog.GetResults(result);
}

char const* AskSaveAsFilename(plat::WindowRef owner, char const* title, char const* initial, char const* filter)
{
    TARVOAPP::CheckCallerThread("AskSaveAsFilename");
    // As with AskFilename, the returned pointer lives until the next call of this function.
    static STRINGARRAY* const results = new STRINGARRAY; // lives for the whole program
    FILENAMEDIALOG dialog(owner);
    if (!dialog.AskSaveAs(title, initial, filter) || dialog.GetResults(results) < 1)
        return nullptr;
    return (*results)[0]->Buf();
}

STRING BrowseFolder(plat::WindowRef owner, char const* title, char const* initial)
{
    TARVOAPP::CheckCallerThread("BrowseFolder");
    FILENAMEDIALOG dialog(owner);
    STRINGARRAY results;
    // Cancel gives an empty string.
    if (!dialog.AskForFolder(title, initial) || dialog.GetResults(&results) < 1)
        return STRING("", UNICODE_CPUTF8);
    return *results[0];
}
