// Message boxes: the buttons each question offers and what each answer
// returns, in English and German; the "don't show again" answers kept in
// the caller's HASH; the report of a failed file operation; the gradient.
#include "tests/support/pixels.h"
#include "tests/velmot/gui/toolkit_fixture.h"
#include "tests/velmot/gui/questions_fixture.h"
#include "velmot/core/osys.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/wintarvo.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <functional>

using namespace guifix;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using MsgBoxTest = ToolkitTest;

// Each case primes AlertAnswers with the 1-based button to press, runs its question once, and
// checks the return value, the one alert's text, its buttons in order and its icon type.
TEST_F(MsgBoxTest, EachQuestionOffersItsButtonsAndTurnsTheAnswerIntoItsResult)
{
    using Ask = std::function<int()>;
    // button counts the buttons as shown, from 1, and result is what the call returns for it. For
    // example, "no" presses the second of Yes/No and expects 0, and "cancel" presses the third of
    // three and expects -1.
    struct Case {
        char const* name;
        Ask ask;
        int button;
        int result;
        std::vector<std::string> buttons;
        int type; // the icon: errors the error's, questions the question's
    };
    std::vector<std::string> const ok = {"OK"};
    std::vector<std::string> const yesNo = {"Yes", "No"};
    std::vector<std::string> const yesNoCancel = {"Yes", "No", "Cancel"};
    Case const cases[] = {
        {"error", [] { return WINTARVO::ErrorMsgBox(nullptr, "Title", "Text"); }, 1, 1, ok, plat::kAlertStop},
        {"warning", [] { return WINTARVO::WarningMsgBox(nullptr, "Title", "Text"); }, 1, 1, ok, plat::kAlertCaution},
        {"information", [] { return WINTARVO::InfoMsgBox(nullptr, "Title", "Text"); }, 1, 1, ok, plat::kAlertNote},
        {"yes", [] { return int(WINTARVO::YesNoMsgBox(nullptr, "Title", "Text")); }, 1, 1, yesNo,
         plat::kAlertQuestion},
        {"no", [] { return int(WINTARVO::YesNoMsgBox(nullptr, "Title", "Text")); }, 2, 0, yesNo,
         plat::kAlertQuestion},
        {"yes of three", [] { return WINTARVO::YesNoCancelMsgBox(nullptr, "Title", "Text"); }, 1, 1, yesNoCancel,
         plat::kAlertQuestion},
        {"no of three", [] { return WINTARVO::YesNoCancelMsgBox(nullptr, "Title", "Text"); }, 2, 0, yesNoCancel,
         plat::kAlertQuestion},
        {"cancel", [] { return WINTARVO::YesNoCancelMsgBox(nullptr, "Title", "Text"); }, 3, -1, yesNoCancel,
         plat::kAlertQuestion},
        {"a question that may not be asked again",
         [] {
             // The HASH is new on every run, so no stored answer hides the alert. Passing a state
             // and key is what adds the third button, "Don't show again".
             HASH state;
             return WINTARVO::YesNoMsgBox(nullptr, "Title", "Text", state, "key");
         },
         1, 1, {"Yes", "No", "Don't show again"}, plat::kAlertQuestion},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // It is created inside the loop, so the texts, buttons and types checked below belong to
        // this case's single alert only.
        AlertAnswers answers(c.button);
        EXPECT_EQ(c.ask(), c.result);
        // The title and the text reach the alert as one string, joined by a newline.
        EXPECT_THAT(answers.texts, ElementsAre("Title\nText"));
        // There is exactly one alert, and its button list equals c.buttons in order.
        EXPECT_THAT(answers.buttons, ElementsAre(c.buttons));
        EXPECT_THAT(answers.types, ElementsAre(c.type));
    }
}

