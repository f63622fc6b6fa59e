#include "fake_win32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

namespace fake {
namespace {

struct Resource {
    std::unique_ptr<BYTE[]> bytes; // exactly sized, so a read past the end is caught
    DWORD size;
};

struct Block {
    size_t size;
    int serial;
};

struct OpenFile {
    int fd;
    std::string hostPath;
    DWORD access;
    DWORD share;
};

struct Failure {
    int nth; // the count of calls at which to fail; 0 = always
    DWORD error;
};

// The calls that can fail on the platform, and so the only names Fail() takes. Each of them asks
// ShouldFail; the others (GetCommandLineA, GetTickCount, ShowWindow, the string routines...) have
// no failure to simulate.
const char *const kFailable[] = {
    "FindResourceA",    "LoadResource",     "LockResource",       "SizeofResource",
    "LoadStringA",      "LocalAlloc",       "LocalFree",          "GetTempPathA",
    "GetTempFileNameA", "GetModuleFileNameA", "GetCPInfo",        "CreateDirectoryA",
    "CreateFileA",      "WriteFile",        "CloseHandle",        "DeleteFileA",
    "RemoveDirectoryA", "CreateProcessA",   "WaitForSingleObject", "CreateDialogParamA",
    "UpdateWindow",     "DestroyWindow",    "MessageBoxA",        "FormatMessageA",
    "GetModuleHandleA", "GetProcAddress",   "WideCharToMultiByte", "GetTempPathW",
    "GetModuleFileNameW", "GetShortPathNameW", "GetExitCodeProcess",
};

bool Failable(const std::string &name)
{
    for (const char *f : kFailable) {
        if (name == f)
            return true;
    }
    return false;
}

// A path held in the form the test gave: ANSI, or wide (then `isWide` is set); the calls of the
// other form convert it.
struct HeldPath {
    std::string ansi;
    std::u16string wide;
    bool isWide;
};

struct State {
    std::string scratch;
    std::vector<Call> calls;
    std::map<std::string, std::vector<Failure>> failures;
    std::map<std::string, int> seen;
    DWORD lastError = 0;
    UINT codePage = 1252;
    DWORD shortWrite = 0;
    bool shortWriteSet = false;
    DWORD programExitCode = 0;

    std::unique_ptr<char[]> commandLine;
    DWORD startupFlags = 0;
    WORD startupShow = 0;
    HeldPath moduleFileName = {"C:\\Setup\\Setup.exe", u"", false};

    std::map<std::pair<UINT, UINT>, Resource> resources;
    std::map<UINT, std::string> strings;

    std::map<const void *, Block> heap;
    int heapSerial = 0;
    int badFrees = 0;
    int badCloses = 0;
    size_t heapLimit = static_cast<size_t>(-1);

    HeldPath tempPath = {"", u"", false};
    std::map<std::u16string, std::u16string> shortNames;
    std::map<std::string, FARPROC> kernelExports;
    DWORD ticks = 0x1234;

    std::vector<MessageBoxShown> boxes;
    std::vector<ProcessStarted> processes;
    std::function<void(const MessageBoxShown &)> onBox;
    std::function<void(const ProcessStarted &)> onRun;

