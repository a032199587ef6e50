// The program qor: the library's entry prepares the process and calls the
// program's own main function.
#include "program/shell/qor.h"

#include "platform/draw/runtime.h"
#include "velmot/core/tarvo.h"

int main(int argc, char** argv)
{
    // The first window shows text: the fonts are found while the rest of
    // the start goes on.
    plat::BeginFontSetup();
    return VelmotEntryPoint(argc, argv, AppMain);
}
