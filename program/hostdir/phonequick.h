// The history of the quick-connect dialog: the last eight connections made
// without a host-directory entry, most recent first, kept in the registry
// store through a recent-files list ("Connections", values "Connection00"
// onward), each value the text form of a HASH with the keys "DeviceId",
// "EmulationId", "Number", "Port", "User", "Keyfile", "GlobAuthfile",
// "DeviceParm", "EmulationParm" and "SessionProfile". No password is kept
// here (the password cache holds them).
//
// PHONEQUICKCONNECTDIALOG, the quick-connect dialog ("DLG_WIN_PHONE_QUICKCONNECT"
// in resources/nibs/dial.json): destination (a combo box of the history),
// port or dial type, device, emulation and their options, session profile,
// and for the SSH devices user name, password, key file. Picking a history
// item fills the fields again (the password from the password cache). The
// login rows are shown for devices 8 and 9 only: the window ends after the
// last row its device uses.
//
// Main thread only.
#pragma once

#include "velmot/gui/datadialogs.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class POPUPBOX;
class SESSION;
struct QUICKCONNECTFORM;

// One remembered connection; device id 0 is an empty record.
struct DIALHISTORY {
    int32_t deviceid;
    int32_t emulationid; // -1: none
    char number[65];
    char port[16];
    char user[33];
    char keyfile[260];
    char globauthfile[8]; // "0" or "1"
    char deviceparm[128];
    char emulationparm[128];
    char sessionprofile[260];
};

class QUICKCONNECTHISTORY {
public:
    static constexpr int COUNT = 8;
    enum { ADD = 1, LOAD = 2, STORE = 3 };
    // Brings a module's parameter text (128 bytes) to the module's current
    // form: layer 0 the devices, 1 the emulations.
    using MATCH = std::function<void(int layer, int id, char* parm)>;

    explicit QUICKCONNECTHISTORY(MATCH match = {});

    // ADD puts the record at the front (a record with the same number and
    // port moves there instead of being kept twice; the eighth falls out);
    // LOAD reads the history from the registry store, STORE writes it.
    // Other operations do nothing.
    void DialHistoryFunction(int op, DIALHISTORY const* record);

    DIALHISTORY Records[COUNT] = {};

private:
    void Match(DIALHISTORY& r);
    MATCH Matcher;
};

class PHONEQUICKCONNECTDIALOG : public DATADIALOGBOX {
public:
    // The bottom of the last row shown per device (client coordinates).
    static constexpr int LASTROW_OTHER = 248;
    static constexpr int LASTROW_USER = 282;  // device 8: the user row
    static constexpr int LASTROW_LOGIN = 402; // device 9: user, password, key file

    PHONEQUICKCONNECTDIALOG(WINDOW const& parent, char const* resource, SESSION& session, QUICKCONNECTFORM& form,
                            QUICKCONNECTHISTORY& history);
    ~PHONEQUICKCONNECTDIALOG() override;

    // The main window was started with a device ("/DEV:"): the history's
    // first record does not replace it.
    void SetDeviceGiven(bool given) { DeviceGiven = given; }
    // Runs the dialog: the closing button, 0 on cancel. Closed with a
    // button, the form holds what the user chose.
    int Process(signed char noshow = 0) override;
    void ValuesToDialog() override;
    bool OnControlEvent(int event, CONTROL const& control, void* data) override;
    bool OnPushbutton(CONTROLID id) override;
    bool OnDialogDismissed(int code) override;

    // Lays the rows out for the device: the buttons follow its last row,
    // the window's height follows the buttons.
    void SizeDialWindow(signed char initial, int device);
    // Fills the fields from history record index.
    void PickHistory(int index);
    // The id of the device chosen in the list (-1: none).
    int SelectedDevice();

    // The profile list: the text of "IDS_DEFAULTASCURRENT", then the
    // "*.qor" files of the session's options folder by name (at most 511).
    static void FillSessionProfiles(SESSION& session, STRINGARRAY& out);
    static void FillSessionProfileList(SESSION& session, POPUPBOX& list);
    // The button beside a profile list (context the session): hands the
    // chosen profile to the session's profile editing; when that answers,
    // the list is filled anew and selects the profile edited (its file
    // name), or its first item when the profile was deleted.
    static void PushFnctSessionProfile(void* session, CONTROLID list, CONTROLPARENT parent, STRING* parm);

    // The options a module's field shows when the module is chosen: the
    // text typed there while it was chosen before, else "-" and the
    // profile's stored options (layer 0 the devices, 1 the emulations).
    std::string OptionsFor(int layer, int id);
    // The id a module's option text names ("[n]", after a leading "-"),
    // -1 when it names none.
    static int OptionsTag(char const* text);

private:
    void DeviceChanged();
    void EmulationChanged();
    // The option field of a layer follows the module chosen: the text of
    // the one left is kept for it, the chosen one's shown.
    void FollowModule(int layer, int id);
    // Options naming another module than the one chosen are refused with
    // a message; true when both fields may go.
    bool OptionsAgree();
    int SelectedEmulation();
    // The login rows' states: device 9 (8: the user row), then the user
    // field not empty.
    void EnableLogin();
    void SelectText(CONTROLID list, char const* text);

    SESSION& S;
    QUICKCONNECTFORM& Form;
    QUICKCONNECTHISTORY& History;
    STRING Port, User, Password, KeyFile, DevOpts, EmuOpts, Profile, DevName, EmuName;
    int DialType = 0;
    signed char Store = 0, Global = 0, ShowStart = 0;
    STRINGARRAY Devices{64}, Emulations{64}, Profiles{64};
    std::vector<int> DeviceIds;
    std::vector<int> HistoryIndex; // combo item -> history record
    int Shown = -1;
    bool First = true;
    // The SSH device's answer to QUERYAUTHFILES (-1: none), asked once.
    int KeyFiles = -1;
    bool KeyFilesAsked = false;
    bool DeviceGiven = false;
    // Per layer: the module whose options the field shows (-1: not known
    // yet), and the texts typed for the modules left.
    int OptionsOf[2] = {-1, -1};
    std::map<int, std::string> Typed[2];
};
