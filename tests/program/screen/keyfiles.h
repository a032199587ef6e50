// The headers key map files (.qky) and translation tables (.qtr) are
// written with, as the tests expect them in saved files and put them in
// files of their own.
#pragma once

namespace keytest {

constexpr char kKeymapHeader[] =
    "QOR6.44 // KEYBOARD\n"
    "// each entry: scancode(hex)|flags(hex)|void|void|future|future|remap-string\n"
    "// flags: UTF8(256), Cmd(128), Ignore-Scroll(64), Alt(32), Ctrl(16), Shift(8), Ignore-Num(4), \n"
    "//        Scroll(2), Num(1) (one bit each, e.g flag for Ctrl+Shift = 16+8 = 24 = flag 18(hex))\n";

constexpr char kTranslateHeader[] = "QOR6.44 // TRANSLATE\n"
                                    "// CHARACTER TRANSLATION TABLE (CHANGED ENTRIES ONLY)\n"
                                    "// format: x|Old|New \n"
                                    "//         x= I (inward) or O (outward), Old/New in hex\n";

} // namespace keytest
