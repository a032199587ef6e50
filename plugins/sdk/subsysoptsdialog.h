// The pane of the plug-in options dialog as plug-ins see it: a child window
// of the dialog that the host makes from the plug-in's layout and hands to
// the plug-in's OnOptsDialog operations (slots 9 to 12). Plug-ins read and
// set its controls through CHILDWINDOW (IsControlChecked,
// SetControlChecked, GetControlText, ...), which the shared class library
// exports. The host's dialog builds on these classes and may only add to
// them.
//
// A plug-in names its pane's layout with GetOptsDialogId (slot 8, by the
// language of its QORPUBLIC: 49 German, else English): a window of the
// layouts in "<PlugIns>/<module>/nibs" beside the bundle whose first
// control is a user pane holding the pane's controls. OnOptsDialogInit
// (slot 9) fills the controls from the parameter string ("[id]" and the
// plug-in's own text, without the switch's "-"); OnOptsDialogGetVaues
// (slot 12) writes the string back into a buffer of at most 1024 bytes and
// answers non-zero when it did. The host cuts what it reads there to the
// buffer and to the caller's room.
//
// The constructor, the destructor and the overrides are the host's: a
// plug-in never makes or deletes a pane.
#pragma once

#include "velmot/gui/winchild.h"

class QORSUBSYSTEM;

class QORSUBSYSOPTSDLGBASE : public CHILDWINDOW {
public:
    using CHILDWINDOW::CHILDWINDOW;
};

class QORSUBSYSOPTSDIALOG : public QORSUBSYSOPTSDLGBASE {
public:
    // The largest answer read from a plug-in, NUL included.
    static constexpr int MAXANSWER = 1024;

    // The pane `resource` of the layouts of the bundle `module` (a
    // DLLINTERFACE; null: the program's own), as child "IDC_" 10 of the
    // parent. Its answer goes into parm (room for max bytes) when it is
    // deleted. `frame` is non-zero when the options dialog's frame places
    // it, zero when a page does.
    QORSUBSYSOPTSDIALOG(CONTROLPARENT parent, char const* resource, void* module, QORSUBSYSTEM* object, char* parm,
                        int max, signed char frame);
    // Writes the plug-in's answer into the parameter buffer (GetResult).
    ~QORSUBSYSOPTSDIALOG() override;

    int OnPaint() override;
    // To the plug-in's slots 10 and 11; nothing without a plug-in object.
    bool OnPushbutton(CONTROLID id) override;
    bool OnControlEvent(int event, CONTROL const& control, void* data) override;

    // Asks the plug-in for its values and copies them into buf (room for
    // max bytes; more than MAXANSWER counts as MAXANSWER) and, when field
    // is given, into that entry field. False (buf unchanged) without a
    // plug-in object, when it gives no answer, or when the pane's controls
    // are gone.
    bool GetResult(char* buf, int max, CONTROL* field);

    QORSUBSYSTEM* Object() const { return pObject; }
    bool ByFrame() const { return Frame != 0; }

private:
    QORSUBSYSTEM* pObject;
    char* Parm;
    int ParmMax;
    signed char Frame;
};
