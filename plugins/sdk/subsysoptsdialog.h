// The pane of the plug-in options dialog as plug-ins see it: a child window
// of the dialog that the host makes from the plug-in's layout and hands to
// the plug-in's OnOptsDialog operations (slots 9 to 12). Plug-ins read and
// set its controls through CHILDWINDOW (IsControlChecked,
// SetControlChecked, GetControlText, ...), which the shared class library
// exports. The host's dialog builds on these classes and may only add to
// them.
#pragma once

#include "velmot/gui/winchild.h"

class QORSUBSYSOPTSDLGBASE : public CHILDWINDOW {
public:
    using CHILDWINDOW::CHILDWINDOW;
};

class QORSUBSYSOPTSDIALOG : public QORSUBSYSOPTSDLGBASE {
public:
    using QORSUBSYSOPTSDLGBASE::QORSUBSYSOPTSDLGBASE;
};