    DLGPROC dialogProc = nullptr;
    bool windowAlive = false;
    std::map<HANDLE, OpenFile> files;
    bool processHandlesOpen = false;
    int nextHandle = 0x100;
};

State &S()
{
    static State *state = new State;
    return *state;
}

HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x400000);
HMODULE const kKernel32 = reinterpret_cast<HMODULE>(0x7B800000);
HWND const kDialog = reinterpret_cast<HWND>(0xD1A1);
HANDLE const kProcess = reinterpret_cast<HANDLE>(0x9001);
HANDLE const kThread = reinterpret_cast<HANDLE>(0x9002);

std::string Text(LPCSTR s)
{
    return s ? std::string(s) : std::string("<null>");
}

std::string Num(unsigned long long v)
{
    return std::to_string(v);
}

std::string Hex(unsigned long long v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", v);
    return buf;
}

std::string Id(LPCSTR nameOrId)
{
    return IS_INTRESOURCE(nameOrId) ? "#" + Num(reinterpret_cast<ULONG_PTR>(nameOrId)) : Text(nameOrId);
}

std::string Handle(const void *h)
{
    if (h == nullptr)
        return "<null>";
    if (h == kDialog)
        return "dialog";
    if (h == kKernel32)
        return "kernel32";
    if (h == INVALID_HANDLE_VALUE)
        return "INVALID_HANDLE_VALUE";
    auto it = S().heap.find(h);
    if (it != S().heap.end())
        return "block#" + Num(it->second.serial);
    return Hex(reinterpret_cast<ULONG_PTR>(h));
}

void Record(const char *name, std::vector<std::string> args = {})
{
    S().calls.push_back(Call{name, std::move(args)});
}

// True when this call of `name` is one that the test asked to fail; sets the error code it asked
// for.
bool ShouldFail(const std::string &name)
{
    if (!Failable(name))
        throw std::logic_error("the fake consults an unlisted call: " + name);
    State &s = S();
    const int n = ++s.seen[name];
    auto it = s.failures.find(name);
    if (it == s.failures.end())
        return false;
    for (const Failure &f : it->second) {
        if (f.nth == 0 || f.nth == n) {
            s.lastError = f.error;
            return true;
        }
    }
    return false;
}

// A natural failure: the error code the platform gives for it.
void SetError(DWORD error)
{
    S().lastError = error;
}

DWORD ErrorFromErrno(int e)
{
    switch (e) {
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

bool IsLeadByte(unsigned char c)
{
    return S().codePage == 932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}

// --- The ANSI code page and wide texts ---
// Code page 1252: bytes 0xA0-0xFF are U+00A0-U+00FF, 0x80-0x9F these (0: no character).
const char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
// Some of the look-alikes that the platform's best fit gives in code page 1252 (Windows' tables
// and Wine's alike: GetTempPathA gives a folder "Łukasz" as "Lukasz"). The fullwidth backslash
// becoming a real one is why a name must never be converted with best fit.
const struct {
    char16_t wide;
    char ansi;
} kBestFit1252[] = {{0x0141, 'L'}, {0x0142, 'l'}, {0x0131, 'i'}, {0x015E, 'S'}, {0x015F, 's'},
                    {0xFF3C, '\\'}};

void NeedsTable(char16_t c)
{
    if (c >= 0x80 && S().codePage == 932)
        throw std::invalid_argument("the fake converts only ASCII in code page 932");
}

// The byte of one character in the ANSI code page, or -1 where it has none; with `bestFit`, a
// look-alike where the platform has one.
int AnsiByte(char16_t c, bool bestFit)
{
    NeedsTable(c);
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == c)
            return 0x80 + i;
    }
    for (const auto &f : kBestFit1252) {
        if (bestFit && f.wide == c)
            return static_cast<unsigned char>(f.ansi);
    }
    return -1;
}

// A wide text in the ANSI code page, '?' for each character it lacks (a surrogate pair is one).
std::string AnsiFrom(const std::u16string &wide, bool bestFit, bool *usedDefault)
{
    std::string out;
    *usedDefault = false;
    for (size_t i = 0; i < wide.size(); ++i) {
        const int b = AnsiByte(wide[i], bestFit);
        if (b >= 0) {
            out += static_cast<char>(b);
            continue;
        }
        if (wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000)
            ++i;
        out += '?';
        *usedDefault = true;
    }
    return out;
}

// What the platform's ANSI calls give for a path it holds in wide form: best fit, then '?'.
std::string AnsiForm(const std::u16string &wide)
{
    bool usedDefault;
    return AnsiFrom(wide, true, &usedDefault);
}

std::u16string WideForm(const std::string &ansi)
{
    std::u16string out;
    for (char ch : ansi) {
        const unsigned char c = static_cast<unsigned char>(ch);
        NeedsTable(c);
        out += c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
    }
    return out;
}

std::string ToUtf8(const std::u16string &wide)
{
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The "\\?\" prefix hands a path to the file system as it stands; its '?' is no character of a
// name.
size_t PrefixLength(const std::string &path)
{
    return path.compare(0, 4, "\\\\?\\") == 0 ? 4 : 0;
}

// Characters that no Windows file name may hold: wildcards among them, so a path in which the ANSI
// calls put '?' for a character names no file.
bool InvalidName(const std::string &path)
{
    for (size_t i = PrefixLength(path); i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (IsLeadByte(c) && i + 1 < path.size())
            ++i; // a second byte may be 0x7C and is no '|'
        else if (c < 0x20 || std::strchr("*?<>|\"", c) != nullptr)
            return true;
    }
    return false;
}

// The ANSI file calls fail for a path that names nothing, with the platform's error.
bool RefuseInvalidName(const std::string &path)
{
    if (!InvalidName(path))
        return false;
    SetError(ERROR_INVALID_NAME);
    return true;
}

// Whether opening `hostPath` for `access` with `share` fits every handle already open on it: each
// side must share what the other uses.
bool SharingAllows(const std::string &hostPath, DWORD access, DWORD share)
{
    for (const auto &entry : S().files) {
        const OpenFile &f = entry.second;
        if (f.hostPath != hostPath)
            continue;
        if (((access & GENERIC_READ) && !(f.share & FILE_SHARE_READ)) ||
            ((access & GENERIC_WRITE) && !(f.share & FILE_SHARE_WRITE)) ||
            ((access & DELETE) && !(f.share & FILE_SHARE_DELETE)) ||
            ((f.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
            ((f.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) ||
            ((f.access & DELETE) && !(share & FILE_SHARE_DELETE)))
            return false;
    }
    return true;
}

void *HeapAlloc(size_t bytes, bool zero)
{
    void *p = zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (p != nullptr && !zero)
        std::memset(p, 0xA5, bytes ? bytes : 1); // never cleared: make stale contents visible
    S().heap[p] = Block{bytes, ++S().heapSerial};
    return p;
}

// What the ANSI calls and the wide calls give for a held path.
std::string AnsiOf(const HeldPath &path)
{
    return path.isWide ? AnsiForm(path.wide) : path.ansi;
}

std::u16string WideOf(const HeldPath &path)
{
    return path.isWide ? path.wide : WideForm(path.ansi);
}

// The wide calls, which the stub finds through GetProcAddress only (no declaration of them is
// in the host header, so production code cannot call them directly). A failed one leaves junk in
// its buffer, with no terminator.
void Junk(LPWSTR buffer, DWORD size)
{
    std::fill(buffer, buffer + size, u'X');
}

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer)
{
    Record("GetTempPathW", {Num(size)});
    if (ShouldFail("GetTempPathW")) {
        Junk(buffer, size);
        return 0;
    }
    const std::u16string path = WideOf(S().tempPath);
    if (path.size() + 1 > size)
        return static_cast<DWORD>(path.size() + 1);
    std::copy(path.c_str(), path.c_str() + path.size() + 1, buffer);
    return static_cast<DWORD>(path.size());
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    Record("GetModuleFileNameW", {Handle(module), Num(size)});
    if (ShouldFail("GetModuleFileNameW")) {
        Junk(buffer, size);
        return 0;
    }
    const std::u16string name = WideOf(S().moduleFileName);
    if (name.size() >= size) {
        std::copy(name.data(), name.data() + size, buffer); // cut, and left without its terminator
        SetError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(name.c_str(), name.c_str() + name.size() + 1, buffer);
    return static_cast<DWORD>(name.size());
}

// Each component with a short name in the test's table takes it; the others stay as they are
// (a volume may have short names off). The folders and files live on the host under the name the
// ANSI calls reach them by, so the result must exist there. The input may be the output buffer;
// a result that does not fit gives the size it needs and leaves junk, as a failure does.
DWORD WINAPI GetShortPathNameW(LPCWSTR longPath, LPWSTR buffer, DWORD size)
{
    const std::u16string path = longPath;
    Record("GetShortPathNameW", {ToUtf8(path), Num(size)});
    if (ShouldFail("GetShortPathNameW")) {
        Junk(buffer, size);
        return 0;
    }
    std::u16string result, component;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\' && path[i] != u'/') {
            component += path[i];
            continue;
        }
        auto it = S().shortNames.find(component);
        result += it != S().shortNames.end() ? it->second : component;
        if (i < path.size())
            result += path[i];
        component.clear();
    }
    const std::string utf8 = ToUtf8(result);
    const bool invalid = InvalidName(utf8);
    if (invalid || !Exists(utf8)) {
        SetError(invalid ? ERROR_INVALID_NAME : ERROR_FILE_NOT_FOUND);
        Junk(buffer, size);
        return 0;
    }
    if (result.size() + 1 > size) {
        Junk(buffer, size); // the input, too, when it is the buffer
        return static_cast<DWORD>(result.size() + 1);
    }
    std::copy(result.c_str(), result.c_str() + result.size() + 1, buffer);
    return static_cast<DWORD>(result.size());
}

template <typename Proc>
FARPROC AsProc(Proc proc)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(proc));
}

} // namespace

