// SNIPPETSWIN: the small top-level window listing a session's snippets
// (title "Snippets", class "QorSnippetsWindow"). The newest snippet is at
// the end; one already listed moves there; at most 33 are kept. Choosing an
// item (a double click) types it into the session. Closing the window asks
// the session to hide it; the session deletes it.
//
// The position is kept in the registry store under "QorSnippetsWindowPos".
//
// Main thread only.
#pragma once

#include "velmot/gui/windows.h"

#include <memory>

class CONTROLFONT;
class LISTBOX;
class WATCHHOST;

class SNIPPETSWIN : public WINDOW {
public:
    static constexpr CONTROLID LISTID{plat::FourCC("LIST"), 1};
    // The highest index the list keeps (33 items).
    static constexpr int LASTINDEX = 32;

    explicit SNIPPETSWIN(WATCHHOST& host);
    ~SNIPPETSWIN() override;

    // A snippet in code page 1252, length bytes.
    void SaveSnippet(char const* text, int length);
    LISTBOX& List() { return *Items; }

    bool OnClose() override;
    bool OnSized() override;
    bool OnControlEvent(int code, CONTROL const& control, void* data) override;

private:
    WATCHHOST& Host;
    std::unique_ptr<LISTBOX> Items;
    std::unique_ptr<CONTROLFONT> Font;
};
