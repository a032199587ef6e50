/*
 * Keeps a session's snippets in a list box that fills the window and types a chosen one into the
 * session. The constructor builds the list and its font, then restores the stored position or
 * places the window by the main window; the destructor stores the position again. SaveSnippet
 * appends text with its duplicates removed and the oldest trimmed.
 */
#include "program/screen/snippetswin.h"

#include "program/screen/watch.h"

#include "velmot/core/osys.h"
#include "velmot/gui/listbox.h"
#include "velmot/gui/winfontlist.h"

#include <string>

namespace {

constexpr char const* kSnippetsPosition = "QorSnippetsWindowPos";
constexpr char const* kSnippetsFont = "8.Helv";
constexpr uint32_t kStyleEx = 0x20000;
constexpr int kWidth = 120, kHeight = 250;

} // namespace

SNIPPETSWIN::SNIPPETSWIN(WATCHHOST& host)
    : WINDOW(WINDOWSTYLE_DOCUMENT, "Snippets", 100, 100, kWidth, kHeight, nullptr, nullptr, nullptr,
             "QorSnippetsWindow"),
      Host(host)
{
    SIZE const client = GetClientSize();
    Items = std::make_unique<LISTBOX>(GetClientParent(), LISTID, 0, 0, 0, client.cx, client.cy);
    Font = std::make_unique<CONTROLFONT>(Items->GetControlRef(), kSnippetsFont, 1252);
    AddStyleEx(kStyleEx);
    STRING const key = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    // With no stored position, the window goes 130 pixels left of the main window's right edge and
    // 10 below its top.
    if (!RestoreWindowPos(key.Buf(), kSnippetsPosition, false)) {
        RECT main{};
        if (Host.WatchMainRect(&main))
            Move(main.right - 130, main.top + 10, kWidth, kHeight);
    }
    // Fits the list to the client area after any move.
    OnSized();
}

SNIPPETSWIN::~SNIPPETSWIN()
{
    STRING const key = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    StoreWindowPos(key.Buf(), kSnippetsPosition);
    // The font was made on the list's control, so it goes before the list does.
    Font.reset();
    Items.reset();
}

void SNIPPETSWIN::SaveSnippet(char const* text, int length)
{
    if (!text || length <= 0 || !Items)
        return;
    std::string const item(text, static_cast<size_t>(length));
    // Scanning from the end keeps the indices not yet checked valid while equal items are deleted.
    for (int i = Items->GetItemCount() - 1; i >= 0; --i) {
        STRING const listed = Items->GetItemText(i);
        if (std::string(listed.Buf(), static_cast<size_t>(listed.Length())) == item)
            Items->DeleteItem(i);
    }
    int index = Items->AddItem(item.c_str());
    // Past index 32 the first, oldest item goes, and the new item's index moves down by one.
    if (index > LASTINDEX) {
        Items->DeleteItem(0);
        --index;
    }
    Items->MakeItemVisible(index);
}

bool SNIPPETSWIN::OnClose()
{
    Host.WatchCloseSnippets();
    return true;
}

bool SNIPPETSWIN::OnSized()
{
    if (Items) {
        SIZE const client = GetClientSize();
        Items->Move(0, 0, client.cx, client.cy);
    }
    return false;
}

bool SNIPPETSWIN::OnControlEvent(int code, CONTROL const& control, void* data)
{
    if (code != 770 || !Items || control.GetId() != LISTID)
        return WINDOW::OnControlEvent(code, control, data);
    int const index = Items->GetSelectedItem(0);
    if (index < 0)
        return true;
    STRING const text = Items->GetItemText(index);
    Items->SelectItem(index, 0);
    Host.WatchFocusTerminal();
    // Each byte is widened unsigned, so a byte from 0x80 up gives the character of that value,
    // never a negative one.
    for (int i = 0; i < text.Length(); ++i)
        Host.WatchFeedKey(static_cast<wchar_t>(static_cast<unsigned char>(text.Buf()[i])));
    return true;
}
