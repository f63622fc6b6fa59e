// The run's paths in the ANSI code page: where a file name's last component begins, and the short
// (8.3) form that stands in for a path the code page cannot hold.
//
// The sign. The ANSI calls (GetTempPathA, GetModuleFileNameA) give '?' for each character that
// the code page lacks, and no Windows path holds a '?' outside a leading "\\?\", so no ANSI file
// call accepts such a path. LacksCharacters finds that sign; a path without it is used as the
// platform gave it and makes the calls it always made. (A character the platform turns into a
// look-alike instead leaves no sign, and the path stays as given.)
//
// The short form. ShortTempPath and ShortModuleComponent form the path again from its wide form
// (GetTempPathW, GetModuleFileNameW) through GetShortPathNameW, and convert it back with
// WC_NO_BEST_FIT_CHARS: kept only when every character has its own form in the code page (no
// default character, no look-alike). The wide calls are found at run time, so the imports stay
// ANSI; where a call is missing or fails (Windows 95 has some only as stubs that fail), or no
// short form fits (short names off on the volume), what was given is kept: the temporary path
// stays as GetTempPathA gave it, and the module component keeps its '?', so the run goes on to
// the box it always gave.
//
// LastComponent  where the last component of a file name begins: at its last separator (a
//                backslash or a forward slash), else at its start, so a separator in first place
//                stays with the component. The ANSI form walks by characters of the code page
//                (its lead bytes from one GetCPInfo call): the second byte of a double-byte
//                character may be 0x5C and is no backslash. The wide form has no lead bytes.
//
// The NT name. The native calls take a path as the object manager names it, which the ANSI file
// calls form from theirs on the way down; NtPathName forms it the same way, so that a native call
// and a later ANSI call on the same path reach the same folder. A path behind "\\?\" goes as it
// stands, behind "\??\". Any other is made full first, as the file calls make it
// (GetFullPathNameA: a relative path, '/', "." and ".." resolved), then "\\.\" becomes "\??\",
// "\\server\share" "\??\UNC\server\share", and a drive path goes behind "\??\". It is
// converted to wide form by the ANSI code page's table (MultiByteToWideChar, CP_ACP, no flags),
// which is how the file calls convert it.
#ifndef STUB_LAUNCHER_PATHS_H
#define STUB_LAUNCHER_PATHS_H

#include "../platform/win32.h"

bool LacksCharacters(LPCSTR path);

LPCSTR LastComponent(LPCSTR name);
LPCWSTR LastComponent(LPCWSTR name);

// Replaces `tempPath` (MAX_PATH bytes) with the short form of the wide temporary path where one
// fits; otherwise leaves it as it is.
void ShortTempPath(LPSTR tempPath);

// The last component of the stub's own file name, separator included, from the short form of its
// wide name, into `out` (MAX_PATH bytes); false, with `out` as it was, when there is none that the
// code page holds.
bool ShortModuleComponent(HMODULE module, LPSTR out);

// Room for the NT name of a path of MAX_PATH characters, its longest prefix and the terminator.
enum { kNtPathChars = MAX_PATH + 8 };

// The NT name of `path` into `out`, terminated; its length in characters, or 0 when a call failed
// or the full path does not fit in MAX_PATH characters (then ERROR_FILENAME_EXCED_RANGE), with
// the error the last one.
DWORD NtPathName(LPCSTR path, WCHAR (&out)[kNtPathChars]);

#endif
