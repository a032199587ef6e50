/*
 * Keeps a process-wide record (Board) of the items this process put on the Qt clipboard, and
 * mirrors that record to the clipboard. Each put rewrites the whole record and publishes item 1's
 * flavours as MIME formats, with later items packed into one private format. A watcher, connected
 * on first clipboard use, drops the cached view of another program's content, calls the change
 * hook, and gives up ownership when a change is not our own. While we own the clipboard, reads use
 * our record; otherwise they use a cached list of foreign formats and decoded extra items. Foreign
 * item 1's bytes are fetched from the toolkit on demand.
 */
#include "platform/pasteboard/pasteboard.h"
#include "platform/pasteboard/pasteboardwatch.h"

#include "platform/events/application.h"
#include "platform/events/queue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace plat {
namespace {

// What this process put on the clipboard, while it owns it.
struct Board {
    // Our items in order, with item 1 at index 0. Only index 0 reaches other programs as real
    // formats; the rest travel packed in the private flavour.
    std::vector<PasteboardItem> items;
    // Set by each Publish and cleared by the watcher when a change arrives outside Publish. While
    // false, reads go to the foreign cache and puts are refused.
    bool owner = false;
    // Set when another program's change is seen, read and reset by SynchronizePasteboard, and also
    // reset by ClearPasteboard.
    bool modified = false;
    bool setting = false; // our own change is being made
    // Guards the one-time connection to the clipboard's change signal, so repeated Clipboard calls
    // do not stack handlers.
    bool watching = false;
    std::function<void()> changed; // SetPasteboardChangedHook
    // Another program's items (their flavours), as last asked, until the
    // clipboard changes: every question of the toolkit is a round trip to
    // the X server, and the menus ask twice a second.
    std::optional<std::vector<PasteboardItem>> foreign;
};

Board& TheBoard()
{
    static Board board;
    return board;
}

// Returns null off the main thread, before the application runs, or without a Qt GUI application.
// On its first non-null result it also starts watching for changes, which is why every entry point
// goes through here rather than asking Qt directly.
QClipboard* Clipboard(char const* operation)
{
    if (!CheckMainThread(operation) || !IsApplicationRunning() || !qGuiApp)
        return nullptr;
    QClipboard* clipboard = QGuiApplication::clipboard();
    Board& board = TheBoard();
    if (clipboard && !board.watching) {
        board.watching = true;
        // The handler runs for our own changes too, which is why the cache is dropped and the hook
        // called before the setting check.
        QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [] {
            Board& b = TheBoard();
            b.foreign.reset();
            // (A copy: the hook may replace itself.)
            if (std::function<void()> hook = b.changed)
                hook();
            // A change raised inside Publish keeps our items and ownership. Any other change means
            // someone else took the clipboard, so our items are dropped and the change is marked
            // as modified.
            if (b.setting)
                return;
            b.owner = false;
            b.modified = true;
            b.items.clear();
        });
    }
    return clipboard;
}

