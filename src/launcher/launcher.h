// The run sequence: the whole job of the stub, once per process.
//
// RunSetup shows the progress window, decodes the payload, creates a fresh workspace directory
// under the temporary path ("~KT" + hex digits of the tick count + ".TMP"; while that name is
// taken, the next number, up to 100 names), writes the payload there under the stub's own file
// name, closes the window, starts that file with `argumentTail` as its whole command line and
// waits for it to end. A failure to decode the payload, to create the directory or to create and
// write the file records one error text and skips the rest of the work; a launch that fails
// records none. The end steps run on every road, in this order: the error box (if any, while
// everything the run made is still in place), deletion of the payload file if this run created
// it, removal of the workspace directory if one was named, release of the payload buffer. The
// result is 0 on every road. `previousInstance` and `showState` are not read.
#ifndef STUB_LAUNCHER_LAUNCHER_H
#define STUB_LAUNCHER_LAUNCHER_H

#include "../platform/win32.h"

extern const CHAR kWorkspacePrefix[];

int WINAPI RunSetup(HINSTANCE module, HINSTANCE previousInstance, LPSTR argumentTail, int showState);

#endif
