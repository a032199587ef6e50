// libqorrexx.so: the REXX interpreter library the program loads from its
// plug-in folder. It hands on the SAA entries of Debian's Regina and adds
// two of its own, because Regina halts only the script of the thread that
// asks (RexxSetHalt from another thread answers 0 and halts nothing):
//
//   QorGetTSD(&handle)     on the script thread, before RexxStart: a handle
//                          of the calling thread's interpreter instance.
//   QorSetHaltTSD(handle)  from any thread: halts that thread's script at
//                          its next clause, even in a loop that never calls
//                          back. While the thread is inside RexxStart a
//                          private real-time signal goes to it, and its
//                          handler calls Regina's RexxSetHalt there; at any
//                          other time (before the script started, after it
//                          ended, a handle of a thread long gone) nothing
//                          happens and the answer is 1. (Under
//                          ThreadSanitizer a second signal, SIGRTMIN + 5,
//                          carries the halt on where the first cannot
//                          halt; see README.md.)
//
//   QorSetEnv(name, value) a variable the interpreter reads (REGINA_OPTIONS,
//                          REGINA_MACROS, REGINA_SUFFIXES) for this process's
//                          interpreter only: Regina's getenv is answered by
//                          this library, the process environment (and with
//                          it every program the process starts) never holds
//                          it. A null value takes it back.
//
// Handles stay valid for the life of the process (the records are never
// freed), so a stale one is harmless.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 0, and the handle in *handle; 1 when handle is null.
int QorGetTSD(void** handle);
// 0 when the halt was sent, 1 when the handle's thread runs no script.
int QorSetHaltTSD(void* handle);
// The real-time signal the library halts with (SIGRTMIN + 4).
int QorHaltSignal(void);
// 0 when the interpreter reads value for name from now on; 1 when the
// library cannot keep it to the interpreter (a platform whose import tables
// it does not know, Regina missing, a name holding "="): then nothing
// changed.
int QorSetEnv(char const* name, char const* value);

#ifdef __cplusplus
}
#endif
