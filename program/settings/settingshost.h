// What the program settings ask of the main window that owns them.
//
// The main window implements SETTINGSHOST; the defaults do nothing and
// answer "no", so a test or a tool can run the settings without windows.
// Every operation is called on the main thread.
#pragma once

#include "program/settings/adminopts.h"
#include "velmot/core/stringarray.h"
#include "velmot/core/strings.h"
#include "velmot/gui/wincontrols.h"

#include <cstdint>

class SETTINGSHOST {
public:
    virtual ~SETTINGSHOST() = default;

    // The main window's administrator record.
    virtual ADMINOPTS& Admin() = 0;

    // The restriction level of the "RESTRICT" switch: bit 0 program settings
    // and session profiles, bit 1 host directory, bit 2 right-button menu.
    virtual int RestrictLevel() { return 0; }

    // Apply the settings again (user message 1033 to the main window).
    virtual void PostApplySettings() {}

    // Tell the other running instances (the program's notice between
    // instances: message, first and second parameter).
    virtual void SendIpcMessage(uint32_t msg, uint32_t mp1, uint32_t mp2) {}

    // The error box for a failed file operation (the name and the system's
    // text for errno), and a plain error box.
    virtual void FileError(char const* name) {}
    virtual void ErrorMsg(char const* text) {}

    // The dialog "DLG_WIN_WORKDIRNOTFOUND" for a missing data folder: the
    // folder and the version for its texts, whether push button 1
    // (relocate) is enabled. Returns 0 or 1 for push buttons 0 (create) and
    // 1 (relocate), -1 for any other way of closing it.
    virtual int WorkdirNotFound(char const* folder, char const* version, bool allowRelocate) { return -1; }

    // A folder picker; empty when nothing was chosen.
    virtual STRING AskDirectory(char const* title, char const* start) { return STRING(); }

    // A yes/no question; true for yes.
    virtual bool YesNoRequest(char const* text) { return false; }

    // What the settings editor asks of its window.
    // The options password asked for; true when it was given.
    virtual bool VerifyOptionsPassword() { return false; }
    // An information box that is shown once for good under the key.
    virtual void SettingsInfoOnce(char const* title, char const* text, char const* key) {}
    // Posts a user message to every session of the window.
    virtual void PostToAllSessions(int msg) {}
    // The fixed-pitch terminal fonts, each as a font description text, at
    // most max of them.
    virtual void FixedFontDescriptions(WSTRINGARRAY& out, int max) {}
    // The password cache's list dialog over the window `over`.
    virtual void ManagePasswords(plat::WindowRef over) {}
    // The file and folder pickers of the editor's "..." buttons: parm is
    // the start folder, a line end and the title (a file), or the start
    // folder (a folder); the chosen path goes into the field `id`.
    virtual void SelectFile(CONTROLID id, CONTROLPARENT parent, STRING* parm) {}
    virtual void SelectFolder(CONTROLID id, CONTROLPARENT parent, STRING* parm) {}
};