void Reset(const std::string &scratch)
{
    State &s = S();
    for (auto &f : s.files)
        close(f.second.fd);
    for (auto &b : s.heap)
        std::free(const_cast<void *>(b.first));
    s.~State();
    new (&s) State;
    s.scratch = scratch;
    s.tempPath = {scratch + "\\", u"", false};
    s.kernelExports = {{"GetTempPathW", AsProc(&GetTempPathW)},
                       {"GetModuleFileNameW", AsProc(&GetModuleFileNameW)},
                       {"GetShortPathNameW", AsProc(&GetShortPathNameW)}};
    SetCommandLine("\"C:\\Setup\\Setup.exe\"");
}

const std::vector<Call> &Calls()
{
    return S().calls;
}

std::vector<std::string> CallNames(const std::vector<std::string> &skip)
{
    std::vector<std::string> names;
    for (const Call &c : S().calls) {
        bool skipped = false;
        for (const std::string &k : skip)
            skipped = skipped || c.name == k;
        if (!skipped)
            names.push_back(c.name);
    }
    return names;
}

const std::vector<MessageBoxShown> &MessageBoxes()
{
    return S().boxes;
}

const std::vector<ProcessStarted> &Processes()
{
    return S().processes;
}

bool ProgressWindowAlive()
{
    return S().windowAlive;
}

