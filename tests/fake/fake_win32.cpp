#include "fake_win32.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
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

// A resource's bytes lie in the module image, each ending at a page boundary with an inaccessible
// page after it, so a read past a resource's end faults. `reported` is what SizeofResource says.
struct Resource {
    BYTE *bytes;
    DWORD size;
    DWORD reported;
};

struct Block {
    size_t size;
    int serial;
};

// Which file an open handle is on: the host's device and inode, which stay with the file when it
// is renamed, as the platform's file object does.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId &o) const { return device == o.device && inode == o.inode; }
};

struct OpenFile {
    int fd;
    FileId id;
    DWORD access;
    DWORD share;
    bool link;          // the link itself, opened with FILE_FLAG_OPEN_REPARSE_POINT
    bool deleteOnClose; // marked through SetFileInformationByHandle
};

struct Mapping {
    HANDLE file;
    size_t size;
};

struct Failure {
    int nth; // the count of calls at which to fail; 0 = always
    DWORD error;
};

struct Hook {
    int nth; // the count of calls at which to run
    std::function<void()> run;
};

// The calls that can fail on the platform, and so the only names Fail() takes. Each of them asks
// ShouldFail; the others (GetCommandLineA, GetTickCount, ShowWindow, the string routines...) have
// no failure to simulate.
// clang-format off
const char *const kFailable[] = {
    "FindResourceA",    "LoadResource",     "LockResource",       "SizeofResource",
    "LoadStringA",      "LocalAlloc",       "LocalFree",          "GetTempPathA",
    "GetTempFileNameA", "GetModuleFileNameA", "GetCPInfo",        "CreateDirectoryA",
    "CreateFileA",      "WriteFile",        "CloseHandle",        "DeleteFileA",
    "RemoveDirectoryA", "CreateProcessA",   "WaitForSingleObject", "CreateDialogParamA",
    "UpdateWindow",     "DestroyWindow",    "MessageBoxA",        "FormatMessageA",
    "GetModuleHandleA", "GetProcAddress",   "WideCharToMultiByte", "GetTempPathW",
    "GetModuleFileNameW", "GetShortPathNameW", "GetExitCodeProcess", "FindResourceExA",
    "GetSystemDirectoryA", "LoadLibraryA",  "FreeLibrary",        "OpenProcessToken",
    "GetTokenInformation", "ConvertStringSecurityDescriptorToSecurityDescriptorA",
    "GetFileInformationByHandle", "CreateFileMappingA", "MapViewOfFile", "UnmapViewOfFile",
    "SetFileInformationByHandle", "SetDefaultDllDirectories", "SetDllDirectoryA",
    "NtCreateFile",     "GetFullPathNameA", "MultiByteToWideChar",
};
// clang-format on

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
    std::map<std::string, std::vector<Hook>> hooks;
    std::map<std::string, int> recorded;
    DWORD lastError = 0;
    UINT codePage = 1252;
    DWORD shortWrite = 0;
    bool shortWriteSet = false;
    DWORD programExitCode = 0;

    std::unique_ptr<char[]> commandLine;
    DWORD startupFlags = 0;
    WORD startupShow = 0;
    HeldPath moduleFileName = {"C:\\Setup\\Setup.exe", u"", false};

    std::map<std::tuple<UINT, UINT, WORD>, Resource> resources;
    size_t imageUsed = 0; // bytes of the image in use: headers, resources and their guard pages
    WORD userLanguage = 1033;
    std::map<UINT, std::string> strings;

    std::map<const void *, Block> heap;
    int heapSerial = 0;
    int badFrees = 0;
    int badCloses = 0;
    size_t heapLimit = static_cast<size_t>(-1);

    HeldPath tempPath = {"", u"", false};
    std::map<std::u16string, std::u16string> shortNames;
    std::map<std::string, FARPROC> kernelExports;
    std::map<std::string, FARPROC> advapiExports;
    std::map<std::string, FARPROC> ntdllExports;
    std::string systemDirectory = "C:\\WINDOWS\\system32";
    int advapiLoads = 0;
    Elevation elevation = kNotElevated;
    std::map<const void *, std::string> descriptors; // heap blocks made from SDDL, and the text
    bool tokenOpen = false;
    DWORD ticks = 0x1234;

    std::vector<MessageBoxShown> boxes;
    std::vector<ProcessStarted> processes;
    std::function<void(const MessageBoxShown &)> onBox;
    std::function<void(const ProcessStarted &)> onRun;
    std::function<void(const std::string &)> beforeEach;

    DLGPROC dialogProc = nullptr;
    bool windowAlive = false;
    std::map<HANDLE, OpenFile> files;
    std::map<HANDLE, Mapping> mappings;
    std::map<const void *, size_t> views;
    bool processHandlesOpen = false;
    int nextHandle = 0x100;
};

State &S()
{
    static State *state = new State;
    return *state;
}

// The module sits where a 32-bit program's image usually does; its headers and resources are real
// memory there (see Image).
HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x400000);
HMODULE const kKernel32 = reinterpret_cast<HMODULE>(0x7B800000);
HMODULE const kAdvapi32 = reinterpret_cast<HMODULE>(0x7B600000);
HMODULE const kNtdll = reinterpret_cast<HMODULE>(0x7BC00000);
HWND const kDialog = reinterpret_cast<HWND>(0xD1A1);
HANDLE const kProcess = reinterpret_cast<HANDLE>(0x9001);
HANDLE const kThread = reinterpret_cast<HANDLE>(0x9002);
HANDLE const kToken = reinterpret_cast<HANDLE>(0x9003);
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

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
    return IS_INTRESOURCE(nameOrId) ? "#" + Num(reinterpret_cast<ULONG_PTR>(nameOrId))
                                    : Text(nameOrId);
}

std::string Handle(const void *h)
{
    if (h == nullptr)
        return "<null>";
    if (h == kDialog)
        return "dialog";
    if (h == kKernel32)
        return "kernel32";
    if (h == kAdvapi32)
        return "advapi32";
    if (h == kNtdll)
        return "ntdll";
    if (h == kToken)
        return "token";
    if (h == INVALID_HANDLE_VALUE)
        return "INVALID_HANDLE_VALUE";
    auto it = S().heap.find(h);
    if (it != S().heap.end())
        return "block#" + Num(it->second.serial);
    if (S().mappings.count(const_cast<void *>(h)) != 0)
        return "mapping";
    return Hex(reinterpret_cast<ULONG_PTR>(h));
}

