// The process entry. StartUp is the executable's entry point: nothing runs before it (no runtime,
// no static initialisation). First it restricts the DLL search to the system directory
// (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where the system has it, else
// SetDllDirectoryA(""), else nothing; both found at run time). Then it finds the argument tail,
// takes the show state from the start-up information, gets the module handle, runs the setup and
// ends the process with its result.
//
// FindArgumentTail steps over the program name (a quoted one up to the closing quote, or the run
// of non-blank bytes) and the blanks behind it, and returns a pointer into the command line at
// what follows: never NULL, the terminating NUL when nothing follows. Blanks are the bytes 0x01 to
// 0x20; there are no escapes, and the tail is neither copied nor split.
//
// ShowStateFrom is wShowWindow when STARTF_USESHOWWINDOW is set, SW_SHOWDEFAULT otherwise.
#ifndef STUB_STARTUP_STARTUP_H
#define STUB_STARTUP_STARTUP_H

#include "../platform/win32.h"

LPSTR FindArgumentTail(LPSTR commandLine);
int ShowStateFrom(const STARTUPINFOA &startupInfo);

extern "C" [[noreturn]] void StartUp(void);

#endif
