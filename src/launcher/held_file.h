// The wizard's file is the run's own from its creation until it is deleted: no other process can
// have it written through a link planted at its name, replace it, rewrite it, rename it or delete
// it while the run holds it, and a file that another process swapped or changed in the one moment
// the run cannot hold it is never started. The workspace around it is held too.
//
// The handles, in the order the run takes them, and why each shares what it shares:
//
//   workspace     OpenHeldDirectory: FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
//                 FILE_FLAG_BACKUP_SEMANTICS, from right after the directory's creation until just
//                 before its removal. Sharing no delete, it refuses every rename or delete of the
//                 workspace, so that the path the launch and the deletion open names the held
//                 file, and no folder or link takes the workspace's place while the run needs it.
//                 (NTFS refuses to rename a folder in which a file is open; Wine does not.) Files
//                 are made in a folder without opening it, so this refuses nothing else. Where no
//                 handle on a directory can be had (Windows 95) the run goes on without it.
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
// What is left: between CreateDirectoryA and OpenHeldDirectory another process could move the
// new, empty workspace away through the temporary folder (its own) and put a folder of its own in
// its place, which the run would then hold and write the wizard into.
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

// The file's identity, from an open handle.
bool Identify(HANDLE file, FileIdentity *identity);

// Whether the held handle's file is the one identified when it was written, holding `size` bytes
// that are `bytes`. A call that fails says no.
bool IsWrittenFile(HANDLE file, const FileIdentity &written, const BYTE *bytes, DWORD size);

// Deletes the file at `path` if it is the file `identity` names (see above); `identity` NULL:
// by name.
void DeleteOwnFile(LPCSTR path, const FileIdentity *identity);

#endif
