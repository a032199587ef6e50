// The view-options and sections dialog of the host-directory window
// ("DLG_WIN_PHONE_OPTS"): the window's view options (reselect, the three
// columns, tool tips, the list font) and the section list, with add,
// rename ("DLG_WIN_PHONE_RENAMESECTION"), delete and move. The sections are
// edited on a copy; the table is locked only to read them and, when the
// dialog is accepted, to apply them (PHONEBOOK::ReorgSections), so scripts
// reach the table while the dialog is open.
//
// Main thread only.
#pragma once

#include "program/hostdir/phonebook.h"

#include "velmot/gui/datadialogs.h"
#include "velmot/gui/listbox.h"

#include <memory>

class PHONEBOOKOPTSDIALOG : public DATADIALOGBOX {
public:
    // Runs the dialog for the book; true when accepted (the options are
    // stored, the sections applied), false when cancelled or the table
    // could not be locked.
    static bool EditOptions(WINDOW const& owner, PHONEBOOK& book);

    PHONEBOOKOPTSDIALOG(WINDOW const& owner, PHONEBOOK& book, PHONEEDITSECTIONS& sections);
    ~PHONEBOOKOPTSDIALOG() override;

    int Process(signed char noshow = 0) override;
    // The section buttons for the selection.
    void DisableItems();
    bool OnControlEvent(int event, CONTROL const& control, void* data) override;
    bool OnPushbutton(CONTROLID id) override;

    // The view options as shown; stored when accepted.
    int ReselectLast = 1, ShowTarget = 1, ShowComment = 1, ShowLastCall = 1, ShowTooltips = 1;
    STRING Font;

private:
    void Add();
    // Runs the name dialog for an item; false when cancelled.
    bool Rename(int index);
    void Delete(int index);
    void Swap(int a, int b);
    int Selected();
    void Select(int index);

    PHONEBOOK& Book;
    PHONEEDITSECTIONS& List;
    std::unique_ptr<LISTBOX> Box;
};
