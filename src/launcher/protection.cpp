#include "protection.h"

#include "../platform/module.h"

// Owner: the Administrators group; access list: protected (nothing inherited), full access for
// SYSTEM and the Administrators group, passed on to every file and folder in it.
const CHAR kWorkspaceSddl[] = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

namespace {

const CHAR kAdvapiName[] = "\\ADVAPI32.DLL";

enum {
    kTokenElevation = 20, // TOKEN_INFORMATION_CLASS; Windows Vista and later
    kSddlRevision1 = 1,
};

typedef BOOL(WINAPI *OpenProcessTokenProc)(HANDLE, DWORD, HANDLE *);
typedef BOOL(WINAPI *GetTokenInformationProc)(HANDLE, int, LPVOID, DWORD, LPDWORD);
typedef BOOL(WINAPI *ConvertSddlProc)(LPCSTR, DWORD, LPVOID *, LPDWORD);

template <typename Proc>
Proc AdvapiProc(HMODULE advapi, LPCSTR name)
{
    return ProcAs<Proc>(GetProcAddress(advapi, name));
}

// ADVAPI32 from the system directory by its full path, or NULL.
HMODULE LoadAdvapi()
{
    CHAR path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + sizeof(kAdvapiName) > MAX_PATH)
        return NULL;
    lstrcatA(path, kAdvapiName);
    return LoadLibraryA(path);
}

// Whether the process's token reads as elevated; false wherever it cannot be read.
bool IsElevated(HMODULE advapi)
{
    const OpenProcessTokenProc openProcessToken =
        AdvapiProc<OpenProcessTokenProc>(advapi, "OpenProcessToken");
    const GetTokenInformationProc getTokenInformation =
        AdvapiProc<GetTokenInformationProc>(advapi, "GetTokenInformation");
    HANDLE token;
    if (openProcessToken == NULL || getTokenInformation == NULL ||
        !openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD elevated = 0, returned = 0;
    const BOOL read =
        getTokenInformation(token, kTokenElevation, &elevated, sizeof(elevated), &returned);
    CloseHandle(token);
    return read && elevated != 0;
}

} // namespace

bool ProtectWorkspace(WorkspaceProtection &protection)
{
    protection.advapi = LoadAdvapi();
    if (protection.advapi == NULL || !IsElevated(protection.advapi))
        return true;
    // A system without the call, or with only a stub of it (Windows 9x's, which Wine's version
    // mode for it keeps), keeps no access lists: there is nothing to protect the workspace with,
    // and nothing another process would need to get past.
    const ConvertSddlProc convert = AdvapiProc<ConvertSddlProc>(
        protection.advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA");
    if (convert == NULL)
        return true;
    LPVOID descriptor = NULL; // a failed call may leave anything in its out-parameter
    if (!convert(kWorkspaceSddl, kSddlRevision1, &descriptor, NULL))
        return GetLastError() == ERROR_CALL_NOT_IMPLEMENTED;
    protection.descriptor = descriptor;
    return true;
}

void ReleaseProtection(WorkspaceProtection &protection)
{
    if (protection.descriptor != NULL)
        LocalFree(protection.descriptor);
    if (protection.advapi != NULL)
        FreeLibrary(protection.advapi);
}
