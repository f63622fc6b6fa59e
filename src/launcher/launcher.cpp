#include "launcher.h"

#include "held_file.h"
#include "paths.h"
#include "protection.h"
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
    LPCSTR component; // where the stub's own file name begins, once known
    LPBYTE payload;
    DWORD payloadSize;
    bool workspaceCreated; // the workspace name is this run's directory
    bool fileCreated;      // the payload file path is this run's file...
    bool fileIdentified;   // ...which is the one fileIdentity names
    FileIdentity fileIdentity;
    HANDLE heldFile;      // held from the write until the wizard has ended (held_file.h)
    HANDLE heldWorkspace; // held from its creation until its removal
    HWND progressWindow;
    DWORD options;  // the payload's setup options (kOption*)
    DWORD exitCode; // 0 unless the setup passes exit codes
    bool silent;    // the tail holds a silent word: no window, no box, no error text formed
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

// Creates the directory at the workspace name and holds it (held_file.h): an elevated run (its
// protected `descriptor`) in one call, any other (NULL) as always. False as CreateDirectoryA
// fails, with its last error.
bool CreateHeldWorkspace(Run &run, LPVOID descriptor, const DirectoryCalls &calls)
{
    if (descriptor != NULL) {
        run.heldWorkspace = CreateHeldDirectory(calls, run.workspaceName, descriptor);
        return run.heldWorkspace != INVALID_HANDLE_VALUE;
    }
    if (!CreateDirectoryA(run.workspaceName, NULL))
        return false;
    run.heldWorkspace = OpenHeldDirectory(run.workspaceName);
    return true;
}

// Forms a workspace name from the tick count and creates the directory; a name that is taken
// (setups started within one tick form the same one) gives way to the next number. Any other
// failure ends the attempt at once. The workspace name stays empty when no name could be formed,
// and otherwise holds the last one tried; only a directory this run created is its own.
bool CreateFreshDirectory(Run &run, LPVOID descriptor)
{
    DirectoryCalls calls = {};
    if (descriptor != NULL && !FindDirectoryCalls(&calls)) {
        NoteLastError(run);
        return false;
    }
    UINT unique = FirstUniqueNumber();
    for (int tries = 0; tries < kWorkspaceTries; ++tries, unique = NextUniqueNumber(unique)) {
        if (GetTempFileNameA(run.tempPath, kWorkspacePrefix, unique, run.workspaceName) == 0) {
            NoteLastError(run);
            run.workspaceName[0] = '\0';
            return false;
        }
        if (CreateHeldWorkspace(run, descriptor, calls)) {
            run.workspaceCreated = true;
            return true;
        }
        if (!NameTaken()) {
            NoteLastError(run);
            return false;
        }
    }
    NoteLastError(run); // the last name was taken too
    return false;
}

// The workspace under the temporary path, protected where the run is elevated (protection.h).
bool CreateWorkspace(Run &run)
{
    if (!ReadTempPath(run))
        return false;
    WorkspaceProtection protection = {};
    bool created = false;
    if (ProtectWorkspace(protection))
        created = CreateFreshDirectory(run, protection.descriptor);
    else
        NoteLastError(run);
    ReleaseProtection(protection);
    return created;
}

// The directory message names the most precise path the run has: the workspace name, else the
// temporary path (a folder that does not exist, say), else nothing.
LPSTR DirectoryMessage(const Run &run)
{
    return FormatText(LoadText(IDS_NO_TEMP_DIR),
                      run.workspaceName[0] != '\0' ? run.workspaceName : run.tempPath);
}

// The file message names the payload file path as far as the run formed it: the workspace name,
// then the stub's own component once it is known, whole even where the two together do not fit
// the path's buffer.
LPSTR FileMessage(const Run &run)
{
    CHAR path[2 * MAX_PATH];
    lstrcpyA(path, run.workspaceName);
    if (run.component != NULL)
        lstrcatA(path, run.component);
    return FormatText(LoadText(IDS_NO_TEMP_FILE), path);
}

