// The SAA REXX types and constants the binding and the engine use, from the
// interpreter's own header (Debian's libregina3-dev). Only the types: the
// entries are reached through the pointers of REXXINTERFACE, never linked.
#pragma once

#define INCL_RXSHV
#define INCL_RXSUBCOM
#define INCL_RXFUNC
#define INCL_RXSYSEXIT
#define INCL_RXARI
#include <rexxsaa.h>