// Both alerts are answered with their second button, "No", which is why both calls return 0. The
// labels of the three-button box and of the box with "don't show again" both come out in German.
TEST_F(MsgBoxTest, GermanButtons)
{
    // The German locale stays in force for the whole test, because the object lives until the end
    // of scope.
    LOCALE const german(LOCALE_GERMAN);
    HASH state;
    AlertAnswers answers(2, 2);
    EXPECT_EQ(WINTARVO::YesNoCancelMsgBox(nullptr, "Titel", "Text"), 0);
    EXPECT_EQ(WINTARVO::YesNoMsgBox(nullptr, "Titel", "Text", state, "frage"), 0);
    EXPECT_THAT(answers.buttons, ElementsAre(ElementsAre("Ja", "Nein", "Abbruch"),
                                             ElementsAre("Ja", "Nein", "Nicht mehr anzeigen")));
}

TEST_F(MsgBoxTest, DontShowAgainIsRememberedInTheCallersHash)
{
    HASH state;
    {
        AlertAnswers answers(2); // "Don't show again", the second button shown
        WINTARVO::InfoMsgBox(nullptr, "Title", "Note this.", state, "note");
        EXPECT_THAT(answers.buttons, ElementsAre(ElementsAre("OK", "Don't show again")));
    }
    // Pressing "Don't show again" stores "1" under the caller's key.
    EXPECT_STREQ(state["note"].Buf(), "1");
    {
        AlertAnswers answers(1);
        // "note" now holds "1", so this call shows no alert at all.
        WINTARVO::InfoMsgBox(nullptr, "Title", "Note this.", state, "note");
        WINTARVO::ErrorMsgBox(nullptr, "Title", "Other key.", state, "other");
        EXPECT_THAT(answers.texts, ElementsAre("Title\nOther key.")); // only the other question
    }
    // An ordinary answer writes "0" under a key that had no value before.
    EXPECT_STREQ(state["other"].Buf(), "0");

    // A yes/no question: "don't show again" counts as yes; a stored 0 asks.
    struct Case {
        // stored is the value before the call, and "" means the key is absent. after is the value
        // left behind, and asked is the number of alerts shown (0 or 1). For example, {"0",3,...}
        // presses "Don't show again": it returns yes (1) and stores "1". A stored "1" or "7" shows
        // nothing, returns 1 and leaves the value as it was.
        char const* stored;
        int button;
        int result;
        char const* after;
        size_t asked;
    } const cases[] = {
        {"", 1, 1, "0", 1}, {"0", 2, 0, "0", 1}, {"0", 3, 1, "1", 1}, {"1", 2, 1, "1", 0}, {"7", 2, 1, "7", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string("stored ") + c.stored + ", button " + std::to_string(c.button));
        HASH q;
        // An empty stored value leaves the key out of q entirely. Like a stored "0", this still
        // asks and leaves "0" behind.
        if (*c.stored)
            q["ask"] = c.stored;
        AlertAnswers answers(c.button);
        EXPECT_EQ(WINTARVO::YesNoMsgBox(nullptr, "Title", "Go on?", q, "ask"), c.result);
        EXPECT_STREQ(q["ask"].Buf(), c.after);
        EXPECT_EQ(answers.texts.size(), c.asked);
        // buttons[0] exists only when an alert was actually shown.
        if (c.asked) {
            EXPECT_THAT(answers.buttons[0], ElementsAre("Yes", "No", "Don't show again"));
        }
    }
}