int BadFrees()
{
    return S().badFrees;
}

int BadCloses()
{
    return S().badCloses;
}

size_t OpenFiles()
{
    return S().files.size();
}

std::vector<std::string> FailableCalls()
{
    return std::vector<std::string>(std::begin(kFailable), std::end(kFailable));
}

void Fail(const std::string &name, int nth, DWORD error)
{
    if (!Failable(name))
        throw std::invalid_argument("the fake cannot fail " + name + ": no such call, or one that "
                                    "cannot fail on the platform");
    if (nth < 0)
        throw std::invalid_argument("Fail: nth must be 0 (always) or more");
    S().failures[name].push_back(Failure{nth == 0 ? 0 : S().seen[name] + nth, error});
}

void ShortWrite(DWORD bytes)
{
    S().shortWrite = bytes;
    S().shortWriteSet = true;
}

void SetCommandLine(const std::string &bytes)
{
    S().commandLine.reset(new char[bytes.size() + 1]);
    std::memcpy(S().commandLine.get(), bytes.c_str(), bytes.size() + 1);
}

void SetStartupInfo(DWORD flags, WORD showWindow)
{
    S().startupFlags = flags;
    S().startupShow = showWindow;
}

HMODULE Module()
{
    return kModule;
}

void SetModuleFileName(const std::string &name)
{
    S().moduleFileName = {name, u"", false};
}

void SetModuleFileNameW(const std::u16string &name)
{
    S().moduleFileName = {"", name, true};
}

void AddResource(UINT type, UINT name, const std::vector<uint8_t> &bytes)
{
    if (type == 6)
        throw std::invalid_argument("AddResource: strings come from AddString");
    Resource r;
    r.size = static_cast<DWORD>(bytes.size());
    r.bytes.reset(new BYTE[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty())
        std::memcpy(r.bytes.get(), bytes.data(), bytes.size());
    S().resources[{type, name}] = std::move(r);
}

void AddString(UINT id, const std::string &text)
{
    S().strings[id] = text;
}

size_t LiveBlocks()
{
    return S().heap.size();
}

void SetHeapLimit(size_t bytes)
{
    S().heapLimit = bytes;
}

bool IsLive(const void *block)
{
    return S().heap.count(block) != 0;
}

void SetAnsiCodePage(UINT codePage)
{
    if (codePage != 1252 && codePage != 932)
        throw std::invalid_argument("the fake knows code pages 1252 and 932 only");
    S().codePage = codePage;
}

void SetTempPath(const std::string &path)
{
    S().tempPath = {path, u"", false};
}

void SetTempPathW(const std::u16string &path)
{
    S().tempPath = {"", path, true};
}

void SetShortName(const std::u16string &component, const std::u16string &shortName)
{
    S().shortNames[component] = shortName;
}

void SetKernelExport(const std::string &name, FARPROC proc)
{
    if (proc == nullptr)
        S().kernelExports.erase(name);
    else
        S().kernelExports[name] = proc;
}

void SetTickCount(DWORD ticks)
{
    S().ticks = ticks;
}

std::string HostPath(const std::string &windowsPath)
{
    std::string p = windowsPath.substr(PrefixLength(windowsPath));
    for (size_t i = 0; i < p.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(p[i])) && i + 1 < p.size())
            ++i; // its second byte may be 0x5C and is no separator
        else if (p[i] == '\\')
            p[i] = '/';
    }
    return p;
}

bool Exists(const std::string &windowsPath)
{
    struct stat st;
    return !windowsPath.empty() && stat(HostPath(windowsPath).c_str(), &st) == 0;
}

