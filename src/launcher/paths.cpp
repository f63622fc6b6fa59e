#include "paths.h"

#include "../platform/module.h"

namespace {

typedef DWORD(WINAPI *GetTempPathWProc)(DWORD, LPWSTR);
typedef DWORD(WINAPI *GetModuleFileNameWProc)(HMODULE, LPWSTR, DWORD);
typedef DWORD(WINAPI *GetShortPathNameWProc)(LPCWSTR, LPWSTR, DWORD);

bool IsLeadByte(BYTE c, const CPINFO &codePage)
{
    for (int i = 0; i + 1 < MAX_LEADBYTES && codePage.LeadByte[i] != 0; i += 2) {
        if (c >= codePage.LeadByte[i] && c <= codePage.LeadByte[i + 1])
            return true;
    }
    return false;
}

// One forward scan for both forms; `isLead` says which characters take the next unit with them.
template <typename Char, typename IsLead>
const Char *ComponentStart(const Char *name, IsLead isLead)
{
    const Char *component = name;
    for (const Char *p = name; *p != 0; ++p) {
        if (*p == '\\' || *p == '/')
            component = p;
        else if (isLead(*p) && p[1] != 0)
            ++p;
    }
    return component;
}

// An existing path in its short (8.3) form, in place. Windows 95 has the call only as a stub
// that fails.
bool ToShortForm(WCHAR (&path)[MAX_PATH])
{
    const GetShortPathNameWProc getShortPathName =
        KernelProc<GetShortPathNameWProc>("GetShortPathNameW");
    if (getShortPathName == NULL)
        return false;
    const DWORD length = getShortPathName(path, path, MAX_PATH);
    return length != 0 && length < MAX_PATH;
}

// Converts `wide` to the ANSI code page into `out` (MAX_PATH bytes) only when each character has
// its own form there: no default character, and no look-alike (best fit could turn a character
// into another folder's name, or a fullwidth backslash into a separator). Where the call refuses
// the flags (an ANSI code page of UTF-8, where nothing is lacking; Windows before 2000), nothing
// fits. `out` is left as it was unless the whole text fits.
bool ToCodePage(LPCWSTR wide, LPSTR out)
{
    CHAR converted[MAX_PATH];
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, converted, MAX_PATH, NULL,
                            &usedDefault) == 0 ||
        usedDefault)
        return false;
    lstrcpyA(out, converted);
    return true;
}

// Whether `text` begins with the ASCII `prefix`. None of its bytes can be the second byte of a
// double-byte character: the bytes before each are ASCII too.
bool BeginsWith(LPCSTR text, LPCSTR prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text != *prefix)
            return false;
    }
    return true;
}

} // namespace

// 0x3F is no second byte of a double-byte character in any ANSI code page, so a plain byte scan
// finds the sign.
bool LacksCharacters(LPCSTR path)
{
    if (BeginsWith(path, "\\\\?\\"))
        path += 4;
    for (; *path != '\0'; ++path) {
        if (*path == '?')
            return true;
    }
    return false;
}

LPCSTR LastComponent(LPCSTR name)
{
    CPINFO codePage;
    if (!GetCPInfo(CP_ACP, &codePage))
        codePage.LeadByte[0] = 0; // read as single-byte, as the name was before
    return ComponentStart(name, [&codePage](CHAR c) {
        return IsLeadByte(static_cast<BYTE>(c), codePage);
    });
}

LPCWSTR LastComponent(LPCWSTR name)
{
    return ComponentStart(name, [](WCHAR) { return false; });
}

void ShortTempPath(LPSTR tempPath)
{
    const GetTempPathWProc getTempPath = KernelProc<GetTempPathWProc>("GetTempPathW");
    WCHAR wide[MAX_PATH];
    if (getTempPath == NULL)
        return;
    const DWORD length = getTempPath(MAX_PATH, wide);
    if (length != 0 && length < MAX_PATH && ToShortForm(wide))
        ToCodePage(wide, tempPath);
}

bool ShortModuleComponent(HMODULE module, LPSTR out)
{
    const GetModuleFileNameWProc getModuleFileName =
        KernelProc<GetModuleFileNameWProc>("GetModuleFileNameW");
    WCHAR wide[MAX_PATH];
    if (getModuleFileName == NULL)
        return false;
    const DWORD length = getModuleFileName(module, wide, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || !ToShortForm(wide))
        return false;
    return ToCodePage(LastComponent(wide), out);
}

DWORD NtPathName(LPCSTR path, WCHAR (&out)[kNtPathChars])
{
    LPCSTR prefix = "\\??\\";
    LPCSTR rest;
    CHAR full[MAX_PATH];
    if (BeginsWith(path, "\\\\?\\")) {
        rest = path + 4;
    } else {
        const DWORD length = GetFullPathNameA(path, MAX_PATH, full, NULL);
        if (length == 0)
            return 0;
        if (length >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        // A local device path ("\\.\", or "\\?\" as the full form of another spelling of it)
        // names what follows its prefix.
        if (BeginsWith(full, "\\\\?\\") || BeginsWith(full, "\\\\.\\")) {
            rest = full + 4;
        } else if (BeginsWith(full, "\\\\")) {
            prefix = "\\??\\UNC\\";
            rest = full + 2;
        } else {
            rest = full;
        }
    }
    DWORD at = 0;
    for (; prefix[at] != '\0'; ++at)
        out[at] = static_cast<WCHAR>(prefix[at]);
    const int converted =
        MultiByteToWideChar(CP_ACP, 0, rest, -1, out + at, static_cast<int>(kNtPathChars - at));
    return converted != 0 ? at + static_cast<DWORD>(converted) - 1 : 0;
}
