// The font measures kept across runs, for the font code of this library
// (winfont.cpp, winfontlist.cpp), in the file WINDOWFONT::FontCellsFile
// names; TryFont's answers are kept there by winfontlist.cpp itself.
#pragma once

#include "velmot/gui/winfont.h"

#include <string>

// COREFONT's layout (cell, descent, fixed pitch, extra advance) of the font
// made for the name asked, the family the font system gave for it
// (UTF-8), size and weight, as an earlier run measured it, while the font
// rendering and the family's font files are what they were then.
bool FindKeptFontLayout(std::string const& name, std::string const& family, int size, bool bold, FONTLAYOUT& out);

// Keeps a layout just measured for later runs (the file is written at once).
void KeepFontLayout(std::string const& name, std::string const& family, int size, bool bold,
                    FONTLAYOUT const& layout);

// Forgets the layouts this process measured or read (winfont.cpp).
void ForgetMeasuredLayouts();