TEST_F(MsgBoxTest, EscapeAnswersAsTheCancelButtonOrAsTheDefaultWithoutOne)
{
    // Escape (and the close box) is the user's "not now": it must never
    // pick "Don't show again", which would hide the message for good.
    using Ask = std::function<int(HASH&)>;
    // ask takes the HASH so that the variants that can be hidden write into the same state the
    // loop checks afterwards.
    struct Case {
        char const* name;
        Ask ask;
        int result;
        char const* stored; // the "don't show again" state after it
    } const cases[] = {
        {"information", [](HASH&) { return WINTARVO::InfoMsgBox(nullptr, "T", "Text"); }, 1, ""},
        {"yes or no", [](HASH&) { return int(WINTARVO::YesNoMsgBox(nullptr, "T", "Text")); }, 0, ""},
        {"yes, no or cancel", [](HASH&) { return WINTARVO::YesNoCancelMsgBox(nullptr, "T", "Text"); }, 0, ""},
        {"information that may be hidden",
         [](HASH& h) {
             WINTARVO::InfoMsgBox(nullptr, "T", "Text", h, "key");
             // The return value of the box is not what this case checks. Returning the expected 1
             // keeps the result comparison neutral, so only the stored state is tested.
             return 1;
         },
         1, "0"},
        {"error that may be hidden",
         [](HASH& h) {
             WINTARVO::ErrorMsgBox(nullptr, "T", "Text", h, "key");
             return 1;
         },
         1, "0"},
        {"question that may be hidden", [](HASH& h) { return WINTARVO::YesNoMsgBox(nullptr, "T", "Text", h, "key"); },
         0, "0"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        HASH state;
        // Escape answers every alert shown while this object lives. That includes the second ask
        // further down.
        AlertAnswers answers(plat::kChoiceEscape, 2);
        EXPECT_EQ(c.ask(state), c.result);
        // The cases without a key never write one, so the value read back is empty. The cases with
        // a key must hold "0", never "1".
        EXPECT_STREQ(state["key"].Buf(), c.stored);
        // Asked again: nothing was hidden.
        if (*c.stored) {
            // A second alert can appear only if escape stored "0". A stored "1" would suppress it.
            c.ask(state);
            EXPECT_EQ(answers.texts.size(), 2u);
        }
    }
}

TEST_F(MsgBoxTest, DontShowAgainKeepsTheHashLockedAndNamesTheApplicationWithoutATitle)
{
    HASH state;
    state["known"] = "0";
    // The table is now locked against new keys, and "fresh" is not among them.
    state.AllowNewKeys(false);
    AlertAnswers answers(1);
    // With no title, the alert's text starts with the application's name, "Qor".
    WINTARVO::WarningMsgBox(nullptr, nullptr, "Careful.", state, "fresh");
    EXPECT_THAT(answers.texts, ElementsAre("Qor\nCareful."));
    // Even with the table locked, the answer to the new key is stored as "0".
    EXPECT_STREQ(state["fresh"].Buf(), "0");
    EXPECT_TRUE(state.AllowNewKeys(true)) << "the table was left open for new keys";

    // With a null key the call returns 0 and shows no alert, since texts still holds one entry. It
    // reports "pstatekey" instead.
    EXPECT_EQ(WINTARVO::DontShowAgainMessage(ALERTTYPE_NOTE, false, nullptr, "T", "x", state, nullptr), 0);
    EXPECT_THAT(Reported(), ElementsAre("pstatekey"));
    EXPECT_EQ(answers.texts.size(), 1u);
}

TEST_F(MsgBoxTest, AFailedFileOperationIsReportedWithTheSystemsText)
{
    AlertAnswers answers(1, 3);
    // The message takes the system's text for errno, so errno has to be set before the failing
    // call. That call returns 1.
    errno = ENOENT;
    EXPECT_EQ(TARVOAPP::VerifyResult(0, "/data/log.txt"), 1);
    errno = 0;
    // With errno 0 the error part reads "-". The result of 1 still produces an alert, as the
    // second expected text shows.
    TARVOAPP::VerifyResult(1, "a.txt");
    {
        // German applies only inside this block, so only the third message is in German.
        LOCALE const german(LOCALE_GERMAN);
        errno = EACCES;
        TARVOAPP::VerifyResult(0, "b.txt");
    }
    // The single line breaks of the texts flow into running text.
    EXPECT_THAT(answers.texts,
                ElementsAre("Qor\nAn error occurred during a file operation Filename: /data/log.txt Error: " +
                                std::string(strerror(ENOENT)),
                            "Qor\nAn error occurred during a file operation Filename: a.txt Error: -",
                            "Qor\nWaehrend einer Dateioperation trat ein Fehler auf. Dateiname: b.txt Fehler: " +
                                std::string(strerror(EACCES))));
}

TEST_F(MsgBoxTest, AlertTextsArePreparedAsTheAlertShowsThem)
{
    // Single newlines become spaces, and a blank line becomes "\r\r".
    EXPECT_STREQ(WINTARVO::WrapMsgBoxString("one\ntwo\n\nthree", -1, 0).Buf(), "one two\r\rthree");
    // A leading "##NOWRAP##\r" is dropped, and the rest keeps its breaks unchanged.
    EXPECT_STREQ(WINTARVO::WrapMsgBoxString("##NOWRAP##\rone\rtwo", -1, 0).Buf(), "one\rtwo");
}

// The gradient, drawn on a bitmap: bands of (height / 50) rows, one line
// per row or column where that is below two.
class Gradient : public ::testing::Test {
protected:
    static constexpr COLORREF kFrom = 0x000000FF; // red
    static constexpr COLORREF kTo = 0x00FF0000;   // blue

    // The colour of pixel (x, y) as 0x00BBGGRR, taken back from the
    // premultiplied pixel (a line may cover its row a little less than
    // wholly); a pixel hardly covered reads as 0xFFFFFFFF.
    COLORREF At(MEMORYBITMAP& bitmap, int x, int y)
    {
        // The pixel is premultiplied, so each channel is divided back by alpha. Rounding is to
        // nearest: a=255, c=100 gives (25500+127)/255 = 100.
        uint32_t const p = bitmap.GetBitmap()->Pixel(x, y);
        int const a = pixeltest::Alpha(p);
        if (a < 200)
            return 0xFFFFFFFF;
        auto channel = [a](int c) { return static_cast<COLORREF>((c * 255 + a / 2) / a); };
        return channel(pixeltest::Red(p)) | (channel(pixeltest::Green(p)) << 8) |
               (channel(pixeltest::Blue(p)) << 16);
    }
    // Whether two colours are the same but for rounding.
    static bool Near(COLORREF a, COLORREF b)
    {
        // The R, G and B bytes may each differ by 1. The high byte is ignored.
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1)
                return false;
        return true;
    }
};