// Records a call as it begins, after running the test's hook for this moment, if any.
void Record(const char *name, std::vector<std::string> args = {})
{
    State &s = S();
    const int n = ++s.recorded[name];
    auto it = s.hooks.find(name);
    if (it != s.hooks.end()) {
        for (Hook &h : it->second) {
            if (h.nth == n && h.run) {
                std::function<void()> run = std::move(h.run);
                h.run = nullptr;
                run();
            }
        }
    }
    if (s.beforeEach) {
        std::function<void(const std::string &)> each = s.beforeEach;
        each(name);
    }
    s.calls.push_back(Call{name, std::move(args)});
}

// The failure the test asked for at this call of `name`, or nullptr; counts the call.
const Failure *DueFailure(const std::string &name)
{
    if (!Failable(name))
        throw std::logic_error("the fake consults an unlisted call: " + name);
    State &s = S();
    const int n = ++s.seen[name];
    auto it = s.failures.find(name);
    if (it == s.failures.end())
        return nullptr;
    for (const Failure &f : it->second) {
        if (f.nth == 0 || f.nth == n)
            return &f;
    }
    return nullptr;
}

// True when this call of `name` is one that the test asked to fail; sets the error code it asked
// for.
bool ShouldFail(const std::string &name)
{
    const Failure *f = DueFailure(name);
    if (f != nullptr)
        S().lastError = f->error;
    return f != nullptr;
}

// The same for a native call, which returns its failure as a status and leaves the thread's last
// error alone: the `error` the test asked for is the status.
bool ShouldFailStatus(const std::string &name, NTSTATUS *status)
{
    const Failure *f = DueFailure(name);
    if (f != nullptr)
        *status = static_cast<NTSTATUS>(f->error);
    return f != nullptr;
}

// A natural failure: the error code the platform gives for it.
void SetError(DWORD error)
{
    S().lastError = error;
}

DWORD ErrorFromErrno(int e)
{
    switch (e) {
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    default: return ERROR_GEN_FAILURE;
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
} kBestFit1252[] = {{0x0141, 'L'}, {0x0142, 'l'}, {0x0131, 'i'},
                    {0x015E, 'S'}, {0x015F, 's'}, {0xFF3C, '\\'}};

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

// One byte of the ANSI code page in wide form, as MultiByteToWideChar's table gives it: in code
// page 1252 the five bytes without a character stand for the C1 controls of their value.
char16_t WideByte(unsigned char c)
{
    NeedsTable(c);
    if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80] != 0)
        return kCp1252High[c - 0x80];
    return c;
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

// Access that sharing governs: reading (executing counts), writing, deleting or renaming. Asking
// only for attributes is never refused for sharing.
bool Reads(DWORD access)
{
    return (access & (GENERIC_READ | FILE_LIST_DIRECTORY)) != 0;
}

// A handle that asks for none of these is not counted in the sharing at all, either way (one for
// the attributes alone, say), as on the platform.
bool Shares(DWORD access)
{
    return (access & (GENERIC_READ | GENERIC_WRITE | DELETE | FILE_LIST_DIRECTORY)) != 0;
}