QString BoardQ(std::string_view s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Builds a fresh QMimeData from the whole board and hands it to the clipboard. With no items an
// empty content is published, which still makes us the owner.
void Publish(QClipboard* clipboard)
{
    Board& board = TheBoard();
    auto* data = new QMimeData;
    if (!board.items.empty()) {
        PasteboardItem const& first = board.items.front();
        bool plain = false;
        for (auto const& [flavor, bytes] : first) {
            data->setData(BoardQ(flavor), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
            plain = plain || flavor == kFlavorPlainText;
        }
        // Only an exact kFlavorUtf8Text entry is mirrored, and only when the item has no
        // "text/plain" of its own. For example, an item holding just "text/plain;charset=utf-8"
        // gains the same bytes under "text/plain" too.
        if (!plain) {
            for (auto const& [flavor, bytes] : first) {
                if (flavor == kFlavorUtf8Text) {
                    data->setData(BoardQ(kFlavorPlainText), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
                    break;
                }
            }
        }
        // With three items, items 2 and 3 are encoded into one byte string under kFlavorMoreItems;
        // a single item adds no private flavour.
        if (board.items.size() > 1) {
            std::vector<PasteboardItem> more(board.items.begin() + 1, board.items.end());
            std::string const packed = EncodeMoreItems(more);
            data->setData(BoardQ(kFlavorMoreItems), QByteArray(packed.data(), static_cast<qsizetype>(packed.size())));
        }
    }
    // The flag is up only while setMimeData runs, so the watcher keeps our board only for a change
    // signal delivered during that call.
    board.setting = true;
    clipboard->setMimeData(data);
    board.setting = false;
    board.owner = true;
}

// Whether a program holds the clipboard: on X11, whether its selection has
// an owner (elsewhere: yes, ask the toolkit). Qt asks that too before it
// lists the formats of the clipboard's content, but then, empty or not,
// asks every image format plug-in installed for the types it reads, to
// add its own image type where one of them is offered: three libraries and
// JPEG's loaded at the first window's menu states, for a clipboard that
// held nothing.
bool ClipboardHasOwner()
{
    // Without an X11 connection the clipboard counts as held, leaving the question to the toolkit.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return true;
    // The atom is interned once per process and reused; a failed intern leaves it at XCB_NONE, so
    // the next call tries again.
    static xcb_atom_t atom = XCB_NONE;
    if (atom == XCB_NONE) {
        static char const kName[] = "CLIPBOARD";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
        if (!reply)
            return true;
        atom = reply->atom;
        std::free(reply);
    }
    // One round trip to the X server; a missing reply counts as held, and xcb replies are released
    // with std::free.
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
    if (!owner)
        return true;
    bool const held = owner->owner != XCB_NONE;
    std::free(owner);
    return held;
}

// The items another program's content holds.
std::vector<PasteboardItem> ReadForeignItems(QClipboard* clipboard)
{
    std::vector<PasteboardItem> items;
    // Without an owner the toolkit is not asked at all, so nothing is loaded to inspect an empty
    // clipboard.
    if (!ClipboardHasOwner())
        return items;
    QMimeData const* data = clipboard->mimeData();
    if (!data)
        return items;
    PasteboardItem first;
    for (QString const& format : data->formats()) {
        if (format == QLatin1String(kFlavorMoreItems))
            continue;
        // Item 1 lists flavours only, with empty data. Its bytes are fetched from the toolkit in
        // ViewPasteboardItemFlavorData, never from this list.
        first.emplace_back(format.toStdString(), std::string());
    }
    // Content offering only the private flavour, or nothing, yields no items, so decoded extra
    // items never appear without an item 1.
    if (first.empty())
        return items;
    items.push_back(std::move(first));
    if (data->hasFormat(QLatin1String(kFlavorMoreItems))) {
        QByteArray const packed = data->data(QLatin1String(kFlavorMoreItems));
        for (PasteboardItem& more : DecodeMoreItems(std::string_view(packed.constData(), packed.size())))
            items.push_back(std::move(more));
    }
    return items;
}

// The same, kept until the clipboard changes.
std::vector<PasteboardItem> const& ForeignItems(QClipboard* clipboard)
{
    Board& board = TheBoard();
    // Filled on first use after each change and emptied by the watcher, so the toolkit is asked at
    // most once per clipboard change.
    if (!board.foreign)
        board.foreign = ReadForeignItems(clipboard);
    return *board.foreign;
}

// Writes the low 32 bits of v, least significant byte first: 0x01020304 becomes the bytes 04 03 02
// 01.
void PutU32(std::string& out, size_t v)
{
    uint32_t const n = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

// Reads back what PutU32 wrote and consumes 4 bytes; with fewer than 4 bytes left it fails and
// leaves `in` untouched.
bool GetU32(std::string_view& in, uint32_t* v)
{
    if (in.size() < 4)
        return false;
    *v = 0;
    for (int i = 0; i < 4; ++i)
        *v |= static_cast<uint32_t>(static_cast<unsigned char>(in[static_cast<size_t>(i)])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

bool GetBytes(std::string_view& in, std::string* out)
{
    uint32_t n = 0;
    if (!GetU32(in, &n) || n > in.size())
        return false;
    out->assign(in.data(), n);
    in.remove_prefix(n);
    return true;
}

} // namespace

bool FlavorIsUtf16Text(std::string_view flavor)
{
    // Letters are lowered by hand (ASCII only, independent of locale) and spaces removed, so
    // "Text/Plain; Charset=UTF-16" matches.
    std::string f(flavor);
    std::transform(f.begin(), f.end(), f.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    std::erase(f, ' ');
    return f == "text/plain;charset=utf-16";
}

bool FlavorIsUtf8Text(std::string_view flavor)
{
    std::string f(flavor);
    std::transform(f.begin(), f.end(), f.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    std::erase(f, ' ');
    // A bare "text/plain" counts as UTF-8 here, and "utf8" without the hyphen is accepted as well.
    return f == "text/plain" || f == "text/plain;charset=utf-8" || f == "text/plain;charset=utf8";
}

void SetPasteboardChangedHook(std::function<void()> hook)
{
    if (!CheckMainThread("SetPasteboardChangedHook"))
        return;
    TheBoard().changed = std::move(hook);
    // Watched from now on.
    if (TheBoard().changed)
        Clipboard("SetPasteboardChangedHook");
}

uint32_t SynchronizePasteboard()
{
    // Without a clipboard the caller is told to assume a change, and ownership is not claimed.
    if (!Clipboard("SynchronizePasteboard"))
        return kPasteboardModified;
    Board& board = TheBoard();
    // After another program copies, modified is true and owner false, so this call returns
    // kPasteboardModified (1) and the next returns 0. While we own an unchanged clipboard it
    // returns kPasteboardClientIsOwner (2).
    uint32_t flags = (board.modified ? kPasteboardModified : 0) | (board.owner ? kPasteboardClientIsOwner : 0);
    board.modified = false;
    return flags;
}

Status ClearPasteboard()
{
    QClipboard* clipboard = Clipboard("ClearPasteboard");
    if (!clipboard)
        return kErrPasteboardNone;
    TheBoard().items.clear();
    // Publishing the empty board is what takes ownership of the desktop clipboard.
    Publish(clipboard);
    // Publish's own signal does not set modified, but an earlier foreign change may still be
    // pending. It is reset so the next SynchronizePasteboard does not report it.
    TheBoard().modified = false;
    return kNoErr;
}

Status GetPasteboardItemCount(size_t* count)
{
    QClipboard* clipboard = Clipboard("GetPasteboardItemCount");
    if (!count)
        return kErrBadArgument;
    *count = 0;
    if (!clipboard)
        return kErrPasteboardNone;
    Board const& board = TheBoard();
    *count = board.owner ? board.items.size() : ForeignItems(clipboard).size();
    return kNoErr;
}

Status CopyPasteboardItemFlavors(size_t item, std::vector<std::string>* flavors)
{
    QClipboard* clipboard = Clipboard("CopyPasteboardItemFlavors");
    if (!flavors)
        return kErrBadArgument;
    flavors->clear();
    if (!clipboard)
        return kErrPasteboardNone;
    Board const& board = TheBoard();
    // Our own items are read where they are (a long text is not copied to
    // list its flavours).
    std::vector<PasteboardItem> const& items = board.owner ? board.items : ForeignItems(clipboard);
    // Items are numbered from 1: item 0 and any item beyond the count give kErrPasteboardIndex,
    // and on an empty board every item does.
    if (item < 1 || item > items.size())
        return kErrPasteboardIndex;
    for (auto const& flavor : items[item - 1])
        flavors->push_back(flavor.first);
    return kNoErr;
}

Status CopyPasteboardItemFlavorData(size_t item, std::string_view flavor, std::string* data)
{
    if (!data)
        return kErrBadArgument;
    data->clear();
    return ViewPasteboardItemFlavorData(item, flavor, [&](std::string_view bytes) { data->assign(bytes); });
}

Status ViewPasteboardItemFlavorData(size_t item, std::string_view flavor,
                                    std::function<void(std::string_view)> const& view)
{
    QClipboard* clipboard = Clipboard("ViewPasteboardItemFlavorData");
    if (!view)
        return kErrBadArgument;
    if (!clipboard)
        return kErrPasteboardNone;
    Board const& board = TheBoard();
    // Foreign item 1 bypasses the cache, whose entries for it hold no data, so each call is a
    // fresh request to the toolkit.
    if (!board.owner && item == 1) {
        // Another program's content: the data is asked for when needed.
        QMimeData const* mime = clipboard->mimeData();
        if (!mime || mime->formats().isEmpty())
            return kErrPasteboardIndex;
        // The private flavour is hidden from callers here, as it is in the flavour list.
        if (flavor == kFlavorMoreItems || !mime->hasFormat(BoardQ(flavor)))
            return kErrPasteboardFlavor;
        QByteArray const bytes = mime->data(BoardQ(flavor));
        view(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        return kNoErr;
    }
    // Our items, or foreign items 2 and up, whose bytes came with the decoded private flavour.
    std::vector<PasteboardItem> const& items = board.owner ? board.items : ForeignItems(clipboard);
    if (item < 1 || item > items.size())
        return kErrPasteboardIndex;
    for (auto const& [type, bytes] : items[item - 1]) {
        if (type == flavor) {
            // Our own text is read where it is: a long text is not copied.
            view(bytes);
            return kNoErr;
        }
    }
    return kErrPasteboardFlavor;
}

Status PutPasteboardItemFlavor(size_t item, std::string_view flavor, std::string_view data)
{
    QClipboard* clipboard = Clipboard("PutPasteboardItemFlavor");
    if (!clipboard)
        return kErrPasteboardNone;
    Board& board = TheBoard();
    // Puts need ownership gained by ClearPasteboard, with no foreign change since.
    if (!board.owner)
        return kErrPasteboardNotOwner;
    // With two items, item 3 appends a new item and item 4 is refused. The private flavour cannot
    // be put directly because Publish writes it.
    if (item < 1 || item > board.items.size() + 1 || flavor.empty() || flavor == kFlavorMoreItems)
        return kErrBadArgument;
    if (item > board.items.size())
        board.items.emplace_back();
    PasteboardItem& entry = board.items[item - 1];
    auto it = std::find_if(entry.begin(), entry.end(), [&](auto const& f) { return f.first == flavor; });
    if (it != entry.end())
        it->second.assign(data);
    else
        entry.emplace_back(std::string(flavor), std::string(data));
    // Each put republishes the whole board, so a run of puts replaces the clipboard content once
    // per put.
    Publish(clipboard);
    return kNoErr;
}

// An item with one flavour "a" holding "bc" takes 4 + 4 + 1 + 4 + 2 = 15 bytes: the count, the
// type length, the type, the data length and the data.
std::string EncodeMoreItems(std::vector<PasteboardItem> const& items)
{
    std::string out;
    for (PasteboardItem const& item : items) {
        PutU32(out, item.size());
        for (auto const& [type, bytes] : item) {
            PutU32(out, type.size());
            out += type;
            PutU32(out, bytes.size());
            out += bytes;
        }
    }
    return out;
}

std::vector<PasteboardItem> DecodeMoreItems(std::string_view bytes)
{
    std::vector<PasteboardItem> items;
    while (!bytes.empty()) {
        uint32_t count = 0;
        // A flavour takes at least 8 bytes: more than that cannot be.
        if (!GetU32(bytes, &count) || count > bytes.size() / 8 + 1)
            break;
        PasteboardItem item;
        bool whole = true;
        for (uint32_t i = 0; i < count && whole; ++i) {
            std::string type, data;
            whole = GetBytes(bytes, &type) && GetBytes(bytes, &data);
            if (whole)
                item.emplace_back(std::move(type), std::move(data));
        }
        // A truncated item is dropped with everything after it; items decoded before it are kept.
        if (!whole)
            break;
        items.push_back(std::move(item));
    }
    return items;
}

// ---------------------------------------------------------------------------
// The primary selection

bool HasPrimarySelection()
{
    // Same gate as Clipboard but without the watcher, so the selection's changes are not tracked.
    if (!CheckMainThread("HasPrimarySelection") || !IsApplicationRunning() || !qGuiApp)
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && clipboard->supportsSelection();
}

Status PutPrimarySelectionText(std::string_view utf8)
{
    if (!HasPrimarySelection())
        return kErrPasteboardNone;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())),
                                          QClipboard::Selection);
    return kNoErr;
}

Status CopyPrimarySelectionText(std::string* utf8)
{
    if (!utf8)
        return kErrBadArgument;
    utf8->clear();
    if (!HasPrimarySelection())
        return kErrPasteboardNone;
    // Selection content with no text reads as an empty string, still with kNoErr.
    QByteArray const bytes = QGuiApplication::clipboard()->text(QClipboard::Selection).toUtf8();
    utf8->assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return kNoErr;
}

} // namespace plat
