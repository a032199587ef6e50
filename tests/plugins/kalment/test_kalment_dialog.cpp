// The IND$FILE dialog in a 3270 session, answered by modal responders: its
// enabling rules, the command preview as the user changes the controls,
// the file button, the German layout, and the registry value it stores.
#include "tests/plugins/kalment/kalmentsession.h"

#include "velmot/gui/winentry.h"

using namespace kalmenttest;

namespace {

CONTROLID Id(char const (&sig)[5], int n)
{
    return CONTROLID{plat::FourCC(sig), n};
}

// The main window: the file button's choice goes into the field.
class PICKHOST : public SESSIONHOST {
public:
    std::string Pick;
    std::vector<std::string> Asked;
    void SelectFile(CONTROLID id, CONTROLPARENT parent, STRING*) override
    {
        CONTROL field(parent, id);
        Asked.push_back(field.GetText().Buf());
        if (!Pick.empty())
            field.SetControlText(Pick.c_str());
    }
};

class KalmentDialog : public KalmentSession {
protected:
    void TearDown() override
    {
        KalmentSession::TearDown(); // the session goes before its window
    }
    // The dialog's controls while it runs; false when none came.
    bool Dialog(bool download, std::function<void(CONTROLPARENT)> const& work)
    {
        bool shown = false;
        plat::AddModalResponder(plat::kModalWindow, [&](plat::ModalRequest const& r, plat::ModalAnswer&) {
            shown = true;
            Title = r.title;
            work(Controls(r.window));
            return true;
        });
        Started = download ? X().Download(nullptr, FILETRANSFER::ID_INDFILE, nullptr, 0, nullptr)
                           : X().Upload(nullptr, FILETRANSFER::ID_INDFILE, nullptr, 0, nullptr);
        return shown;
    }
    static std::string Text(CONTROLPARENT p, CONTROLID id) { return CONTROL(p, id).GetText().Buf(); }
    static bool Enabled(CONTROLPARENT p, CONTROLID id) { return CONTROL(p, id).IsEnabled(); }
    // A click as the control reports it: a check box turns over, a radio
    // button turns on (its neighbours off after the callbacks).
    static void Click(CONTROLPARENT p, CONTROLID id)
    {
        CONTROL c(p, id);
        c.SetControlValue(c.IsControlOfKind(CONTROLKIND_RADIO) ? 1 : !c.GetControlValue());
    }
    static void Press(CONTROLPARENT p, CONTROLID id) { PUSHBUTTON(p, id).SimulateHit(plat::kControlPartButton); }
    static std::string Stored(char const* name)
    {
        REGISTRY reg(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", "QOR6", REGISTRY::READWRITE);
        STRING value;
        return reg.Read(name, &value) ? value.Buf() : "<none>";
    }

    PICKHOST Picker;
    std::string Title;
    int Started = 0;
};

} // namespace

// The upload dialog: every rule and the preview after each change; a
// cancel stores nothing and starts nothing.
TEST_F(KalmentDialog, UploadRulesAndPreview)
{
    Start({.Host = &Picker});
    INDFILESETTINGS s = Settings(0, "in.txt", "DATA", 1);
    s.HostType = 1;
    s.UseOptions = 1;
    s.Options = "RECFM(V)";
    StoreSettings(s);
    std::string const before = Stored("IND$FILE_Dialog_Upload");
    struct STEP {
        char const* What;
        std::function<void(CONTROLPARENT)> Do;
        char const* Preview;
        bool CrLf, Remap, UseOptions, Options, Ok;
    };
    std::vector<STEP> const steps = {
        {"as stored", [](CONTROLPARENT) {}, "TSO IND$FILE PUT DATA ASCII CRLF RECFM(V)", true, true, true, true, true},
        {"binary", [](CONTROLPARENT p) { Click(p, Id("RADI", 2)); }, "TSO IND$FILE PUT DATA RECFM(V)", false, false,
         true, true, true},
        {"host type 2", [](CONTROLPARENT p) { Click(p, Id("RADI", 6)); }, "IND$FILE PUT DATA (RECFM(V))", false,
         false, true, true, true},
        {"append", [](CONTROLPARENT p) { Click(p, Id("CHEC", 3)); }, "IND$FILE PUT DATA (APPEND)", false, false,
         false, false, true},
        {"no append, no options",
         [](CONTROLPARENT p) {
             Click(p, Id("CHEC", 3));
             Click(p, Id("CHEC", 4));
         },
         "IND$FILE PUT DATA", false, false, true, false, true},
        {"text again, host type 0", [](CONTROLPARENT p) {
             Click(p, Id("RADI", 1));
             Click(p, Id("RADI", 4));
         },
         "IND$FILE PUT DATA ASCII CRLF", true, true, true, false, true},
        {"no host file", [](CONTROLPARENT p) { ENTRYFIELD(p, Id("EDIT", 2)).SetText(""); }, "IND$FILE PUT  ASCII CRLF",
         true, true, true, false, false},
        {"a host file typed", [](CONTROLPARENT p) { ENTRYFIELD(p, Id("EDIT", 2)).SetText("'USER.NEW'"); },
         "IND$FILE PUT 'USER.NEW' ASCII CRLF", true, true, true, false, true},
        {"no local file", [](CONTROLPARENT p) { ENTRYFIELD(p, Id("EDIT", 1)).SetText(""); },
         "IND$FILE PUT 'USER.NEW' ASCII CRLF", true, true, true, false, false},
    };
    std::vector<std::string> failures;
    ASSERT_TRUE(Dialog(false, [&](CONTROLPARENT p) {
        for (STEP const& step : steps) {
            step.Do(p);
            std::string const got = std::string(step.What) + ": " + Text(p, Id("TEXT", 3)) + " crlf " +
                                    std::to_string(Enabled(p, Id("CHEC", 1))) + " remap " +
                                    std::to_string(Enabled(p, Id("CHEC", 2))) + " use " +
                                    std::to_string(Enabled(p, Id("CHEC", 4))) + " options " +
                                    std::to_string(Enabled(p, Id("EDIT", 3))) + " ok " +
                                    std::to_string(Enabled(p, Id("OKAY", 0)));
            std::string const want = std::string(step.What) + ": " + step.Preview + " crlf " +
                                     std::to_string(step.CrLf) + " remap " + std::to_string(step.Remap) + " use " +
                                     std::to_string(step.UseOptions) + " options " + std::to_string(step.Options) +
                                     " ok " + std::to_string(step.Ok);
            if (got != want)
                failures.push_back("got  " + got + "\nwant " + want);
        }
        Press(p, Id("BACK", 0));
    }));
    for (std::string const& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(Title, "Upload IND$FILE");
    EXPECT_NE(Started, XFRSTART_STARTED);
    EXPECT_EQ(Stored("IND$FILE_Dialog_Upload"), before) << "a cancel stores nothing";
}

// The download dialog has no extra options; the file button fills the
// local name; OK stores the nine lines and starts the transfer with them.
TEST_F(KalmentDialog, DownloadStoresItsValues)
{
    Start({.Host = &Picker});
    StoreSettings(Settings(1, "", "", 1));
    Picker.Pick = Local("picked.txt");
    std::string preview;
    bool ok = true, extra = true;
    ASSERT_TRUE(Dialog(true, [&](CONTROLPARENT p) {
        ok = Enabled(p, Id("OKAY", 0));
        extra = CONTROL(p, Id("CHEC", 4)).IsValid() || CONTROL(p, Id("EDIT", 3)).IsValid();
        Press(p, Id("PUSH", 1));
        ENTRYFIELD(p, Id("EDIT", 2)).SetText("DATA TEXT A");
        Click(p, Id("RADI", 6));
        Click(p, Id("CHEC", 2)); // remap off
        preview = Text(p, Id("TEXT", 3));
        Press(p, Id("OKAY", 0));
    }));
    EXPECT_FALSE(ok) << "OK needs both names";
    EXPECT_FALSE(extra);
    EXPECT_EQ(Picker.Asked, std::vector<std::string>{""});
    EXPECT_EQ(preview, "IND$FILE GET DATA TEXT A (ASCII CRLF)");
    EXPECT_EQ(Stored("IND$FILE_Dialog_Download"),
              Local("picked.txt") + "\nDATA TEXT A\n1\n1\n0\n0\n2\n0\n" + kIndfileDefaultOptions);
    ASSERT_EQ(Started, XFRSTART_STARTED);
    // The host has no such file: its final text ends the transfer.
    ASSERT_TRUE(Run->RunUntil([&] { return X().TransferType() == FILETRANSFER::TYPE_IDLE; }, 60000));
    EXPECT_EQ(X().LastTransferError(), 1);
    EXPECT_EQ(Xfer().substr(0, 16), "XFER GET NOFILE ");
}

// The German layouts (language 49) hold the same controls as the English
// ones, in the same places, with texts of their own.
TEST(KalmentLayouts, GermanAndEnglishAlike)
{
    std::string out;
    std::string const script =
        "import json, sys\n"
        "w = json.load(open(sys.argv[1]))['windows']\n"
        "for d in ('DOWNLOAD', 'UPLOAD'):\n"
        "    e, g = w['DLG_INDFILE_%s_ENGLISH' % d], w['DLG_INDFILE_%s_GERMAN' % d]\n"
        "    ids = lambda x: [(c['id'][0], c['id'][1], tuple(c['frame'])) for c in x['controls']]\n"
        "    texts = lambda x: [c.get('title', '') for c in x['controls'] if c.get('title')]\n"
        "    same = [a == b for a, b in zip(texts(e), texts(g)) if a not in ('...', 'OK', 'Text (ASCII)')]\n"
        "    print(d, ids(e) == ids(g), e['bounds'] == g['bounds'], any(same))\n";
    ASSERT_EQ(testutil::RunProgram({"python3", "-c", script, QOR_KALMENT_NIBS}, &out), 0);
    EXPECT_EQ(out, "DOWNLOAD True True False\nUPLOAD True True False\n");
}
