// The workspace's access list. The user's temporary folder is writable by every process of the
// user, elevated or not; an elevated setup that unpacked its wizard there as it always did would
// let any of them replace the wizard or put a DLL beside it, and so run code elevated.
//
// So an elevated run (its token says so: TokenElevation) creates the workspace with a protected
// access list that lets only SYSTEM and the Administrators group in, owned by the Administrators
// group (kWorkspaceSddl): it inherits nothing from the temporary folder, and a process of the user
// that is not elevated can neither open it nor, as the owner could, rewrite its access list. (The
// temporary folder itself stays the user's, so such a process could move the workspace away as a
// whole: held_file.h says how the run holds it, and what is left.) A run that is not elevated
// creates it as always, with no security attributes: a protected list would shut that run out of
// its own workspace.
//
// The calls come from ADVAPI32, loaded at run time by its full path in the system directory
// (never by bare name from the search path), so the imports stay KERNEL32 and USER32. Where the
// library, a call or the information class is missing, or the token cannot be read (Windows 95 to
// XP, which know no elevation), the run counts as not elevated; where the call that makes the
// descriptor is missing or a stub (ERROR_CALL_NOT_IMPLEMENTED: Windows 9x, and Wine pretending to
// be it), the system keeps no access lists and the workspace is made as always.
//
// ProtectWorkspace  fills `protection`: its descriptor is the one for the workspace's creation
//                   (held_file.h), NULL for a run that is not elevated. False when the run is
//                   elevated and the descriptor could not be made (its call's error is the last
//                   one), which is the failure of the directory's creation.
// ReleaseProtection releases what ProtectWorkspace took (the descriptor, the library), whatever
//                   it returned; nothing is taken twice.
#ifndef STUB_LAUNCHER_PROTECTION_H
#define STUB_LAUNCHER_PROTECTION_H

#include "../platform/win32.h"

extern const CHAR kWorkspaceSddl[];

struct WorkspaceProtection {
    HMODULE advapi;
    LPVOID descriptor;
};

bool ProtectWorkspace(WorkspaceProtection &protection);
void ReleaseProtection(WorkspaceProtection &protection);

#endif