// Whether opening the file `id` for `access` with `share` fits every handle already open on it:
// each side must share what the other uses.
bool SharingAllows(const FileId &id, DWORD access, DWORD share)
{
    if (!Shares(access))
        return true;
    for (const auto &entry : S().files) {
        const OpenFile &f = entry.second;
        if (!(f.id == id) || !Shares(f.access))
            continue;
        if ((Reads(access) && !(f.share & FILE_SHARE_READ)) ||
            ((access & GENERIC_WRITE) && !(f.share & FILE_SHARE_WRITE)) ||
            ((access & DELETE) && !(f.share & FILE_SHARE_DELETE)) ||
            (Reads(f.access) && !(share & FILE_SHARE_READ)) ||
            ((f.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) ||
            ((f.access & DELETE) && !(share & FILE_SHARE_DELETE)))
            return false;
    }
    return true;
}

// The file a host path names now, following a link in its last component or not.
bool IdOf(const std::string &hostPath, bool followLink, FileId *id)
{
    struct stat st;
    if ((followLink ? stat(hostPath.c_str(), &st) : lstat(hostPath.c_str(), &st)) != 0)
        return false;
    *id = FileId{st.st_dev, st.st_ino};
    return true;
}

bool ParentIsDirectory(const std::string &hostPath)
{
    const size_t at = hostPath.rfind('/');
    struct stat st;
    return at != std::string::npos && at != 0 && stat(hostPath.substr(0, at).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

// The same for a path by the platform's rules: a file that does not exist shares with anyone.
bool SharingAllowsPath(const std::string &hostPath, DWORD access, DWORD share,
                       bool followLink = true)
{
    FileId id;
    return !IdOf(hostPath, followLink, &id) || SharingAllows(id, access, share);
}

// --- The module image ---
// Real memory at kModule: a page of headers (the DOS header's e_lfanew, the PE signature and an
// optional header whose SizeOfImage covers every resource), then the resources. What lies past
// SizeOfImage, and the page after each resource, is inaccessible.
const size_t kPage = 4096;
const size_t kImageReserve = size_t(1) << 30;
const size_t kOptionalHeaderAt = 0x80 + 4 + 20; // after e_lfanew's PE signature and file header
const size_t kSizeOfImageAt = kOptionalHeaderAt + 56;

BYTE *ImageBase()
{
    return reinterpret_cast<BYTE *>(kModule);
}

void PutLe32(BYTE *at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<BYTE>(v >> (8 * i));
}

void SetSizeOfImage(size_t size)
{
    PutLe32(ImageBase() + kSizeOfImageAt, static_cast<uint32_t>(size));
}

// Maps the image afresh: headers only. The first mapping must not take anything else's place.
void ResetImage()
{
    static bool mapped = false;
    const int fixed = mapped ? MAP_FIXED : MAP_FIXED_NOREPLACE;
    void *at = mmap(ImageBase(), kImageReserve, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | fixed, -1, 0);
    if (at != ImageBase())
        throw std::runtime_error("the fake cannot map its module image at 0x400000");
    mapped = true;
    mprotect(ImageBase(), kPage, PROT_READ | PROT_WRITE);
    BYTE *h = ImageBase();
    h[0] = 'M';
    h[1] = 'Z';
    PutLe32(h + 0x3C, 0x80);
    std::memcpy(h + 0x80, "PE\0\0", 4);
    h[0x84] = 0x4C; // i386
    h[0x85] = 0x01;
    h[0x94] = 0xE0; // the size of the optional header
    h[0x98] = 0x0B; // PE32
    h[0x99] = 0x01;
    S().imageUsed = kPage;
    SetSizeOfImage(kPage);
}

// The resource directory as the platform's loader maps it, written into the header page from
// kResourceRootAt on and named by the optional header's third data directory, so that code that
// reads the image rather than calling FindResource finds what AddResource added (in the order of
// a real directory: ids ascending at each level).
const size_t kResourceRootAt = 0x400;
const size_t kDirectoryCountAt = kOptionalHeaderAt + 92;
const size_t kResourceDirectoryAt = kOptionalHeaderAt + 96 + 2 * 8;

void WriteResourceDirectory()
{
    std::map<UINT, std::map<UINT, std::map<WORD, const Resource *>>> tree;
    for (const auto &[key, r] : S().resources)
        tree[std::get<0>(key)][std::get<1>(key)][std::get<2>(key)] = &r;
    std::vector<BYTE> out;
    auto put32 = [&out](size_t at, uint32_t v) { PutLe32(out.data() + at, v); };
    // A directory of `count` id entries at the end of `out`; returns where its entries begin.
    auto directory = [&out](size_t count) {
        const size_t at = out.size();
        out.resize(at + 16 + 8 * count);
        out[at + 14] = static_cast<BYTE>(count);
        out[at + 15] = static_cast<BYTE>(count >> 8);
        return at + 16;
    };
    size_t typeEntry = directory(tree.size());
    for (const auto &[type, names] : tree) {
        put32(typeEntry, type);
        put32(typeEntry + 4, static_cast<uint32_t>(out.size()) | 0x80000000u);
        typeEntry += 8;
        size_t nameEntry = directory(names.size());
        for (const auto &[name, languages] : names) {
            put32(nameEntry, name);
            put32(nameEntry + 4, static_cast<uint32_t>(out.size()) | 0x80000000u);
            nameEntry += 8;
            size_t languageEntry = directory(languages.size());
            for (const auto &[language, r] : languages) {
                put32(languageEntry, language);
                put32(languageEntry + 4, static_cast<uint32_t>(out.size()));
                languageEntry += 8;
                const size_t data = out.size();
                out.resize(data + 16);
                put32(data, static_cast<uint32_t>(r->bytes - ImageBase()));
                put32(data + 4, r->reported);
            }
        }
    }
    if (kResourceRootAt + out.size() > kPage)
        throw std::invalid_argument("AddResource: the fake's resource directory fills its page");
    BYTE *h = ImageBase();
    std::memcpy(h + kResourceRootAt, out.data(), out.size());
    PutLe32(h + kDirectoryCountAt, 16);
    PutLe32(h + kResourceDirectoryAt, static_cast<uint32_t>(kResourceRootAt));
    PutLe32(h + kResourceDirectoryAt + 4, static_cast<uint32_t>(out.size()));
}

// Room for `size` bytes that end at a page boundary, the image growing to take them in.
BYTE *PlaceInImage(size_t size)
{
    State &s = S();
    const size_t span = (size + kPage - 1) / kPage * kPage;
    if (s.imageUsed + span + kPage > kImageReserve)
        throw std::invalid_argument("AddResource: the fake's image holds 1 GiB of resources");
    BYTE *start = ImageBase() + s.imageUsed;
    if (span != 0)
        mprotect(start, span, PROT_READ | PROT_WRITE);
    s.imageUsed += span;
    SetSizeOfImage(s.imageUsed);
    BYTE *bytes = start + span - size;
    s.imageUsed += kPage; // the guard after it
    return bytes;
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

// Closes a file handle; one marked for deletion takes its file (or, opened as a link, the link)
// with it, wherever it now lies, as the platform deletes a file object rather than a name.
void CloseFile(std::map<HANDLE, OpenFile>::iterator it)
{
    if (it->second.deleteOnClose) {
        char path[PATH_MAX];
        const std::string self = "/proc/self/fd/" + std::to_string(it->second.fd);
        const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            if (std::strstr(path, " (deleted)") == nullptr)
                unlink(path);
        }
    }
    close(it->second.fd);
    S().files.erase(it);
}

// --- Calls the stub finds at run time (none is declared in the host header) ---

BOOL WINAPI SetDefaultDllDirectories(DWORD flags)
{
    Record("SetDefaultDllDirectories", {Hex(flags)});
    if (ShouldFail("SetDefaultDllDirectories"))
        return FALSE;
    if (flags == 0 || (flags & ~0x1F00u) != 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetDllDirectoryA(LPCSTR path)
{
    Record("SetDllDirectoryA", {Text(path)});
    return ShouldFail("SetDllDirectoryA") ? FALSE : TRUE;
}

// FileDispositionInfo (4) only: marks the handle's file for deletion when the handle closes.
BOOL WINAPI SetFileInformationByHandle(HANDLE file, int infoClass, LPVOID info, DWORD size)
{
    Record("SetFileInformationByHandle", {Handle(file), Num(infoClass), Num(size)});
    if (ShouldFail("SetFileInformationByHandle"))
        return FALSE;
    if (infoClass != 4 || size < 1)
        throw std::invalid_argument("the fake sets FileDispositionInfo only");
    auto it = S().files.find(file);
    if (it == S().files.end()) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(it->second.access & DELETE)) {
        SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    it->second.deleteOnClose = *static_cast<const BYTE *>(info) != 0;
    return TRUE;
}

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, HANDLE *token)
{
    Record("OpenProcessToken",
           {process == kCurrentProcess ? "current process" : Handle(process), Hex(access)});
    if (ShouldFail("OpenProcessToken")) {
        *token = reinterpret_cast<HANDLE>(0x5A5A5A5A); // nothing to trust
        return FALSE;
    }
    if (process != kCurrentProcess || S().tokenOpen)
        throw std::invalid_argument("the fake opens the current process's token, one at a time");
    S().tokenOpen = true;
    *token = kToken;
    return TRUE;
}

// TokenElevation (20) only, as the test set the elevation.
BOOL WINAPI GetTokenInformation(HANDLE token, int infoClass, LPVOID info, DWORD size,
                                LPDWORD returned)
{
    Record("GetTokenInformation", {Handle(token), Num(infoClass), Num(size)});
    if (ShouldFail("GetTokenInformation"))
        return FALSE;
    if (token != kToken || !S().tokenOpen) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (infoClass != 20)
        throw std::invalid_argument("the fake answers TokenElevation only");
    if (S().elevation == kNoElevationClass) {
        SetError(ERROR_INVALID_PARAMETER); // Windows before Vista knows no such class
        return FALSE;
    }
    *returned = 4;
    if (size < 4) {
        SetError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    PutLe32(static_cast<BYTE *>(info), S().elevation == kElevated ? 1 : 0);
    return TRUE;
}

// The descriptor is a local-heap block (released with LocalFree) that the fake knows by its text.
BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR sddl, DWORD revision,
                                                                 PSECURITY_DESCRIPTOR *descriptor,
                                                                 LPDWORD size)
{
    Record("ConvertStringSecurityDescriptorToSecurityDescriptorA",
           {Text(sddl), Num(revision), size ? "size" : "<null>"});
    if (ShouldFail("ConvertStringSecurityDescriptorToSecurityDescriptorA"))
        return FALSE;
    if (revision != 1) {
        SetError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    const std::string text = sddl;
    void *block = HeapAlloc(text.size() + 1, false);
    std::memcpy(block, text.c_str(), text.size() + 1);
    S().descriptors[block] = text;
    *descriptor = block;
    if (size != nullptr)
        *size = static_cast<DWORD>(text.size() + 1);
    return TRUE;
}

// The Windows errors of the statuses the fake gives and tests ask for; for any other the platform
// gives ERROR_MR_MID_NOT_FOUND (317): no message, no error.
ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status)
{
    Record("RtlNtStatusToDosError", {Hex(static_cast<DWORD>(status))});
    static const struct {
        DWORD status;
        ULONG error;
    } kErrors[] = {
        {0x00000000, 0},
        {0xC0000001, ERROR_GEN_FAILURE},       // STATUS_UNSUCCESSFUL
        {0xC000000D, ERROR_INVALID_PARAMETER}, // STATUS_INVALID_PARAMETER
        {0xC0000017, 8},                       // STATUS_NO_MEMORY: ERROR_NOT_ENOUGH_MEMORY
        {0xC0000022, ERROR_ACCESS_DENIED},     // STATUS_ACCESS_DENIED
        {0xC0000033, ERROR_INVALID_NAME},      // STATUS_OBJECT_NAME_INVALID
        {0xC0000034, ERROR_FILE_NOT_FOUND},    // STATUS_OBJECT_NAME_NOT_FOUND
        {0xC0000035, ERROR_ALREADY_EXISTS},    // STATUS_OBJECT_NAME_COLLISION
        {0xC000003A, ERROR_PATH_NOT_FOUND},    // STATUS_OBJECT_PATH_NOT_FOUND
        {0xC000003B, 161},                     // STATUS_OBJECT_PATH_SYNTAX_BAD: ERROR_BAD_PATHNAME
        {0xC0000043, ERROR_SHARING_VIOLATION}, // STATUS_SHARING_VIOLATION
        {0xC000007F, 112},                     // STATUS_DISK_FULL: ERROR_DISK_FULL
        {0x80000005, 234},                     // STATUS_BUFFER_OVERFLOW: ERROR_MORE_DATA
    };
    for (const auto &e : kErrors) {
        if (e.status == static_cast<DWORD>(status))
            return e.error;
    }
    return 317;
}

// New directories only (FILE_CREATE, FILE_DIRECTORY_FILE), by a name behind "\??\" with no root
// folder, taken case-insensitively as the file calls take it; a descriptor must be one that
// ConvertStringSecurityDescriptorToSecurityDescriptorA made and that is still live, and the call
// records its text (the fake keeps no access list). The directory is made and the handle on it
// opened in one step, its sharing in force from the start. A name that anything holds, a link
// among them (not followed), is STATUS_OBJECT_NAME_COLLISION. Statuses, never the last error.
NTSTATUS NTAPI NtCreateFile(HANDLE *handle, ACCESS_MASK access, POBJECT_ATTRIBUTES object,
                            PIO_STATUS_BLOCK io, PLARGE_INTEGER allocation, ULONG fileAttributes,
                            ULONG share, ULONG disposition, ULONG options, LPVOID ea,
                            ULONG eaLength)
{
    if (handle == nullptr || io == nullptr || object == nullptr ||
        object->Length != sizeof(OBJECT_ATTRIBUTES) || object->ObjectName == nullptr ||
        object->ObjectName->Buffer == nullptr ||
        object->ObjectName->Length > object->ObjectName->MaximumLength ||
        object->RootDirectory != nullptr || object->SecurityQualityOfService != nullptr ||
        allocation != nullptr || ea != nullptr || eaLength != 0)
        throw std::invalid_argument("NtCreateFile: the fake takes a whole name and no root, "
                                    "allocation size or extended attributes");
    const UNICODE_STRING &name = *object->ObjectName;
    const std::u16string text(name.Buffer, name.Length / sizeof(WCHAR));
    std::string sddl = "<null>";
    if (object->SecurityDescriptor != nullptr) {
        sddl = DescriptorText(object->SecurityDescriptor);
        if (sddl.empty())
            throw std::invalid_argument("NtCreateFile: a descriptor the fake did not make");
    }
    Record("NtCreateFile", {ToUtf8(text), Hex(access), Hex(object->Attributes), sddl,
                            Hex(fileAttributes), Num(share), Num(disposition), Hex(options)});
    *handle = reinterpret_cast<HANDLE>(0x5A5A5A5A); // nothing to trust unless it succeeds
    NTSTATUS status;
    if (ShouldFailStatus("NtCreateFile", &status))
        return status;
    if (disposition != FILE_CREATE || (options & FILE_DIRECTORY_FILE) == 0 ||
        (options & ~(FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT)) != 0 ||
        (access & ~(FILE_LIST_DIRECTORY | SYNCHRONIZE | FILE_READ_ATTRIBUTES)) != 0 ||
        (fileAttributes & ~FILE_ATTRIBUTE_NORMAL) != 0 ||
        (share & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) != 0)
        throw std::invalid_argument("NtCreateFile: the fake creates new directories only, to list");
    if (object->Attributes != OBJ_CASE_INSENSITIVE)
        throw std::invalid_argument("NtCreateFile: the fake takes names as the file calls do, "
                                    "OBJ_CASE_INSENSITIVE and nothing else");
    if ((options & FILE_SYNCHRONOUS_IO_NONALERT) != 0 && (access & SYNCHRONIZE) == 0)
        return static_cast<NTSTATUS>(0xC000000D); // STATUS_INVALID_PARAMETER
    if (name.Length % sizeof(WCHAR) != 0)
        return static_cast<NTSTATUS>(0xC0000033); // STATUS_OBJECT_NAME_INVALID
    if (text.compare(0, 4, u"\\??\\") != 0)
        return static_cast<NTSTATUS>(0xC000003B); // STATUS_OBJECT_PATH_SYNTAX_BAD
    bool usedDefault;
    const std::string path = AnsiFrom(text.substr(4), false, &usedDefault);
    if (usedDefault)
        throw std::invalid_argument("NtCreateFile: a name the fake's code page cannot hold");
    if (path.empty() || InvalidName(path))
        return static_cast<NTSTATUS>(0xC0000033);
    const std::string hostPath = HostPath(path);
    if (mkdir(hostPath.c_str(), 0755) != 0) {
        switch (errno) {
        case EEXIST: return static_cast<NTSTATUS>(0xC0000035); // STATUS_OBJECT_NAME_COLLISION
        case ENOENT:
        case ENOTDIR: return static_cast<NTSTATUS>(0xC000003A); // STATUS_OBJECT_PATH_NOT_FOUND
        case EACCES:
        case EPERM: return static_cast<NTSTATUS>(0xC0000022); // STATUS_ACCESS_DENIED
        default: return static_cast<NTSTATUS>(0xC0000001);    // STATUS_UNSUCCESSFUL
        }
    }
    const int fd = open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        throw std::runtime_error("NtCreateFile: the directory just made cannot be opened");
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(S().nextHandle++));
    S().files[h] = OpenFile{fd, FileId{st.st_dev, st.st_ino}, access, share, false, false};
    io->Status = 0;
    io->Information = 2; // FILE_CREATED
    *handle = h;
    return 0;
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
    for (auto &v : s.views)
        munmap(const_cast<void *>(v.first), v.second);
    for (auto &b : s.heap)
        std::free(const_cast<void *>(b.first));
    s.~State();
    new (&s) State;
    ResetImage();
    s.scratch = scratch;
    s.tempPath = {scratch + "\\", u"", false};
    s.kernelExports = {{"GetTempPathW", AsProc(&GetTempPathW)},
                       {"GetModuleFileNameW", AsProc(&GetModuleFileNameW)},
                       {"GetShortPathNameW", AsProc(&GetShortPathNameW)},
                       {"SetDefaultDllDirectories", AsProc(&SetDefaultDllDirectories)},
                       {"SetDllDirectoryA", AsProc(&SetDllDirectoryA)},
                       {"SetFileInformationByHandle", AsProc(&SetFileInformationByHandle)}};
    s.ntdllExports = {{"NtCreateFile", AsProc(&NtCreateFile)},
                      {"RtlNtStatusToDosError", AsProc(&RtlNtStatusToDosError)}};
    s.advapiExports = {{"OpenProcessToken", AsProc(&OpenProcessToken)},
                       {"GetTokenInformation", AsProc(&GetTokenInformation)},
                       {"ConvertStringSecurityDescriptorToSecurityDescriptorA",
                        AsProc(&ConvertStringSecurityDescriptorToSecurityDescriptorA)}};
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

std::vector<std::string> Unreleased()
{
    std::vector<std::string> left;
    for (const auto &m : S().mappings) {
        (void)m;
        left.push_back("a file mapping");
    }
    for (const auto &v : S().views) {
        (void)v;
        left.push_back("a mapped view");
    }
    if (S().tokenOpen)
        left.push_back("the process token");
    for (int i = 0; i < S().advapiLoads; ++i)
        left.push_back("ADVAPI32 loaded");
    return left;
}

std::vector<std::string> FailableCalls()
{
    return std::vector<std::string>(std::begin(kFailable), std::end(kFailable));
}

void Fail(const std::string &name, int nth, DWORD error)
{
    if (!Failable(name))
        throw std::invalid_argument("the fake cannot fail " + name +
                                    ": no such call, or one that "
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

void AddResource(UINT type, UINT name, const std::vector<uint8_t> &bytes, WORD language)
{
    if (type == 6)
        throw std::invalid_argument("AddResource: strings come from AddString");
    Resource r;
    r.size = static_cast<DWORD>(bytes.size());
    r.reported = r.size;
    r.bytes = PlaceInImage(bytes.size());
    if (!bytes.empty())
        std::memcpy(r.bytes, bytes.data(), bytes.size());
    S().resources[std::make_tuple(type, name, language)] = r;
    WriteResourceDirectory();
}

void SetResourceSize(UINT type, UINT name, WORD language, DWORD size)
{
    auto it = S().resources.find(std::make_tuple(type, name, language));
    if (it == S().resources.end())
        throw std::invalid_argument("SetResourceSize: no such resource");
    it->second.reported = size;
    WriteResourceDirectory();
}

void SetUserLanguage(WORD language)
{
    S().userLanguage = language;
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

// A module's export served, replaced, or (null) taken away.
static void SetExport(std::map<std::string, FARPROC> &exports, const std::string &name,
                      FARPROC proc)
{
    if (proc == nullptr)
        exports.erase(name);
    else
        exports[name] = proc;
}

void SetKernelExport(const std::string &name, FARPROC proc)
{
    SetExport(S().kernelExports, name, proc);
}

void SetAdvapiExport(const std::string &name, FARPROC proc)
{
    SetExport(S().advapiExports, name, proc);
}

void SetNtdllExport(const std::string &name, FARPROC proc)
{
    SetExport(S().ntdllExports, name, proc);
}

void SetElevation(Elevation elevation)
{
    S().elevation = elevation;
}

void SetSystemDirectory(const std::string &path)
{
    S().systemDirectory = path;
}

std::string DescriptorText(const void *descriptor)
{
    auto it = S().descriptors.find(descriptor);
    return it != S().descriptors.end() && IsLive(descriptor) ? it->second : std::string();
}

void BeforeEachCall(std::function<void(const std::string &)> hook)
{
    S().beforeEach = std::move(hook);
}

void BeforeCall(const std::string &name, int nth, std::function<void()> hook)
{
    if (nth < 1)
        throw std::invalid_argument("BeforeCall: nth counts from 1");
    S().hooks[name].push_back(Hook{S().recorded[name] + nth, std::move(hook)});
}

DWORD OtherProcessReplaces(const std::string &windowsPath, const std::string &fromWindowsPath)
{
    const std::string to = HostPath(windowsPath), from = HostPath(fromWindowsPath);
    // Renaming over a file opens it for deletion; renaming the other file opens that one too.
    if (!SharingAllowsPath(to, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           false) ||
        !SharingAllowsPath(from, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           false))
        return ERROR_SHARING_VIOLATION;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : ErrorFromErrno(errno);
}

DWORD OtherProcessMoves(const std::string &windowsPath, const std::string &toWindowsPath)
{
    const std::string from = HostPath(windowsPath), to = HostPath(toWindowsPath);
    if (!SharingAllowsPath(from, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           false))
        return ERROR_SHARING_VIOLATION;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : ErrorFromErrno(errno);
}

DWORD OtherProcessWrites(const std::string &windowsPath, const std::vector<uint8_t> &bytes)
{
    const std::string path = HostPath(windowsPath);
    if (!SharingAllowsPath(path, GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return ERROR_SHARING_VIOLATION;
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return ErrorFromErrno(errno);
    const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return whole ? 0 : ERROR_WRITE_FAULT;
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

// The process's own module, and KERNEL32 and NTDLL (always loaded), by their names in any case,
// with or without the extension.
HMODULE WINAPI GetModuleHandleA(LPCSTR name)
{
    Record("GetModuleHandleA", {Text(name)});
    if (name == nullptr)
        return fake::kModule;
    if (ShouldFail("GetModuleHandleA"))
        return nullptr;
    if (strcasecmp(name, "KERNEL32.DLL") == 0 || strcasecmp(name, "KERNEL32") == 0)
        return fake::kKernel32;
    if (strcasecmp(name, "NTDLL.DLL") == 0 || strcasecmp(name, "NTDLL") == 0)
        return fake::kNtdll;
    fake::SetError(126); // ERROR_MOD_NOT_FOUND
    return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name)
{
    Record("GetProcAddress", {Handle(module), Id(name)});
    if (ShouldFail("GetProcAddress"))
        return nullptr;
    const std::map<std::string, FARPROC> *exports = nullptr;
    if (module == fake::kKernel32)
        exports = &S().kernelExports;
    else if (module == fake::kAdvapi32 && S().advapiLoads > 0)
        exports = &S().advapiExports;
    else if (module == fake::kNtdll)
        exports = &S().ntdllExports;
    if (exports == nullptr) {
        fake::SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (IS_INTRESOURCE(name))
        throw std::invalid_argument("the fake finds exports by name only");
    auto it = exports->find(name);
    if (it == exports->end()) {
        fake::SetError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

// ADVAPI32 by its full name in the system directory, the one library the stub loads; a name
// without a folder would be looked for along the search path, which the fake refuses to model.
HMODULE WINAPI LoadLibraryA(LPCSTR name)
{
    Record("LoadLibraryA", {Text(name)});
    if (ShouldFail("LoadLibraryA"))
        return nullptr;
    if (std::strchr(name, '\\') == nullptr)
        throw std::invalid_argument("the fake loads a library by its full path only");
    if (strcasecmp(name, (S().systemDirectory + "\\ADVAPI32.DLL").c_str()) != 0) {
        fake::SetError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++S().advapiLoads;
    return fake::kAdvapi32;
}

BOOL WINAPI FreeLibrary(HMODULE module)
{
    Record("FreeLibrary", {Handle(module)});
    if (ShouldFail("FreeLibrary"))
        return FALSE;
    if (module != fake::kAdvapi32 || S().advapiLoads == 0) {
        ++S().badCloses;
        fake::SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --S().advapiLoads;
    return TRUE;
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    Record("GetSystemDirectoryA", {Num(size)});
    if (ShouldFail("GetSystemDirectoryA"))
        return 0;
    const std::string &path = S().systemDirectory;
    if (path.size() + 1 > size)
        return static_cast<UINT>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<UINT>(path.size());
}

HANDLE WINAPI GetCurrentProcess(void)
{
    Record("GetCurrentProcess");
    return fake::kCurrentProcess;
}

void WINAPI ExitProcess(UINT code)
{
    Record("ExitProcess", {Num(code)});
    throw fake::ExitCalled{code};
}

} // extern "C"

namespace {

HRSRC Found(std::map<std::tuple<UINT, UINT, WORD>, fake::Resource>::iterator it)
{
    if (it == S().resources.end()) {
        fake::SetError(1813); // ERROR_RESOURCE_TYPE_NOT_FOUND
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(&it->second);
}

bool Numbered(HMODULE module, LPCSTR name, LPCSTR type)
{
    return module == fake::kModule && IS_INTRESOURCE(name) && IS_INTRESOURCE(type);
}

UINT Number(LPCSTR id)
{
    return static_cast<UINT>(reinterpret_cast<ULONG_PTR>(id));
}

} // namespace

extern "C" {

// The platform's choice among the languages of a resource: the neutral one first, then the
// user's, then the lowest.
HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    Record("FindResourceA", {Handle(module), Id(name), Id(type)});
    if (ShouldFail("FindResourceA"))
        return nullptr;
    auto &all = S().resources;
    auto it = all.end();
    if (Numbered(module, name, type)) {
        for (WORD language : {static_cast<WORD>(0), S().userLanguage}) {
            it = all.find(std::make_tuple(Number(type), Number(name), language));
            if (it != all.end())
                break;
        }
        if (it == all.end()) {
            it = all.lower_bound(std::make_tuple(Number(type), Number(name), static_cast<WORD>(0)));
            if (it != all.end() &&
                (std::get<0>(it->first) != Number(type) || std::get<1>(it->first) != Number(name)))
                it = all.end();
        }
    }
    return Found(it);
}

HRSRC WINAPI FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language)
{
    Record("FindResourceExA", {Handle(module), Id(type), Id(name), Num(language)});
    if (ShouldFail("FindResourceExA"))
        return nullptr;
    auto it = S().resources.end();
    if (Numbered(module, name, type))
        it = S().resources.find(std::make_tuple(Number(type), Number(name), language));
    return Found(it);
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
    return reinterpret_cast<fake::Resource *>(loaded)->bytes;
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
    return reinterpret_cast<fake::Resource *>(found)->reported;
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
    S().descriptors.erase(block);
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

// A path the fake can make full: one that already is, from the root of its one volume ('/', as
// the scratch folder's paths begin), a drive ("C:\\") or a server ("\\\\"), and has no "." or
// ".." to resolve; separators become backslashes, by characters of the ANSI code page. A relative
// path throws (the fake has no current directory). A buffer too small gives the size it needs.
DWORD WINAPI GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR *filePart)
{
    Record("GetFullPathNameA", {Text(name), Num(size)});
    if (ShouldFail("GetFullPathNameA"))
        return 0;
    if (filePart != nullptr)
        throw std::invalid_argument("GetFullPathNameA: the fake gives no file part");
    std::string path = name;
    const bool full = (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
                      (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
    if (!full)
        throw std::invalid_argument("GetFullPathNameA: the fake has no current directory");
    // A local device path ("\\.\" or "\\?\" and what follows) keeps its prefix.
    const bool device = path.size() >= 4 && (path[0] == '\\' || path[0] == '/') &&
                        (path[1] == '\\' || path[1] == '/') && (path[2] == '.' || path[2] == '?') &&
                        (path[3] == '\\' || path[3] == '/');
    size_t start = 0;
    if (device) {
        path[0] = path[1] = path[3] = '\\';
        start = 4;
    }
    for (size_t i = start; i <= path.size(); ++i) {
        if (i < path.size() && fake::IsLeadByte(static_cast<unsigned char>(path[i])) &&
            i + 1 < path.size()) {
            ++i; // its second byte may be 0x5C and is no separator
            continue;
        }
        if (i < path.size() && path[i] != '\\' && path[i] != '/')
            continue;
        const std::string component = path.substr(start, i - start);
        if (component == "." || component == "..")
            throw std::invalid_argument("GetFullPathNameA: the fake resolves no . or ..");
        if (i < path.size())
            path[i] = '\\';
        start = i + 1;
    }
    if (path.size() + 1 > size)
        return static_cast<DWORD>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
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

// Code page 1252 in full, and ASCII in 932, with no flags. A failed call leaves junk in the
// output, so only its result may be trusted.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int count, LPWSTR out,
                               int size)
{
    const std::string bytes = count < 0 ? std::string(text)
                                        : std::string(text, static_cast<size_t>(count));
    Record("MultiByteToWideChar",
           {Num(codePage), Hex(flags), bytes, std::to_string(count), std::to_string(size)});
    auto fail = [&](DWORD error) {
        if (out != nullptr && size > 0)
            std::fill(out, out + size, u'X');
        fake::SetError(error);
        return 0;
    };
    if (ShouldFail("MultiByteToWideChar"))
        return fail(S().lastError);
    if ((codePage != CP_ACP && codePage != S().codePage) || flags != 0)
        throw std::invalid_argument("the fake converts from the ANSI code page, with no flags");
    std::u16string wide;
    for (char c : bytes)
        wide += fake::WideByte(static_cast<unsigned char>(c));
    if (count < 0)
        wide += u'\0';
    if (size == 0)
        return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(size))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::copy(wide.begin(), wide.end(), out);
    return static_cast<int>(wide.size());
}

// Code page 1252 in full, and ASCII in 932. A failed call leaves junk in the output and says no
// default was used, so only its result may be trusted.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int count, LPSTR out,
                               int size, LPCSTR defaultChar, LPBOOL usedDefault)
{
    const std::u16string text = count < 0 ? std::u16string(wide)
                                          : std::u16string(wide, static_cast<size_t>(count));
    Record("WideCharToMultiByte",
           {Num(codePage), Hex(flags), fake::ToUtf8(text), std::to_string(count),
            std::to_string(size), defaultChar ? Text(defaultChar) : "<null>",
            usedDefault ? "used" : "<null>"});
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

// A name held by a file or a directory gives ERROR_ALREADY_EXISTS, as on the platform. Security
// attributes must carry a descriptor that ConvertStringSecurityDescriptorToSecurityDescriptorA
// made and that is still live; the call records its text (the fake keeps no access list).
BOOL WINAPI CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security)
{
    std::string attributes = "<null>";
    if (security != nullptr) {
        const std::string sddl = fake::DescriptorText(security->lpSecurityDescriptor);
        if (security->nLength != sizeof(SECURITY_ATTRIBUTES) || sddl.empty())
            throw std::invalid_argument("CreateDirectoryA: security attributes whose size is not "
                                        "theirs, or a descriptor the fake did not make");
        attributes = sddl + (security->bInheritHandle ? " inherit" : " no-inherit");
    }
    Record("CreateDirectoryA", {Text(name), attributes});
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

// Writing with CREATE_ALWAYS or CREATE_NEW (which fails on any name that exists, a link among
// them), or opening an existing file to read, to delete or for its attributes, following a link
// in the last component unless FILE_FLAG_OPEN_REPARSE_POINT says to open the link itself.
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD attributes, HANDLE templateFile)
{
    Record("CreateFileA", {Text(name), Hex(access), Num(share), security ? "attributes" : "<null>",
                           Num(disposition), Hex(attributes), Handle(templateFile)});
    if (ShouldFail("CreateFileA"))
        return INVALID_HANDLE_VALUE;
    const bool writes = disposition == CREATE_ALWAYS || disposition == CREATE_NEW;
    const bool folder = (attributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    if ((writes && (access != GENERIC_WRITE || folder)) ||
        (disposition == OPEN_EXISTING &&
         (access == 0 ||
          (access & ~(GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY)) != 0)) ||
        (!writes && disposition != OPEN_EXISTING) ||
        (attributes & ~(FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT |
                        FILE_FLAG_BACKUP_SEMANTICS)) != 0 ||
        security != nullptr || templateFile != nullptr)
        throw std::invalid_argument(
            "the fake writes new files, or opens existing files or "
            "folders to read, delete or query, with no attributes but these");
    if (fake::RefuseInvalidName(name))
        return INVALID_HANDLE_VALUE;
    const std::string hostPath = fake::HostPath(name);
    const bool ownLink = (attributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    // CREATE_NEW refuses a name that exists before anything is opened, so sharing plays no part.
    if (disposition != CREATE_NEW && !fake::SharingAllowsPath(hostPath, access, share, !ownLink)) {
        fake::SetError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    const bool existed = fake::Exists(name);
    struct stat st;
    const bool isLink = lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    int fd;
    if (disposition == CREATE_NEW)
        fd = open(hostPath.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0755);
    else if (disposition == CREATE_ALWAYS)
        fd = open(hostPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0755);
    else if (ownLink && isLink)
        fd = open(hostPath.c_str(), O_PATH | O_NOFOLLOW);
    else if (folder && fake::IsDirectory(name))
        fd = open(hostPath.c_str(), O_RDONLY | O_DIRECTORY);
    else
        fd = open(hostPath.c_str(), (access & GENERIC_READ) ? O_RDONLY : O_PATH);
    if (fd < 0) {
        const int e = errno;
        fake::SetError(e == EEXIST ? ERROR_FILE_EXISTS
                       : e == ENOENT && fake::ParentIsDirectory(hostPath)
                           ? ERROR_FILE_NOT_FOUND
                           : fake::ErrorFromErrno(e));
        return INVALID_HANDLE_VALUE;
    }
    if (fstat(fd, &st) != 0 || (S_ISDIR(st.st_mode) && !folder)) {
        close(fd);
        fake::SetError(ERROR_ACCESS_DENIED); // a directory needs FILE_FLAG_BACKUP_SEMANTICS
        return INVALID_HANDLE_VALUE;
    }
    if (existed && disposition == CREATE_ALWAYS)
        fake::SetError(ERROR_ALREADY_EXISTS); // success, and the platform says the file was there
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(S().nextHandle++));
    S().files[h] = fake::OpenFile{
        fd, fake::FileId{st.st_dev, st.st_ino}, access, share, ownLink && isLink, false};
    return h;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped)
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

// The volume serial number and file index are the host's device and inode: the same file gives
// the same ones through every handle, also after a rename, and another file other ones. A failed
// call leaves junk.
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    Record("GetFileInformationByHandle", {Handle(file)});
    auto junk = [info] { std::memset(info, 0xA5, sizeof *info); };
    if (ShouldFail("GetFileInformationByHandle")) {
        junk();
        return FALSE;
    }
    auto it = S().files.find(file);
    struct stat st;
    if (it == S().files.end() || fstat(it->second.fd, &st) != 0) {
        junk();
        fake::SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::memset(info, 0, sizeof *info);
    info->dwFileAttributes = 0x20; // FILE_ATTRIBUTE_ARCHIVE
    info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    const uint64_t size = it->second.link ? 0 : static_cast<uint64_t>(st.st_size);
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(size);
    info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    info->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
    info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
    return TRUE;
}

// Read-only mappings of a whole file opened for reading; an empty file cannot be mapped.
HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                 DWORD maximumHigh, DWORD maximumLow, LPCSTR name)
{
    Record("CreateFileMappingA", {Handle(file), security ? "attributes" : "<null>", Hex(protect),
                                  Num(maximumHigh), Num(maximumLow), Text(name)});
    if (ShouldFail("CreateFileMappingA"))
        return nullptr;
    if (security != nullptr || protect != PAGE_READONLY || maximumHigh != 0 || maximumLow != 0 ||
        name != nullptr)
        throw std::invalid_argument("the fake maps whole files read-only, unnamed");
    auto it = S().files.find(file);
    struct stat st;
    if (it == S().files.end() || it->second.link || fstat(it->second.fd, &st) != 0) {
        fake::SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(it->second.access & GENERIC_READ)) {
        fake::SetError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (st.st_size == 0) {
        fake::SetError(ERROR_FILE_INVALID);
        return nullptr;
    }
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(S().nextHandle++));
    S().mappings[h] = fake::Mapping{file, static_cast<size_t>(st.st_size)};
    return h;
}

// Offsets are multiples of the platform's allocation granularity, 64 KiB; 0 bytes maps to the end.
LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytes)
{
    Record("MapViewOfFile",
           {Handle(mapping), Hex(access), Num(offsetHigh), Num(offsetLow), Num(bytes)});
    if (ShouldFail("MapViewOfFile"))
        return nullptr;
    if (access != FILE_MAP_READ)
        throw std::invalid_argument("the fake maps views for reading only");
    auto it = S().mappings.find(mapping);
    if (it == S().mappings.end() || S().files.count(it->second.file) == 0) {
        fake::SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const uint64_t offset = static_cast<uint64_t>(offsetHigh) << 32 | offsetLow;
    if (offset % 65536 != 0) {
        fake::SetError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    const size_t size = it->second.size;
    if (offset >= size || (bytes != 0 && bytes > size - offset)) {
        fake::SetError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const size_t length = bytes != 0 ? bytes : size - static_cast<size_t>(offset);
    void *view = mmap(nullptr, length, PROT_READ, MAP_SHARED, S().files[it->second.file].fd,
                      static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        fake::SetError(fake::ErrorFromErrno(errno));
        return nullptr;
    }
    S().views[view] = length;
    return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID view)
{
    Record("UnmapViewOfFile");
    if (ShouldFail("UnmapViewOfFile"))
        return FALSE;
    auto it = S().views.find(view);
    if (it == S().views.end()) {
        ++S().badCloses;
        fake::SetError(487); // ERROR_INVALID_ADDRESS
        return FALSE;
    }
    munmap(const_cast<void *>(view), it->second);
    S().views.erase(it);
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    Record("CloseHandle", {Handle(handle)});
    if (ShouldFail("CloseHandle"))
        return FALSE; // and the handle stays open
    auto it = S().files.find(handle);
    if (it != S().files.end()) {
        fake::CloseFile(it);
        return TRUE;
    }
    if (S().mappings.erase(handle) != 0)
        return TRUE;
    if (handle == fake::kToken && S().tokenOpen) {
        S().tokenOpen = false;
        return TRUE;
    }
    if ((handle == fake::kProcess || handle == fake::kThread) && S().processHandlesOpen)
        return TRUE;
    ++S().badCloses;
    fake::SetError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// The name itself goes, a link rather than what it points to, as the platform deletes it.
BOOL WINAPI DeleteFileA(LPCSTR name)
{
    Record("DeleteFileA", {Text(name)});
    if (ShouldFail("DeleteFileA"))
        return FALSE;
    if (fake::RefuseInvalidName(name))
        return FALSE;
    const std::string hostPath = fake::HostPath(name);
    if (!fake::SharingAllowsPath(hostPath, DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false)) {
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

// Removing opens the folder (not what a link at its name points to) for deletion.
BOOL WINAPI RemoveDirectoryA(LPCSTR name)
{
    Record("RemoveDirectoryA", {Text(name)});
    if (ShouldFail("RemoveDirectoryA"))
        return FALSE;
    if (fake::RefuseInvalidName(name))
        return FALSE;
    if (!fake::SharingAllowsPath(fake::HostPath(name), DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false)) {
        fake::SetError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (rmdir(fake::HostPath(name).c_str()) != 0) {
        fake::SetError(errno == ENOENT    ? ERROR_FILE_NOT_FOUND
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

void WINAPI SetLastError(DWORD error)
{
    Record("SetLastError", {Num(error)});
    S().lastError = error;
}

// Starting a program reads its file, and the platform refuses one that is open for writing.
BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR commandLine,
                           LPSECURITY_ATTRIBUTES processSecurity,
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
    if (!fake::SharingAllowsPath(fake::HostPath(application), GENERIC_READ,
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
            // Every line break of the pattern comes out as CR LF, as the platform's formatting
            // does.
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
