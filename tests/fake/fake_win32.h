// The scriptable fake behind the host declarations of the Windows calls.
//
// Every call that the stub makes is recorded in order with its key arguments as text. Any call can
// be made to fail, once or always. Files and directories live in a real scratch folder (paths are
// used as given, with backslashes turned into slashes); the local heap is counted so a test can
// prove nothing leaks; resources and strings are served from tables that the test fills. Hooks run
// at the moments a test wants to look at the world: while a message box is up, and while the
// launched program runs.
#ifndef STUB_TESTS_FAKE_WIN32_H
#define STUB_TESTS_FAKE_WIN32_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32.h"

namespace fake {

struct Call {
    std::string name;
    std::vector<std::string> args;
};

struct ExitCalled {
    UINT code;
};

struct MessageBoxShown {
    HWND owner;
    std::string text;
    bool captionNull;
    std::string caption;
    UINT type;
};

struct ProcessStarted {
    std::string application;
    bool commandLineNull;
    std::string commandLine;
    bool inheritHandles;
    DWORD creationFlags;
    bool environmentNull;
    bool currentDirectoryNull;
    DWORD startupInfoSize;
    DWORD startupInfoFlags;
};

// Forgets everything: calls, failures, heap, resources, hooks and scripted values. `scratch` is a
// real, existing folder; the temporary path defaults to it (with a trailing backslash).
void Reset(const std::string &scratch);

// --- What happened ---
const std::vector<Call> &Calls();
// Call names in order, leaving out the names in `skip` (say, the heap calls).
std::vector<std::string> CallNames(const std::vector<std::string> &skip = {});
const std::vector<MessageBoxShown> &MessageBoxes();
const std::vector<ProcessStarted> &Processes();
// True when the window was created and not yet destroyed.
bool ProgressWindowAlive();
int BadFrees();

// --- Failures ---
// Makes the nth call of `name` from now on fail (1 = the next one); nth 0 makes every call fail.
void Fail(const std::string &name, int nth = 0);
// WriteFile reports success but writes only this many bytes.
void ShortWrite(DWORD bytes);

// --- Process ---
void SetCommandLine(const std::string &bytes);
void SetStartupInfo(DWORD flags, WORD showWindow);
HMODULE Module();
// May be longer than the caller's buffer: the name is then cut without a terminator, as on the
// older platforms.
void SetModuleFileName(const std::string &name);

// --- Resources (numeric ids only, which is all the stub uses) ---
void AddResource(UINT type, UINT name, const std::vector<uint8_t> &bytes);
void AddString(UINT id, const std::string &text);

// --- Heap ---
size_t LiveBlocks();
// LocalAlloc of more than this many bytes fails, as on a machine short of memory.
void SetHeapLimit(size_t bytes);
bool IsLive(const void *block);

// --- Paths and time ---
void SetTempPath(const std::string &path);
void SetTickCount(DWORD ticks);
std::string HostPath(const std::string &windowsPath);
bool Exists(const std::string &windowsPath);
bool IsDirectory(const std::string &windowsPath);

// --- Hooks ---
void OnMessageBox(std::function<void(const MessageBoxShown &)> hook);
void OnProgramRun(std::function<void(const ProcessStarted &)> hook);

} // namespace fake

#endif
