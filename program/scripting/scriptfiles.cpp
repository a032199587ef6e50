// SCRIPT: script files: choosing one, and splitting a command line into a
// script and its argument (script.h). The scrambled form is read by the
// REXX engine (REXXSCRIPT::Unscramble).
#include "program/scripting/script.h"

#include "program/scripting/scriptsession.h"

#include "program/shell/miscclasses.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

bool IsPlainFile(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the file begins with a REXX comment or a "--" line.
bool StartsLikeScript(std::string const& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char head[2] = {};
    size_t const n = fread(head, 1, 2, f);
    fclose(f);
    return n == 2 && ((head[0] == '/' && head[1] == '*') || (head[0] == '-' && head[1] == '-'));
}

} // namespace

std::string SCRIPT::ScriptFolder() const
{
    std::string const work = Session.WorkFolder() ? Session.WorkFolder() : "";
    FILENAME setting;
    setting.InitFromString(Session.Settings.data.ScriptPath);
    return FILENAME(work.c_str(), setting.Buf()).Buf();
}

std::string SCRIPT::GetNameDialog(char const* name)
{
    std::string const folder = ScriptFolder();
    if (name && *name)
        return FILENAME(folder.c_str(), name).Buf();
    std::string start = folder;
    RECENTFILES* recent = Session.ScriptRecentList();
    if (recent && !Session.Settings.data.NoRexxRememberPath && recent->NumItems() > 0) {
        STRING const* item = (*recent)[0];
        std::string const first = item ? item->Buf() : "";
        if (IsPlainFile(first))
            start = first;
    }
    std::string title = scriptsession::Text("IDS_SELECTSCRIPT").Buf();
    std::string const ext = GetDefaultExtension();
    std::string const shown = ext.size() > 1 && ext[0] == '*' ? ext.substr(1) : ext;
    if (shown != ".qrx") {
        size_t const at = title.find(".qrx");
        if (at != std::string::npos)
            title.replace(at, 4, shown);
    }
    STRING chosen = Session.Host.AskFilename(title.c_str(), start.c_str(), nullptr);
    return chosen.Buf();
}

bool SCRIPT::ParseArg(char const* line, char const* folder, std::string* program, std::string* argument)
{
    LOGIT("SCRIPT::ParseArg '%s'\n", line ? line : "<NULL>");
    std::string text = line ? std::string(line).substr(0, 1023) : std::string();
    program->clear();
    argument->clear();
    size_t const lf = text.find('\n');
    if (lf != std::string::npos) {
        *argument = text.substr(lf + 1);
        text.resize(lf);
    }
    std::string const work = Session.WorkFolder() ? Session.WorkFolder() : "";
    FILENAME given;
    given.InitFromString(folder ? folder : "");
    std::string const bases[] = {
        FILENAME(work.c_str(), given.Buf()).Buf(),
        work,
        TARVOAPP::GetGlobalWorkDir().Buf(),
        OSYS::GetCurrentDirectory().Buf(),
    };
    bool found = false;
    for (std::string const& base : bases) {
        std::string const padded = text + " ";
        for (size_t cut = padded.size(); cut-- > 0;) {
            if (padded[cut] != ' ' && padded[cut] != '|')
                continue;
            std::string const part = padded.substr(0, cut);
            if (part.empty())
                continue;
            std::string const path = FILENAME(base.c_str(), part.c_str()).Buf();
            bool const whole = cut + 1 == padded.size();
            bool isScript = IsPlainFile(path) &&
                            (whole || (path.size() >= 4 && path[path.size() - 4] == '.') || StartsLikeScript(path));
            LOGIT("SCRIPT::ParseArg was trying '%s' with result isscript= %d\n", path.c_str(), isScript ? 1 : 0);
            if (!isScript)
                continue;
            *program = path;
            if (argument->empty()) {
                std::string rest = padded.substr(cut + 1);
                if (!rest.empty())
                    rest.pop_back(); // the blank appended above
                size_t const start = rest.find_first_not_of(' ');
                *argument = start == std::string::npos ? std::string() : rest.substr(start);
            }
            found = true;
            break;
        }
        if (found)
            break;
    }
    LOGIT("SCRIPT::ParseArg returns rc= %d prog= '%s', arg= '%s'\n", found ? 1 : 0, program->c_str(),
          argument->c_str());
    return found;
}
