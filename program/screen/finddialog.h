// The find dialog both viewers of received text open ("DLG_WIN_BROWSEFIND"):
// the search text ('EDIT' 1), the case check box ('CHEC' 1), 'PUSH' 1 to
// search forward (down), 'PUSH' 2 backward (up); 'OKAY' 0 and the cancel
// button close it. A viewer's dialog says what a search does; on a match
// the pressed button becomes the default one.
#pragma once

#include "velmot/gui/windialog.h"

#include <string>

class FINDDIALOG : public DIALOG {
public:
    FINDDIALOG(plat::WindowRef owner);
    bool OnPushbutton(CONTROLID id) final;

protected:
    // Searches for the typed text; true on a match.
    virtual bool Search(std::wstring const& typed, bool forward, bool caseSensitive) = 0;
};
