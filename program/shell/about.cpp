// The About box: the program's icon, name, version and build architecture,
// the build's date and the copyright line of this year, with a button that
// opens the help page on the software the program links.
#include "program/shell/app.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/gui/helpfile.h"
#include "velmot/gui/windialog.h"

#include <string>

namespace {

constexpr uint32_t kAboutPush = plat::FourCC("PUSH");
constexpr uint32_t kAboutStat = plat::FourCC("STAT");

} // namespace

// The architecture the program was built for, as the About box names it.
char const* APP::BuildArchitecture()
{
#if defined(__x86_64__)
    return "x86-64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "x86";
#else
    return "unknown";
#endif
}

// The texts of the box's three lines: name and version, build date,
// copyright of this year.
std::array<std::string, 3> APP::AboutTexts()
{
    _SYSTEMTIME const now = OSYS::LocalSystemtimeFromLtime(OSYS::GetLTime());
    STRING copyright;
    copyright.Format(OSYS::GetStringFromResource("IDS_ABOUT_COPYRIGHT_QOR").Buf(), static_cast<int>(now.wYear));
    return {std::string(gTermName) + " (" + BuildArchitecture() + ")", gCompiled, copyright.Buf()};
}

int APP::AboutBox()
{
    LOGIT("APP::AboutBox\n");
    DIALOG dialog("DLG_WIN_ABOUT", GetWindow());
    if (!dialog.IsValid())
        return 0;
    std::array<std::string, 3> texts = AboutTexts();
    // A site's hook library may add a line of its own to the information.
    char hooked[qorhook::kTextBuffer] = {};
    uintptr_t answer = 0;
    Hooks().Call(qorhook::kAbout, &answer, hooked, qorhook::kTextBuffer);
    hooked[sizeof hooked - 1] = '\0';
    if (answer != 0)
        texts[2] += std::string("\n") + hooked;
    for (int i = 0; i < 3; ++i)
        dialog.SetControlText(CONTROLID{kAboutStat, i + 1}, texts[static_cast<size_t>(i)].c_str());
    dialog.ShowControl(CONTROLID{kAboutPush, 0}, false);
    dialog.ShowControl(CONTROLID{kAboutPush, 2}, false);
    ++ChildDialogs;
    int const rc = dialog.Process();
    --ChildDialogs;
    // PUSI: the button PUSH 1 asks for the page on the software used.
    if (static_cast<uint32_t>(rc) == kAboutPush + 1) {
        if (HELPFILE* help = HELPFILE::GetInstance(); help && help->IsValid())
            help->Display("HLP_SOFTWARECOPYRIGHT");
    }
    LOGIT("APP::AboutBox done, rc= %d\n", rc);
    return 0;
}