TEST_F(Gradient, VerticalBandsFollowTheHeightAndHorizontalLinesEachColumn)
{
    // band is the number of rows per band: height / 50, but at least 1. So 100 gives 2, 30 gives 1
    // (30/50 is 0), and 160 gives 3.
    struct Case {
        int height;
        int band;
    } const cases[] = {{100, 2}, {30, 1}, {160, 3}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.height);
        MEMORYBITMAP bitmap(20, c.height);
        WINDC dc(bitmap, bitmap.GetRect(), true);
        RECT const r{0, 0, 20, c.height};
        EXPECT_EQ(WINTARVO::FillRectGradient(dc, &r, kFrom, kTo, true), 1);
        for (int y = 0; y < c.height; ++y) {
            // Each row takes the colour of its band's first row. With band 2, row 5 has bandTop 4
            // and expects a 4% blend (4/100*100).
            int const bandTop = y / c.band * c.band;
            COLORREF const want = OSYS::CalcColorBlend(kFrom, kTo, double(bandTop) / c.height * 100.0);
            ASSERT_TRUE(Near(At(bitmap, 10, y), want)) << "row " << y << ": " << std::hex << At(bitmap, 10, y)
                                                       << " for " << want;
        }
        // The first rows of two neighbouring bands must differ, so the fill is banded and not
        // plain.
        EXPECT_NE(At(bitmap, 0, 0), At(bitmap, 0, c.band)); // the bands differ
    }

    // A horizontal gradient 40 wide gives 40/50, below two, so every column gets its own line.
    // Column x expects an x/40 blend.
    MEMORYBITMAP bitmap(40, 10);
    WINDC dc(bitmap, bitmap.GetRect(), true);
    RECT const r{0, 0, 40, 10};
    EXPECT_EQ(WINTARVO::FillRectGradient(dc, &r, kFrom, kTo, false), 1);
    for (int x = 0; x < 40; ++x)
        ASSERT_TRUE(Near(At(bitmap, x, 5), OSYS::CalcColorBlend(kFrom, kTo, double(x) / 40 * 100.0))) << x;
    EXPECT_TRUE(Near(At(bitmap, 0, 0), kFrom));

    // One colour: a plain fill.
    EXPECT_EQ(WINTARVO::FillRectGradient(dc, &r, kTo, kTo, false), dc.FillRect(&r, kTo));
    EXPECT_TRUE(Near(At(bitmap, 39, 9), kTo));
}

} // namespace
