// The application object that fonts, drawing and printing need.
#pragma once

class QApplication;

namespace plat {

// Creates the widgets application object with Qt's constructor arguments,
// as every start of the program and its tools does: the windows carry
// their own menu bars (Qt asks no desktop service for a global one). Main
// thread only, once per process.
QApplication* NewGuiApplication(int& argc, char** argv);

// Waits for the font set-up begun by BeginFontSetup (nothing when none runs
// or on another thread). The platform layer calls it before its first text
// is measured or window shown: fonts, a menu bar, showing a window. Qt
// asking fontconfig before then is no fault (fontconfig keeps one
// configuration), only work done twice.
void FinishFontSetup();

// Begins reading fontconfig's configuration and font caches on a worker
// thread, for a program whose first window shows text: Qt needs them for
// the first text laid out, and the program's own start and Qt's connection
// to the display server go on meanwhile (the settings, the icons and the
// layouts are read after that). On X11 the worker first loads Qt's X11
// platform library and reads Xlib's data of the locale Qt will set, which
// Qt's connection needs for its first window title. Once the application object is made (NewGuiApplication),
// the worker goes on to fill Qt's font database while the program builds
// its objects. FinishFontSetup waits for it (a worker still waiting for
// the application object ends at once), as does StopApplication before the
// object goes; a second call does nothing. Main thread, before the
// application object is made and before any other thread.
void BeginFontSetup();

// Makes sure a Qt application object exists, creating a widgets
// application when there is none (for tools, tests and benchmarks that draw
// without the event loop). The event layer's own application object, made
// first, is used as it is. Returns whether an application object exists
// that supports fonts and drawing. Main thread only.
bool EnsureGuiApplication();

// Drops the notes Qt prints when a font lacks the OpenType tables of a
// script it lays out ("OpenType support missing for ..."): a terminal shows
// whatever the host sends, binary data included, and the text is laid out
// all the same. Every other message goes on to the handler installed
// before. Installed once; EnsureGuiApplication and the event layer's start
// call it.
void QuietTextShapingNotes();

} // namespace plat