// The payload file carries the stub's own name: the workspace name followed by the last component
// of the module file name, separator included.
bool FormPayloadFilePath(Run &run)
{
    lstrcpyA(run.payloadFilePath, run.workspaceName);
    const DWORD length = GetModuleFileNameA(g_hModule, run.moduleFileName, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        // Failed, or cut to the buffer and perhaps not terminated: no usable name.
        NotePathFailure(run, length);
        return false;
    }
    run.component = LastComponent(run.moduleFileName);
    // A name that the code page cannot hold takes its short form, which then is all that the
    // module file name holds; where none fits, it stays, and the file cannot be created.
    if (LacksCharacters(run.component) && ShortModuleComponent(g_hModule, run.moduleFileName))
        run.component = run.moduleFileName;
    if (lstrlenA(run.workspaceName) + lstrlenA(run.component) >= MAX_PATH) {
        NoteFailure(run, ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    lstrcatA(run.payloadFilePath, run.component);
    return true;
}

// Creates the payload file, new, and writes it. A failed or short write would launch a truncated
// program.
bool WritePayloadFile(Run &run)
{
    const HANDLE file = CreateNewFile(run.payloadFilePath);
    if (file == INVALID_HANDLE_VALUE) {
        NoteLastError(run);
        return false;
    }
    run.fileCreated = true;
    run.fileIdentified = Identify(file, &run.fileIdentity);
    if (!run.fileIdentified) {
        NoteLastError(run);
        CloseHandle(file);
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, run.payload, run.payloadSize, &written, NULL);
    if (!ok)
        NoteLastError(run);
    else if (written != run.payloadSize)
        NoteFailure(run, ERROR_WRITE_FAULT);
    CloseHandle(file);
    return ok && written == run.payloadSize;
}

// Holds the payload file until the wizard has ended; what is held must be the file as written,
// else another process changed it in the moment between.
bool HoldPayloadFile(Run &run)
{
    run.heldFile = OpenHeldFile(run.payloadFilePath);
    if (run.heldFile == INVALID_HANDLE_VALUE) {
        NoteLastError(run);
        return false;
    }
    if (!IsWrittenFile(run.heldFile, run.fileIdentity, run.payload, run.payloadSize)) {
        NoteFailure(run, ERROR_FILE_INVALID);
        return false;
    }
    return true;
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

    if (!run.silent)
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
    // Read from the image with no call, so that a setup without the switch calls as it always did.
    run.silent = SilencedBy(argumentTail, MAKEINTRESOURCE(IDR_PAYLOAD), RT_RCDATA);
    if (!run.silent) {
        run.progressWindow = CreateDialogParamA(g_hModule, MAKEINTRESOURCE(IDD_PREPARING), NULL,
                                                ProgressDialogProc, 0);
        ShowWindow(run.progressWindow, SW_SHOW);
        UpdateWindow(run.progressWindow);
    }

    run.payload =
        LoadPayload(&run.payloadSize, MAKEINTRESOURCE(IDR_PAYLOAD), RT_RCDATA, &run.options);
    if (run.payload == NULL) {
        NoteFailure(run, ERROR_FILE_CORRUPT);
        if (!run.silent)
            g_errorText = LoadText(IDS_PACKAGE_CORRUPT);
        return;
    }

    if (!CreateWorkspace(run)) {
        if (!run.silent)
            g_errorText = DirectoryMessage(run);
        return;
    }
    if (!FormPayloadFilePath(run) || !WritePayloadFile(run) || !HoldPayloadFile(run)) {
        if (!run.silent)
            g_errorText = FileMessage(run);
        return;
    }

    Launch(run, argumentTail);
}

} // namespace

int WINAPI RunSetup(HINSTANCE module, HINSTANCE, LPSTR argumentTail, int)
{
    Run run = {};
    run.heldFile = INVALID_HANDLE_VALUE;
    run.heldWorkspace = INVALID_HANDLE_VALUE;
    g_hModule = module;

    Work(run, argumentTail);

    if (g_errorText != NULL)
        ShowErrorBox(g_errorText);
    if (run.heldFile != INVALID_HANDLE_VALUE)
        CloseHandle(run.heldFile);
    if (run.fileCreated)
        DeleteOwnFile(run.payloadFilePath, run.fileIdentified ? &run.fileIdentity : NULL);
    if (run.heldWorkspace != INVALID_HANDLE_VALUE)
        CloseHandle(run.heldWorkspace);
    if (run.workspaceCreated)
        RemoveDirectoryA(run.workspaceName);
    if (run.payload != NULL)
        ReleasePayload(run.payload);
    return static_cast<int>(run.exitCode);
}
