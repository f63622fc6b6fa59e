#include "held_file.h"

#include "paths.h"
#include "../platform/module.h"

namespace {

// The bytes of the held file are compared a view of this size at a time: a multiple of the
// allocation granularity (64 KiB) that a view may start at, and small beside the payload held
// meanwhile: a view's pages count to the run's peak (4 MiB put a 48 MB setup at 1.27x its payload,
// 1 MiB at 1.21x), while a view more costs only a map and an unmap.
const DWORD kCompareWindow = 1 << 20;

const int kFileDispositionInfo = 4; // FILE_INFO_BY_HANDLE_CLASS; Windows Vista and later

const NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);

typedef BOOL(WINAPI *SetFileInformationByHandleProc)(HANDLE, int, LPVOID, DWORD);

bool Same(const FileIdentity &a, const FileIdentity &b)
{
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

bool Equal(const BYTE *a, const BYTE *b, DWORD size)
{
    typedef DWORD __attribute__((may_alias, aligned(1))) Word;
    DWORD i = 0;
    for (; i + sizeof(Word) <= size; i += sizeof(Word)) {
        if (*reinterpret_cast<const Word *>(a + i) != *reinterpret_cast<const Word *>(b + i))
            return false;
    }
    for (; i < size; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

bool HoldsBytes(HANDLE file, const BYTE *bytes, DWORD size)
{
    if (size == 0)
        return true; // an empty file cannot be mapped, and has nothing to compare
    const HANDLE mapping = CreateFileMappingA(file, NULL, PAGE_READONLY, 0, 0, NULL);
    if (mapping == NULL)
        return false;
    bool same = true;
    for (DWORD offset = 0; same && offset < size; offset += kCompareWindow) {
        const DWORD length = size - offset < kCompareWindow ? size - offset : kCompareWindow;
        const BYTE *view =
            static_cast<const BYTE *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, offset, length));
        same = view != NULL && Equal(view, bytes + offset, length);
        if (view != NULL)
            UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return same;
}

} // namespace

HANDLE CreateNewFile(LPCSTR path)
{
    return CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, NULL);
}

HANDLE OpenHeldFile(LPCSTR path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

HANDLE OpenHeldDirectory(LPCSTR path)
{
    return CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

bool FindDirectoryCalls(DirectoryCalls *calls)
{
    calls->ntCreateFile = NtdllProc<NtCreateFileProc>("NtCreateFile");
    calls->ntStatusToDosError = NtdllProc<RtlNtStatusToDosErrorProc>("RtlNtStatusToDosError");
    return calls->ntCreateFile != NULL && calls->ntStatusToDosError != NULL;
}

HANDLE CreateHeldDirectory(const DirectoryCalls &calls, LPCSTR path, LPVOID descriptor)
{
    WCHAR name[kNtPathChars];
    const DWORD length = NtPathName(path, name);
    if (length == 0)
        return INVALID_HANDLE_VALUE;
    UNICODE_STRING objectName;
    objectName.Length = static_cast<USHORT>(length * sizeof(WCHAR));
    objectName.MaximumLength = static_cast<USHORT>(sizeof(name));
    objectName.Buffer = name;
    OBJECT_ATTRIBUTES object = {};
    object.Length = sizeof(object);
    object.ObjectName = &objectName;
    object.Attributes = OBJ_CASE_INSENSITIVE; // names as the file calls take them
    object.SecurityDescriptor = descriptor;
    IO_STATUS_BLOCK io;
    HANDLE directory = INVALID_HANDLE_VALUE;
    const NTSTATUS status =
        calls.ntCreateFile(&directory, FILE_LIST_DIRECTORY | SYNCHRONIZE, &object, &io, NULL,
                           FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                           FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
    if (status < 0) { // errors and warnings alike: no handle
        SetLastError(status == kStatusObjectNameCollision ? ERROR_ALREADY_EXISTS
                                                          : calls.ntStatusToDosError(status));
        return INVALID_HANDLE_VALUE;
    }
    return directory;
}

bool Identify(HANDLE file, FileIdentity *identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->indexHigh = info.nFileIndexHigh;
    identity->indexLow = info.nFileIndexLow;
    return true;
}

bool IsWrittenFile(HANDLE file, const FileIdentity &written, const BYTE *bytes, DWORD size)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    const FileIdentity held = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return Same(held, written) && info.nFileSizeHigh == 0 && info.nFileSizeLow == size &&
           HoldsBytes(file, bytes, size);
}

void DeleteOwnFile(LPCSTR path, const FileIdentity *identity)
{
    const SetFileInformationByHandleProc setFileInformation =
        KernelProc<SetFileInformationByHandleProc>("SetFileInformationByHandle");
    if (setFileInformation == NULL || identity == NULL) {
        DeleteFileA(path);
        return;
    }
    const HANDLE file = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FileIdentity found;
    if (Identify(file, &found) && Same(found, *identity)) {
        BYTE deleteFile = TRUE; // FILE_DISPOSITION_INFO
        setFileInformation(file, kFileDispositionInfo, &deleteFile, sizeof(deleteFile));
    }
    CloseHandle(file);
}
