// The import of settings that older releases left in the data folder, at
// the first start of this release (no current settings file yet):
//
//   Options/Standard.cfg   the previous settings format: copied whole to
//                          Options/Standard.qfg (code 4);
//   Options/Standard.qpa   version 3: paths and programs,
//   Options/Standard.qor   version 3: main options (a version-6 session
//                          profile of that name is neither read nor renamed),
//   Options/Standard.qph   version 3: dialling settings, macros, host
//                          directory sections and modem answers;
//                          read into the program settings, which are saved
//                          as Options/Standard.qfg (code 3);
//   colortable.cfg         the old colour table: copied to the options
//                          folder's ColorTable.qorini, where the program
//                          reads it.
//
// The paths file, the dialling file, the previous-format file, the old
// colour table and the fee tables (%QOR%/Options/*.fee) then get ".old"
// added to their names, so that the import runs once. Old files are input
// the user did not write for this program: every line is bounded, texts
// are cut to their settings, unknown lines end the reading, and nothing of
// a file that cannot be read is taken.
//
// old_Upgrade5xxProgramsettingsPaths (PROGRAMSETTINGS::Upgrade5xxPaths)
// rewrites folders that 5.x settings stored below the user's profile
// ("%USERPROFILE%\QOR Files\...") to "%QORFILES%\...".
#pragma once

#include <cstdio>

class PROGRAMSETTINGS;
struct PROGRAMSETTINGSDATA;

// 0 nothing imported (disabled, another file name, or the current file
// exists), 4 the previous-format file copied, 3 the version-3 files read.
int old_UpgradeCfg(signed char enabled, PROGRAMSETTINGS& settings, char const* file);
void old_Upgrade5xxProgramsettingsPaths(PROGRAMSETTINGS& settings);
// Reads an old dialling file ("Standard.qph") from f into the dial
// settings of data: the defaults of the old record, then what the file
// gives, up to its first line that does not fit.
void old_ReadDialling(FILE* f, PROGRAMSETTINGSDATA& data);
// Nothing is left to move from the version-5 registry: 0.
int old_UpgradeRegistryV5ToV6();
