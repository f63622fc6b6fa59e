#include "launcher.h"

#include "../payload/payload.h"
#include "../platform/module.h"
#include "../ui/ui.h"

const CHAR kWorkspacePrefix[] = "~KT";

namespace {

// Everything a run owns. Each item starts empty, so the end steps can release without asking how
// far the run got.
struct Run {
    CHAR tempPath[MAX_PATH];
    CHAR moduleFileName[MAX_PATH];
    CHAR workspaceName[MAX_PATH];
    CHAR payloadFilePath[MAX_PATH];
    LPBYTE payload;
    DWORD payloadSize;
    HANDLE payloadFile;
    HWND progressWindow;
    DWORD options;  // the payload's setup options (kOption*)
    DWORD exitCode; // 0 unless the setup passes exit codes
};

// With kOptionPassExitCode the setup's exit code is the Windows error of its own failure; without
// it nothing is asked of the platform, so a setup packed without options makes exactly the calls
// it always made. A block that could not be read may have asked for it: that road passes its code.
bool PassesExitCode(const Run &run)
{
    return (run.options & (kOptionPassExitCode | kOptionsUnreadable)) != 0;
}

// A failure's code as the exit code; never 0, which would report the failure as a success.
void NoteFailure(Run &run, DWORD error)
{
    if (PassesExitCode(run))
        run.exitCode = error != 0 ? error : ERROR_INTERNAL_ERROR;
}

// The error of the call that has just failed.
void NoteLastError(Run &run)
{
    if (PassesExitCode(run))
        NoteFailure(run, GetLastError());
}

// A path call that gave no usable path: a length of 0 is its own failure, any other a path too
// long for the buffer.
void NotePathFailure(Run &run, DWORD length)
{
    if (length == 0)
        NoteLastError(run);
    else
        NoteFailure(run, ERROR_FILENAME_EXCED_RANGE);
}

enum {
    // Tries at a free workspace name. Each name found taken is held by another run alive at that
    // moment or by a directory left behind, and every run holds one name at most, so 100 tries
    // find a name for up to 99 setups started in the same tick, or left-overs in the way.
    kWorkspaceTries = 100,
};

typedef DWORD(WINAPI *GetTempPathWProc)(DWORD, LPWSTR);
typedef DWORD(WINAPI *GetModuleFileNameWProc)(HMODULE, LPWSTR, DWORD);
typedef DWORD(WINAPI *GetShortPathNameWProc)(LPCWSTR, LPWSTR, DWORD);

// The ANSI calls give '?' for each character of a path that the ANSI code page lacks, and a '?'
// stands in no Windows path but in the "\\?\" prefix: a path that holds one names nothing for
// the ANSI file calls. (0x3F is no second byte of a double-byte character in any ANSI code page.)
bool LacksCharacters(LPCSTR path)
{
    if (path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\')
        path += 4;
    for (; *path != '\0'; ++path) {
        if (*path == '?')
            return true;
    }
    return false;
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

// The temporary path from the short form of its wide one, where the code page cannot hold the
// long one; where no short form fits, it stays as the platform gave it, and the run goes on as it
// would have.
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

// GetTempPathA reports 0 on failure and the size it needs when the path does not fit; either way
// the buffer holds no usable path, and an empty one would put the workspace in the current
// directory.
bool ReadTempPath(Run &run)
{
    const DWORD length = GetTempPathA(MAX_PATH, run.tempPath);
    if (length == 0 || length >= MAX_PATH) {
        NotePathFailure(run, length);
        run.tempPath[0] = '\0';
        return false;
    }
    if (LacksCharacters(run.tempPath))
        ShortTempPath(run.tempPath);
    return true;
}

// The platform uses the low 16 bits of the unique number; were they zero it would pick a number
// itself and create a file under the name, and the directory could never be created.
UINT FirstUniqueNumber()
{
    const UINT unique = GetTickCount();
    return (unique & 0xFFFFu) == 0 ? unique | 1 : unique;
}

UINT NextUniqueNumber(UINT unique)
{
    ++unique;
    return (unique & 0xFFFFu) == 0 ? unique + 1 : unique;
}

// The platform reports a name held by a file or a directory as ERROR_ALREADY_EXISTS; the other
// code for "exists" means the same and is taken the same way.
bool NameTaken()
{
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Forms a workspace name from the tick count and creates the directory; a name that is taken
// (setups started within one tick form the same one) gives way to the next number. Any other
// failure ends the attempt at once. The workspace name stays empty when no name could be formed,
// and otherwise holds the last one tried.
bool CreateWorkspace(Run &run)
{
    if (!ReadTempPath(run))
        return false;
    UINT unique = FirstUniqueNumber();
    for (int tries = 0; tries < kWorkspaceTries; ++tries, unique = NextUniqueNumber(unique)) {
        if (GetTempFileNameA(run.tempPath, kWorkspacePrefix, unique, run.workspaceName) == 0) {
            NoteLastError(run);
            run.workspaceName[0] = '\0';
            return false;
        }
        if (CreateDirectoryA(run.workspaceName, NULL))
            return true;
        if (!NameTaken()) {
            NoteLastError(run);
            return false;
        }
    }
    NoteLastError(run); // the last name was taken too
    return false;
}

// The directory message names the most precise path the run has: the workspace name, else the
// temporary path (a folder that does not exist, say), else nothing.
LPCSTR WorkspaceForMessage(const Run &run)
{
    return run.workspaceName[0] != '\0' ? run.workspaceName : run.tempPath;
}

bool IsLeadByte(BYTE c, const CPINFO &codePage)
{
    for (int i = 0; i + 1 < MAX_LEADBYTES && codePage.LeadByte[i] != 0; i += 2) {
        if (c >= codePage.LeadByte[i] && c <= codePage.LeadByte[i + 1])
            return true;
    }
    return false;
}

// Where the last component of a file name begins: at its last separator, else at its start (so a
// separator in first place stays with the component). Walked forward by characters of the ANSI
// code page: the second byte of a double-byte character may be 0x5C and is no backslash. One
// call for the code page's lead bytes, whatever the length of the name.
LPCSTR LastComponent(LPCSTR name)
{
    CPINFO codePage;
    if (!GetCPInfo(CP_ACP, &codePage))
        codePage.LeadByte[0] = 0; // read as single-byte, as the name was before
    LPCSTR component = name;
    for (LPCSTR p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/')
            component = p;
        else if (IsLeadByte(static_cast<BYTE>(*p), codePage) && p[1] != '\0')
            ++p;
    }
    return component;
}

// The last component of the stub's own file name, separator included, from the short form of
// its wide name, into `out`; false when there is none that the code page holds.
bool ShortModuleComponent(LPSTR out)
{
    const GetModuleFileNameWProc getModuleFileName =
        KernelProc<GetModuleFileNameWProc>("GetModuleFileNameW");
    WCHAR wide[MAX_PATH];
    if (getModuleFileName == NULL)
        return false;
    const DWORD length = getModuleFileName(g_hModule, wide, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || !ToShortForm(wide))
        return false;
    LPCWSTR component = wide;
    for (LPCWSTR p = wide; *p != 0; ++p) {
        if (*p == '\\' || *p == '/')
            component = p;
    }
    return ToCodePage(component, out);
}

// The payload file carries the stub's own name: the workspace name followed by the last component
// of the module file name, separator included. Sets the error text itself when that fails; a
// path too long for the buffer is reported whole, from a buffer of its own.
bool FormPayloadFilePath(Run &run)
{
    lstrcpyA(run.payloadFilePath, run.workspaceName);
    const DWORD length = GetModuleFileNameA(g_hModule, run.moduleFileName, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        // Failed, or cut to the buffer and perhaps not terminated: no usable name.
        NotePathFailure(run, length);
        g_errorText = FormatText(LoadText(IDS_NO_TEMP_FILE), run.payloadFilePath);
        return false;
    }
    LPCSTR component = LastComponent(run.moduleFileName);
    // A name that the code page cannot hold takes its short form, which then is all that the
    // module file name holds; where none fits, it stays, and the file cannot be created.
    if (LacksCharacters(component) && ShortModuleComponent(run.moduleFileName))
        component = run.moduleFileName;
    if (lstrlenA(run.workspaceName) + lstrlenA(component) >= MAX_PATH) {
        NoteFailure(run, ERROR_FILENAME_EXCED_RANGE);
        CHAR tooLong[2 * MAX_PATH];
        lstrcpyA(tooLong, run.workspaceName);
        lstrcatA(tooLong, component);
        g_errorText = FormatText(LoadText(IDS_NO_TEMP_FILE), tooLong);
        return false;
    }
    lstrcatA(run.payloadFilePath, component);
    return true;
}

// Writes and closes the payload file. A failed or short write would launch a truncated program.
bool WritePayloadFile(Run &run)
{
    run.payloadFile = CreateFileA(run.payloadFilePath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY, NULL);
    if (run.payloadFile == INVALID_HANDLE_VALUE) {
        NoteLastError(run);
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(run.payloadFile, run.payload, run.payloadSize, &written, NULL);
    if (!ok)
        NoteLastError(run);
    else if (written != run.payloadSize)
        NoteFailure(run, ERROR_WRITE_FAULT);
    // The handle's value stays as the mark that this run created the file.
    CloseHandle(run.payloadFile);
    return ok && written == run.payloadSize;
}

// With kOptionWizardNameFirst: the wizard's quoted path, then a space and the argument tail (none
// after an empty tail), as Windows starts a program by name, for a wizard whose runtime takes its
// first word as its own name. A new local-heap block, or NULL.
LPSTR NameFirst(const Run &run, LPCSTR argumentTail)
{
    const int length = lstrlenA(run.payloadFilePath) + lstrlenA(argumentTail) + 4;
    LPSTR commandLine = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, length));
    if (commandLine == NULL)
        return NULL;
    lstrcpyA(commandLine, "\"");
    lstrcatA(commandLine, run.payloadFilePath);
    lstrcatA(commandLine, "\"");
    if (argumentTail[0] != '\0') {
        lstrcatA(commandLine, " ");
        lstrcatA(commandLine, argumentTail);
    }
    return commandLine;
}

void Launch(Run &run, LPSTR argumentTail)
{
    STARTUPINFOA startupInfo = {};
    startupInfo.cb = sizeof(startupInfo);
    PROCESS_INFORMATION processInfo = {};

    DestroyWindow(run.progressWindow);
    LPSTR named = NULL;
    if ((run.options & kOptionWizardNameFirst) != 0) {
        named = NameFirst(run, argumentTail);
        if (named == NULL) {
            NoteLastError(run);
            return;
        }
    }
    if (!CreateProcessA(run.payloadFilePath, named != NULL ? named : argumentTail, NULL, NULL,
                        FALSE, NORMAL_PRIORITY_CLASS, NULL, NULL, &startupInfo, &processInfo)) {
        NoteLastError(run);
    } else {
        const DWORD waited = WaitForSingleObject(processInfo.hProcess, INFINITE);
        if (PassesExitCode(run)) {
            DWORD code = 0;
            if (waited == WAIT_FAILED || !GetExitCodeProcess(processInfo.hProcess, &code))
                NoteLastError(run);
            else
                run.exitCode = code;
        }
    }
    if (named != NULL)
        LocalFree(named);
}

// The work of a run; returns at the first failure, with the error text recorded where it happened.
void Work(Run &run, LPSTR argumentTail)
{
    run.progressWindow = CreateDialogParamA(g_hModule, MAKEINTRESOURCE(IDD_PREPARING), NULL,
                                            ProgressDialogProc, 0);
    ShowWindow(run.progressWindow, SW_SHOW);
    UpdateWindow(run.progressWindow);

    run.payload = LoadPayload(&run.payloadSize, MAKEINTRESOURCE(IDR_PAYLOAD), RT_RCDATA,
                              &run.options);
    if (run.payload == NULL) {
        NoteFailure(run, ERROR_FILE_CORRUPT);
        g_errorText = LoadText(IDS_PACKAGE_CORRUPT);
        return;
    }

    if (!CreateWorkspace(run)) {
        g_errorText = FormatText(LoadText(IDS_NO_TEMP_DIR), WorkspaceForMessage(run));
        return;
    }

    if (!FormPayloadFilePath(run))
        return;
    if (!WritePayloadFile(run)) {
        g_errorText = FormatText(LoadText(IDS_NO_TEMP_FILE), run.payloadFilePath);
        return;
    }

    Launch(run, argumentTail);
}

} // namespace

int WINAPI RunSetup(HINSTANCE module, HINSTANCE, LPSTR argumentTail, int)
{
    Run run = {};
    run.payloadFile = INVALID_HANDLE_VALUE;
    g_hModule = module;

    Work(run, argumentTail);

    if (g_errorText != NULL)
        ShowErrorBox(g_errorText);
    if (run.payloadFile != INVALID_HANDLE_VALUE)
        DeleteFileA(run.payloadFilePath);
    if (lstrlenA(run.workspaceName) != 0)
        RemoveDirectoryA(run.workspaceName);
    if (run.payload != NULL)
        ReleasePayload(run.payload);
    return static_cast<int>(run.exitCode);
}
