// Inside platform/controls: what the toolbar's customisation sheet
// (toolbarsheet.cpp) asks of toolbar.cpp, and the texts and pictures of
// the standard items that both show.
#pragma once

#include "platform/controls/toolbar.h"

#include <QIcon>
#include <QString>

#include <string>
#include <vector>

namespace plat::toolbars {

// An item as the sheet lists it.
struct Entry {
    std::string identifier;
    QString label; // the item's label; its identifier when it has none
    QString help;
    QIcon icon;
    bool repeatable = false; // separators and spaces: as many as one likes
};

// The entries of these identifiers, in their order: the standard items
// named in the program's language, the others as the toolbar's handlers
// make them ('tbar' kind 3; identifiers they make nothing of are left out).
std::vector<Entry> Describe(ToolbarRef toolbar, const std::vector<std::string>& identifiers);
// What the handlers give as the default set ('tbar' kind 1).
std::vector<std::string> DefaultIdentifiers(ToolbarRef toolbar);
bool IsStandardIdentifier(const std::string& identifier);

// The toolbar's window (null when none shows it).
WindowRef WindowOfToolbar(ToolbarRef toolbar);

// A text of the sheet and the toolbar's menu: the string `id` of the
// table "Layouts" in the program's language, else `fallback`.
QString SheetText(const char* id, const char* fallback);
// The picture of a standard item (separator, space, flexible space,
// customize); a null icon for the others.
QIcon StandardIcon(const std::string& identifier);

} // namespace plat::toolbars
