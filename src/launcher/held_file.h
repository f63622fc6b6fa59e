// The wizard's file is the run's own from its creation until it is deleted: no other process can
// have it written through a link planted at its name, replace it, rewrite it, rename it or delete
// it while the run holds it, and a file that another process swapped or changed in the one moment
// the run cannot hold it is never started. The workspace around it is held too.
//
// The handles, in the order the run takes them, and why each shares what it shares:
//
//   workspace     FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, from the directory's
//                 creation until just before its removal. Sharing no delete, it refuses every
//                 rename or delete of the workspace, so that the path the launch and the deletion
//                 open names the held file, and no folder or link takes the workspace's place while
//                 the run needs it. (NTFS refuses to rename a folder in which a file is open; Wine
//                 does not.) Files are made in a folder without opening it, so this refuses nothing
//                 else.
//                 An elevated run creates the directory and this handle in one call,
//                 CreateHeldDirectory (NtCreateFile: FILE_CREATE, FILE_DIRECTORY_FILE, the
//                 protected descriptor, and SYNCHRONIZE for FILE_SYNCHRONOUS_IO_NONALERT), so the
//                 sharing holds from the directory's first moment: had the directory stood
//                 unheld between CreateDirectoryA and the opening of a handle, another process of
//                 the user could have renamed it away in that moment (renaming needs only
//                 FILE_DELETE_CHILD on the temporary folder, the user's own) and put a folder of
//                 its own, holding DLLs, at its name, into which the run would have written its
//                 wizard. CreateDirectoryA cannot hand out a handle, and no later check can tell
//                 such a folder from the run's own by its name. A name that anything holds (a link
//                 among them, not followed) is STATUS_OBJECT_NAME_COLLISION, the
//                 ERROR_ALREADY_EXISTS of a taken name; any other status becomes its Windows error
//                 (RtlNtStatusToDosError). A run that is not elevated shares the temporary
//                 folder's access list with every process of the user, which can write into its
//                 workspace anyway: CreateDirectoryA(name, NULL), as always, then
//                 OpenHeldDirectory (FILE_FLAG_BACKUP_SEMANTICS); where no handle on a directory
//                 can be had (Windows 95) it goes on without one.
//   write handle  CreateNewFile: GENERIC_WRITE, no sharing, CREATE_NEW. A name that exists (a
//                 file, a directory, a link to anything) fails, so nothing is ever written through
//                 a link; while it is open nobody else can open the file at all. It must be closed
//                 before the launch: the launch opens the file for execution (SYNCHRONIZE |
//                 FILE_EXECUTE) sharing only read and delete, which refuses a handle that writes.
//   held handle   OpenHeldFile: GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
//                 FILE_FLAG_OPEN_REPARSE_POINT, from after the write until the wizard has ended.
//                 Sharing neither write nor delete, it refuses every other opener that would
//                 write, and every rename or delete, which open the file for deletion (renaming
//                 another file over it included). Sharing read, it lets in the launch and the
//                 wizard reading its own file. It asks for no delete access, so a wizard that opens
//                 itself without delete sharing (an installer reading the data appended to it) is
//                 not refused. A link at the name is opened as the link, not followed.
//   the moment    between closing the write handle and opening the held one: the held handle
//                 refuses writers, so it cannot be opened while the write handle is; another
//                 process may then rename a file over the name or write into the file. So once the
//                 held handle is open, IsWrittenFile must find it the same file (volume serial
//                 number and file index, against the write handle's), of the payload's size and
//                 holding the payload's bytes (through a read-only mapping, a window at a time);
//                 otherwise the run gives the file box and starts nothing. A writer that is still
//                 open then makes the held handle itself fail.
//   deletion      DeleteOwnFile, after the held handle is closed: the name is opened again for
//                 deletion only (DELETE | FILE_READ_ATTRIBUTES, sharing everything,
//                 FILE_FLAG_OPEN_REPARSE_POINT) and the file marked for deletion through that
//                 handle only when it is the same file, so nothing else is deleted through a link
//                 or a folder put in the workspace's place (the run's own file, moved away with
//                 its folder, then stays where it was moved). Where the platform lacks
//                 SetFileInformationByHandle (before Vista, where no run is elevated) or the file
//                 was never identified, DeleteFileA by name.
//
// What is left: on the road that is not elevated, the moment between CreateDirectoryA and
// OpenHeldDirectory, in which another process could move the new, empty workspace away and put a
// folder of its own in its place; being the user's as much as the run's, it gains nothing there
// that it could not have done in the workspace itself. And on every road, the moment after the
// wizard has ended between closing the workspace's handle and RemoveDirectoryA (a handle with
// delete access, held through the run, refuses the wizard's own opens of its folder that share no
// delete: under Wine its FindFirstFileA and SetCurrentDirectoryA failed with 32): another
// process may move the emptied workspace away and put a folder of its own at its name, which
// RemoveDirectoryA then removes if it is empty (a link as itself, not its target), while the run's
// own empty folder stays where it was moved. Nothing of the run is left in it and nothing runs
// after it, so nothing is gained there.
#ifndef STUB_LAUNCHER_HELD_FILE_H
#define STUB_LAUNCHER_HELD_FILE_H

#include "../platform/win32.h"

struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};

HANDLE CreateNewFile(LPCSTR path);
HANDLE OpenHeldFile(LPCSTR path);
HANDLE OpenHeldDirectory(LPCSTR path);

// NTDLL's calls for CreateHeldDirectory, found once per run. False when one is missing (no
// Windows on which a run is elevated lacks them), with GetProcAddress's error the last one.
typedef NTSTATUS(NTAPI *NtCreateFileProc)(HANDLE *, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, LPVOID, ULONG);
typedef ULONG(NTAPI *RtlNtStatusToDosErrorProc)(NTSTATUS);
struct DirectoryCalls {
    NtCreateFileProc ntCreateFile;
    RtlNtStatusToDosErrorProc ntStatusToDosError;
};
bool FindDirectoryCalls(DirectoryCalls *calls);

// Creates the directory at `path` with `descriptor` and the workspace handle on it, in one call.
// INVALID_HANDLE_VALUE when it fails, with the last error set as CreateDirectoryA would set it.
HANDLE CreateHeldDirectory(const DirectoryCalls &calls, LPCSTR path, LPVOID descriptor);

// The file's identity, from an open handle.
bool Identify(HANDLE file, FileIdentity *identity);

// Whether the held handle's file is the one identified when it was written, holding `size` bytes
// that are `bytes`. A call that fails says no.
bool IsWrittenFile(HANDLE file, const FileIdentity &written, const BYTE *bytes, DWORD size);

// Deletes the file at `path` if it is the file `identity` names (see above); `identity` NULL:
// by name.
void DeleteOwnFile(LPCSTR path, const FileIdentity *identity);

#endif
