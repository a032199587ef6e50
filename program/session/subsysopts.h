// The plug-in options dialog: the modal frame "DLG_WIN_SUBSYSTEM" around a
// module's pane (QORSUBSYSOPTSDIALOG, plugins/sdk/subsysoptsdialog.h).
//
// The frame carries the switch (check box "CHEC" 49: off is the "-" before
// a parameter string), the group box "STAT" 0 with the module's name around
// the pane, the hidden placeholder "RECT" 1 where the pane goes, the text
// "STAT" 2 shown instead of the pane while the switch is off, and the
// hidden entry "EDIT" 0 with the module's id for the help. The window is
// as high as the pane needs while the switch is on, and shrinks to the text
// while it is off.
//
// Main thread only.
#pragma once

#include "plugins/sdk/subsysoptsdialog.h"
#include "velmot/gui/windialog.h"

class SUBSYS;

class SUBSYSOPTSDIALOGBOX : public DIALOG {
public:
    // The frame over the pane of id, which reads and writes buffer (room
    // for max bytes); *on is the switch.
    SUBSYSOPTSDIALOGBOX(SUBSYS* host, int id, char* buffer, int max, signed char* on, plat::WindowRef owner);
    ~SUBSYSOPTSDIALOGBOX() override;

    bool OnHelp() override;
    bool OnPushbutton(CONTROLID id) override;
    bool OnControlEvent(int event, CONTROL const& control, void* data) override;
    bool OnSized() override;
    // Runs the dialog; the pane is deleted afterwards (Cancel included),
    // which leaves its answer in the buffer; OK keeps the switch.
    int Process(bool noshow = false) override;

    QORSUBSYSOPTSDIALOG* Pane() const { return pPane; }
    // The topic OnHelp shows.
    STRING HelpTopic() const;

private:
    void ShowSwitched(bool on);

    SUBSYS* Host;
    signed char* Switch;
    [[maybe_unused]] int SubId;
    QORSUBSYSOPTSDIALOG* pPane = nullptr;
    int PaneMargin = 0;  // below the placeholder
    int FrameMargin = 0; // below the name frame
    int ButtonMargin = 0; // from the top of the buttons to the bottom
    int FullWidth = 0;
    int FullHeight = 0;  // client height with the pane shown
};
