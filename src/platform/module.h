// The stub's own module handle, stored once by the run before its first platform call; every
// resource lookup takes it from here.
#ifndef STUB_PLATFORM_MODULE_H
#define STUB_PLATFORM_MODULE_H

#include "win32.h"

extern HINSTANCE g_hModule;

#endif