bool IsDirectory(const std::string &windowsPath)
{
    struct stat st;
    return !windowsPath.empty() && stat(HostPath(windowsPath).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

void OnMessageBox(std::function<void(const MessageBoxShown &)> hook)
{
    S().onBox = std::move(hook);
}

void OnProgramRun(std::function<void(const ProcessStarted &)> hook)
{
    S().onRun = std::move(hook);
}

void SetProgramExitCode(DWORD code)
{
    S().programExitCode = code;
}

} // namespace fake

using fake::Handle;
using fake::Hex;
using fake::Id;
using fake::Num;
using fake::Record;
using fake::S;
using fake::ShouldFail;
using fake::Text;

extern "C" {

LPSTR WINAPI GetCommandLineA(void)
{
    Record("GetCommandLineA");
    return S().commandLine.get();
}

void WINAPI GetStartupInfoA(LPSTARTUPINFOA info)
{
    Record("GetStartupInfoA", {Num(info->dwFlags)});
    std::memset(info, 0x5A, sizeof *info); // every field the platform fills, filled
    info->cb = 68;
    info->dwFlags = S().startupFlags;
    info->wShowWindow = S().startupShow;
}

// The process's own module, and KERNEL32 (always loaded), by its name in any case, with or
// without its extension.
HMODULE WINAPI GetModuleHandleA(LPCSTR name)
{
    Record("GetModuleHandleA", {Text(name)});
    if (name == nullptr)
        return fake::kModule;
    if (ShouldFail("GetModuleHandleA"))
        return nullptr;
    if (strcasecmp(name, "KERNEL32.DLL") == 0 || strcasecmp(name, "KERNEL32") == 0)
        return fake::kKernel32;
    fake::SetError(126); // ERROR_MOD_NOT_FOUND
    return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name)
{
    Record("GetProcAddress", {Handle(module), Id(name)});
    if (ShouldFail("GetProcAddress"))
        return nullptr;
    if (module != fake::kKernel32) {
        fake::SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (IS_INTRESOURCE(name))
        throw std::invalid_argument("the fake finds exports by name only");
    auto it = S().kernelExports.find(name);
    if (it == S().kernelExports.end()) {
        fake::SetError(127); // ERROR_PROC_NOT_FOUND
        return nullptr;
    }
    return it->second;
}

void WINAPI ExitProcess(UINT code)
{
    Record("ExitProcess", {Num(code)});
    throw fake::ExitCalled{code};
}

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    Record("FindResourceA", {Handle(module), Id(name), Id(type)});
    if (ShouldFail("FindResourceA"))
        return nullptr;
    auto it = S().resources.end();
    if (module == fake::kModule && IS_INTRESOURCE(name) && IS_INTRESOURCE(type))
        it = S().resources.find({static_cast<UINT>(reinterpret_cast<ULONG_PTR>(type)),
                                 static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name))});
    if (it == S().resources.end()) {
        fake::SetError(1813); // ERROR_RESOURCE_TYPE_NOT_FOUND
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(&it->second);
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC found)
{
    Record("LoadResource");
    if (ShouldFail("LoadResource"))
        return nullptr;
    if (found == nullptr) {
        fake::SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(found);
}

LPVOID WINAPI LockResource(HGLOBAL loaded)
{
    Record("LockResource");
    if (loaded == nullptr || ShouldFail("LockResource"))
        return nullptr;
    return reinterpret_cast<fake::Resource *>(loaded)->bytes.get();
}

DWORD WINAPI SizeofResource(HMODULE, HRSRC found)
{
    Record("SizeofResource");
    if (ShouldFail("SizeofResource"))
        return 0;
    if (found == nullptr) {
        fake::SetError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return reinterpret_cast<fake::Resource *>(found)->size;
}

int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size)
{
    Record("LoadStringA", {Handle(module), Num(id), Num(size)});
    if (ShouldFail("LoadStringA")) {
        if (size > 0)
            std::memset(buffer, 'X', static_cast<size_t>(size)); // nothing to trust, no terminator
        return 0;
    }
    auto it = S().strings.find(id);
    if (module != fake::kModule || it == S().strings.end() || size <= 0) {
        if (size > 0)
            buffer[0] = '\0';
        fake::SetError(1814); // ERROR_RESOURCE_NAME_NOT_FOUND
        return 0;
    }
    const size_t n = std::min(it->second.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, it->second.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes)
{
    Record("LocalAlloc", {Hex(flags), Num(bytes)});
    if (ShouldFail("LocalAlloc"))
        return nullptr;
    if (bytes > S().heapLimit) {
        fake::SetError(8); // ERROR_NOT_ENOUGH_MEMORY
        return nullptr;
    }
    return fake::HeapAlloc(bytes, (flags & LMEM_ZEROINIT) != 0);
}

HLOCAL WINAPI LocalFree(HLOCAL block)
{
    Record("LocalFree", {Handle(block)});
    if (block == nullptr)
        return nullptr;
    if (ShouldFail("LocalFree"))
        return block; // still live, so a test sees it as a leak
    auto it = S().heap.find(block);
    if (it == S().heap.end()) {
        ++S().badFrees;
        fake::SetError(ERROR_INVALID_HANDLE);
        return block;
    }
    S().heap.erase(it);
    std::free(block);
    return nullptr;
}

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer)
{
    Record("GetTempPathA", {Num(size)});
    if (ShouldFail("GetTempPathA"))
        return 0;
    const std::string path = fake::AnsiOf(S().tempPath);
    if (path.size() + 1 > size)
        return static_cast<DWORD>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

DWORD WINAPI GetTickCount(void)
{
    Record("GetTickCount");
    return S().ticks;
}

// As Wine does: a path that names no folder gives no name (error 267).
UINT WINAPI GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR out)
{
    Record("GetTempFileNameA", {Text(path), Text(prefix), Hex(unique)});
    if (ShouldFail("GetTempFileNameA"))
        return 0;
    if (std::strlen(path) > MAX_PATH - 14) {
        fake::SetError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    if (!fake::IsDirectory(path)) {
        fake::SetError(ERROR_DIRECTORY);
        return 0;
    }
    UINT number = unique & 0xFFFF;
    const bool create = number == 0;
    if (create)
        number = 0xBEEF; // the platform would pick a free number and create the file
    std::snprintf(out, MAX_PATH, "%s%.3s%X.TMP", path, prefix, number);
    if (create)
        close(open(fake::HostPath(out).c_str(), O_CREAT | O_WRONLY, 0644));
    return number;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    Record("GetModuleFileNameA", {Handle(module), Num(size)});
    if (ShouldFail("GetModuleFileNameA"))
        return 0;
    const std::string name = fake::AnsiOf(S().moduleFileName);
    if (name.size() >= size) {
        std::memcpy(buffer, name.data(), size); // cut, and left without its terminator
        fake::SetError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<DWORD>(name.size());
}

BOOL WINAPI GetCPInfo(UINT codePage, LPCPINFO info)
{
    Record("GetCPInfo", {Num(codePage)});
    if (ShouldFail("GetCPInfo")) {
        std::memset(info, 0xA5, sizeof *info); // nothing to trust
        return FALSE;
    }
    const UINT cp = codePage == CP_ACP ? S().codePage : codePage;
    if (cp != 1252 && cp != 932) {
        fake::SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(info, 0, sizeof *info);
    info->MaxCharSize = cp == 932 ? 2 : 1;
    info->DefaultChar[0] = '?';
    if (cp == 932) {
        const BYTE ranges[] = {0x81, 0x9F, 0xE0, 0xFC};
        std::memcpy(info->LeadByte, ranges, sizeof ranges);
    }
    return TRUE;
}

// Code page 1252 in full, and ASCII in 932. A failed call leaves junk in the output and says no
// default was used, so only its result may be trusted.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int count, LPSTR out,
                               int size, LPCSTR defaultChar, LPBOOL usedDefault)
{
    const std::u16string text = count < 0 ? std::u16string(wide)
                                          : std::u16string(wide, static_cast<size_t>(count));
    Record("WideCharToMultiByte",
           {Num(codePage), Hex(flags), fake::ToUtf8(text), std::to_string(count), std::to_string(size),
            defaultChar ? Text(defaultChar) : "<null>", usedDefault ? "used" : "<null>"});
    auto fail = [&](DWORD error) {
        if (out != nullptr && size > 0)
            std::memset(out, 'X', static_cast<size_t>(size));
        if (usedDefault != nullptr)
            *usedDefault = FALSE;
        fake::SetError(error);
        return 0;
    };
    if (ShouldFail("WideCharToMultiByte"))
        return fail(S().lastError);
    if ((codePage != CP_ACP && codePage != S().codePage) || (flags & ~WC_NO_BEST_FIT_CHARS) != 0 ||
        defaultChar != nullptr)
        throw std::invalid_argument("the fake converts to the ANSI code page, with or without "
                                    "WC_NO_BEST_FIT_CHARS and with its own default character only");
    bool defaulted;
    std::string converted = fake::AnsiFrom(text, (flags & WC_NO_BEST_FIT_CHARS) == 0, &defaulted);
    if (count < 0)
        converted += '\0';
    if (size == 0)
        return static_cast<int>(converted.size());
    if (converted.size() > static_cast<size_t>(size))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, converted.data(), converted.size());
    if (usedDefault != nullptr)
        *usedDefault = defaulted;
    return static_cast<int>(converted.size());
}

LPSTR WINAPI lstrcpyA(LPSTR to, LPCSTR from)
{
    return std::strcpy(to, from);
}

int WINAPI lstrlenA(LPCSTR s)
{
    return s ? static_cast<int>(std::strlen(s)) : 0;
}

LPSTR WINAPI lstrcatA(LPSTR to, LPCSTR from)
{
    return std::strcat(to, from);
}

// A name held by a file or a directory gives ERROR_ALREADY_EXISTS, as on the platform.
BOOL WINAPI CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security)
{
    Record("CreateDirectoryA", {Text(name), security ? "attributes" : "<null>"});
    if (ShouldFail("CreateDirectoryA"))
        return FALSE;
    if (name[0] == '\0') {
        fake::SetError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (fake::RefuseInvalidName(name))
        return FALSE;
    if (mkdir(fake::HostPath(name).c_str(), 0755) != 0) {
        fake::SetError(fake::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD attributes, HANDLE templateFile)
{
    Record("CreateFileA", {Text(name), Hex(access), Num(share), security ? "attributes" : "<null>",
                           Num(disposition), Hex(attributes), Handle(templateFile)});
    if (ShouldFail("CreateFileA"))
        return INVALID_HANDLE_VALUE;
    if (disposition != CREATE_ALWAYS || access != GENERIC_WRITE)
        throw std::invalid_argument("the fake opens files for writing with CREATE_ALWAYS only");
    if (fake::RefuseInvalidName(name))
        return INVALID_HANDLE_VALUE;
    const std::string hostPath = fake::HostPath(name);
    if (!fake::SharingAllows(hostPath, access, share)) {
        fake::SetError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    const bool existed = fake::Exists(name);
    const int fd = open(hostPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0755);
    if (fd < 0) {
        fake::SetError(fake::ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    if (existed)
        fake::SetError(ERROR_ALREADY_EXISTS); // success, and the platform says the file was there
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(S().nextHandle++));
    S().files[h] = fake::OpenFile{fd, hostPath, access, share};
    return h;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    Record("WriteFile", {Num(size), overlapped ? "overlapped" : "<null>"});
    if (written != nullptr)
        *written = 0;
    if (ShouldFail("WriteFile"))
        return FALSE;
    auto it = S().files.find(file);
    if (it == S().files.end()) {
        fake::SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(it->second.access & GENERIC_WRITE)) {
        fake::SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const DWORD n = S().shortWriteSet ? std::min(size, S().shortWrite) : size;
    const ssize_t done = n ? write(it->second.fd, buffer, n) : 0;
    if (written != nullptr)
        *written = done < 0 ? 0 : static_cast<DWORD>(done);
    if (done != static_cast<ssize_t>(n)) {
        fake::SetError(fake::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    Record("CloseHandle", {Handle(handle)});
    if (ShouldFail("CloseHandle"))
        return FALSE; // and the handle stays open
    auto it = S().files.find(handle);
    if (it != S().files.end()) {
        close(it->second.fd);
        S().files.erase(it);
        return TRUE;
    }
    if ((handle == fake::kProcess || handle == fake::kThread) && S().processHandlesOpen)
        return TRUE;
    ++S().badCloses;
    fake::SetError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL WINAPI DeleteFileA(LPCSTR name)
{
    Record("DeleteFileA", {Text(name)});
    if (ShouldFail("DeleteFileA"))
        return FALSE;
    if (fake::RefuseInvalidName(name))
        return FALSE;
    const std::string hostPath = fake::HostPath(name);
    if (!fake::SharingAllows(hostPath, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        fake::SetError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (fake::IsDirectory(name)) {
        fake::SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(hostPath.c_str()) != 0) {
        fake::SetError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : fake::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR name)
{
    Record("RemoveDirectoryA", {Text(name)});
    if (ShouldFail("RemoveDirectoryA"))
        return FALSE;
    if (fake::RefuseInvalidName(name))
        return FALSE;
    if (rmdir(fake::HostPath(name).c_str()) != 0) {
        fake::SetError(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                       : errno == ENOTDIR ? ERROR_DIRECTORY
                                          : fake::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetLastError(void)
{
    Record("GetLastError");
    return S().lastError;
}

// Starting a program reads its file, and the platform refuses one that is open for writing.
BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                           LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                           LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup,
                           LPPROCESS_INFORMATION info)
{
    fake::ProcessStarted p;
    p.application = Text(application);
    p.commandLineNull = commandLine == nullptr;
    p.commandLine = commandLine ? commandLine : "";
    p.inheritHandles = inherit != FALSE;
    p.creationFlags = flags;
    p.environmentNull = environment == nullptr;
    p.currentDirectoryNull = directory == nullptr;
    p.startupInfoSize = startup ? startup->cb : 0;
    p.startupInfoFlags = startup ? startup->dwFlags : 0;
    Record("CreateProcessA",
           {p.application, Text(commandLine), processSecurity ? "attributes" : "<null>",
            threadSecurity ? "attributes" : "<null>", Num(inherit), Hex(flags),
            environment ? "environment" : "<null>", Text(directory), Num(p.startupInfoSize),
            Hex(p.startupInfoFlags)});
    if (ShouldFail("CreateProcessA"))
        return FALSE;
    if (application != nullptr && fake::RefuseInvalidName(application))
        return FALSE;
    if (application == nullptr || !fake::Exists(application) || fake::IsDirectory(application)) {
        fake::SetError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (!fake::SharingAllows(fake::HostPath(application), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_DELETE)) {
        fake::SetError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    S().processes.push_back(p);
    S().processHandlesOpen = true;
    info->hProcess = fake::kProcess;
    info->hThread = fake::kThread;
    info->dwProcessId = 4242;
    info->dwThreadId = 4243;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    Record("WaitForSingleObject", {Handle(handle), Hex(milliseconds)});
    if (ShouldFail("WaitForSingleObject"))
        return WAIT_FAILED;
    if (handle != fake::kProcess || !S().processHandlesOpen) {
        fake::SetError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (S().onRun && !S().processes.empty())
        S().onRun(S().processes.back());
    return 0;
}

BOOL WINAPI GetExitCodeProcess(HANDLE handle, LPDWORD code)
{
    Record("GetExitCodeProcess", {Handle(handle)});
    if (ShouldFail("GetExitCodeProcess"))
        return FALSE;
    if (handle != fake::kProcess || !S().processHandlesOpen) {
        fake::SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *code = S().programExitCode;
    return TRUE;
}

HWND WINAPI CreateDialogParamA(HINSTANCE module, LPCSTR templateName, HWND owner, DLGPROC proc,
                               LPARAM param)
{
    Record("CreateDialogParamA", {Handle(module), Id(templateName), Handle(owner), Num(param)});
    if (ShouldFail("CreateDialogParamA"))
        return nullptr;
    S().dialogProc = proc;
    S().windowAlive = true;
    if (proc != nullptr)
        proc(fake::kDialog, WM_INITDIALOG, 0, param);
    return fake::kDialog;
}

BOOL WINAPI ShowWindow(HWND window, int command)
{
    Record("ShowWindow", {Handle(window), Num(command)});
    return FALSE;
}

BOOL WINAPI UpdateWindow(HWND window)
{
    Record("UpdateWindow", {Handle(window)});
    if (ShouldFail("UpdateWindow"))
        return FALSE;
    return window == fake::kDialog && S().windowAlive;
}

BOOL WINAPI DestroyWindow(HWND window)
{
    Record("DestroyWindow", {Handle(window)});
    if (ShouldFail("DestroyWindow"))
        return FALSE;
    if (window != fake::kDialog || !S().windowAlive) {
        fake::SetError(1400); // ERROR_INVALID_WINDOW_HANDLE
        return FALSE;
    }
    S().windowAlive = false;
    return TRUE;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    Record("MessageBoxA", {Handle(owner), Text(text), Text(caption), Hex(type)});
    if (ShouldFail("MessageBoxA"))
        return 0; // no box came up
    fake::MessageBoxShown box{owner, Text(text), caption == nullptr, caption ? caption : "", type};
    S().boxes.push_back(box);
    if (S().onBox)
        S().onBox(box);
    return 1;
}

// Fills %1..%99 from the variable argument list, each a NUL-terminated text taken in the order of
// the list; %% and the other escapes of the platform's message syntax are honoured; line breaks
// become CR LF; everything else is copied. A failed call leaves a junk pointer in the result, so
// only the count it returns may be trusted.
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer,
                            DWORD size, va_list *arguments)
{
    const char *pattern = static_cast<const char *>(source);
    Record("FormatMessageA", {Hex(flags), Text(pattern), Num(id), Num(language), Num(size),
                              arguments ? "va_list" : "<null>"});
    auto fail = [&] {
        if (buffer != nullptr)
            *reinterpret_cast<char **>(buffer) = reinterpret_cast<char *>(0x5A5A5A5A);
        return 0;
    };
    if (ShouldFail("FormatMessageA") || !(flags & FORMAT_MESSAGE_FROM_STRING) ||
        !(flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || pattern == nullptr)
        return fail();

    std::vector<const char *> inserts;
    auto insert = [&](size_t n) -> const char * {
        va_list copy;
        va_copy(copy, *arguments);
        const char *s = nullptr;
        for (size_t i = 0; i < n; ++i)
            s = va_arg(copy, const char *);
        va_end(copy);
        return s;
    };
    std::string out;
    for (const char *p = pattern; *p != '\0'; ++p) {
        if (*p == '\n' || *p == '\r') {
            // Every line break of the pattern comes out as CR LF, as the platform's formatting does.
            if (*p == '\r' && p[1] == '\n')
                ++p;
            out += "\r\n";
            continue;
        }
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p >= '1' && *p <= '9') {
            size_t n = static_cast<size_t>(*p - '0');
            if (p[1] >= '0' && p[1] <= '9')
                n = n * 10 + static_cast<size_t>(*++p - '0');
            const char *s = insert(n);
            out += s ? s : "";
        } else if (*p == '0' || *p == '\0') {
            break;
        } else if (*p == 'n') {
            out += "\r\n";
        } else if (*p == 'r') {
            out += '\r';
        } else if (*p == 't') {
            out += '\t';
        } else {
            out += *p; // %% %. %! and the like stand for the character itself
        }
    }
    if (out.empty())
        return fail();
    char *block = static_cast<char *>(fake::HeapAlloc(out.size() + 1, false));
    std::memcpy(block, out.c_str(), out.size() + 1);
    *reinterpret_cast<char **>(buffer) = block;
    return static_cast<DWORD>(out.size());
}

} // extern "C"
