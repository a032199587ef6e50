// PHONERULESBOX: a single-page data dialog of the host directory whose
// disable rules hold from the start, not only after the first click: the
// depending controls named in Sources are looked at once before it shows.
//
// Main thread only.
#pragma once

#include "velmot/gui/datadialogs.h"
#include "velmot/gui/wincallbacks.h"

#include <vector>

class PHONERULESBOX : public DATADIALOGBOX {
public:
    PHONERULESBOX(char const* nib, WINDOW const& owner) : DATADIALOGBOX(nib, owner, nullptr) {}

    int Process(signed char noshow = 0) override
    {
        Save = 1;
        ValuesToDialog();
        CONTROLPARENT const p = GetControlParent();
        for (CONTROLID const& id : Sources)
            DATADIALOGBASE::HandleControlEvent(CONTROLEVENT_CLICKED, CONTROL(p, id), nullptr);
        return DIALOG::Process(noshow != 0);
    }

    // The depending controls of the rules.
    std::vector<CONTROLID> Sources;
};
