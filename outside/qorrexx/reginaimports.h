// What Regina asks of the C library for the process as a whole, answered
// by this library instead: its getenv and its sigaction imports are pointed
// at the functions of reginaimports.cpp (the entries of Regina's own import
// table, once, when the library first reaches Regina).
//
// - getenv: the interpreter's own variables (REGINA_OPTIONS, REGINA_MACROS,
//   REGINA_SUFFIXES, as the program sets them with QorSetEnv) come from
//   here; every other name from the process environment. The process
//   environment never holds them, so no program the process starts sees
//   them.
// - sigaction: Regina's RexxStart would take SIGINT, SIGTERM and SIGHUP for
//   itself (each a halt of the script) and the program would no longer end
//   on them; it keeps them. The request is answered with the action in
//   force; every other signal goes to the C library. The handler Regina
//   asked for SIGINT is kept (ReginaHaltHandler): it only marks the calling
//   thread's script as halted, which is what a signal handler may do.
#pragma once

namespace qorrexx {

// Points Regina's imports (the library's handle) at the functions here;
// true when getenv was redirected (sigaction too, where Regina imports it).
// Where the platform's import tables are not known, false.
bool RedirectReginaImports(void* regina);
// Whether getenv was redirected (QorSetEnv can keep its values private).
bool ImportsRedirected();
// Regina's own handler of SIGINT (it marks the calling thread's script as
// halted), once Regina asked for it; null before, or when sigaction was not
// redirected. Safe to call from a signal handler on the script's thread.
using HALTHANDLER = void (*)(int);
HALTHANDLER ReginaHaltHandler();
// The value Regina reads for name: set (a copy), or taken away again
// (null: the process environment's value shows again). Any thread.
void SetInterpreterVariable(char const* name, char const* value);

} // namespace qorrexx
