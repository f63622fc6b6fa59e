// The run sequence: the whole job of the stub, once per process.
//
// RunSetup shows the progress window, decodes the payload, creates a fresh workspace directory
// under the temporary path ("~KT" + hex digits of the tick count + ".TMP"; while that name is
// taken, the next number, up to 100 names), writes the payload there under the stub's own file
// name, closes the window, starts that file and waits for it to end. A temporary path or a stub
// name that the ANSI code page cannot hold is formed again from its short form first (paths.h).
//
// The wizard's command line is `argumentTail`, whole; with the payload's kOptionWizardNameFirst
// it is the wizard file's quoted path, a space and the tail (the path alone after an empty tail).
//
// A failure to decode the payload, to create the directory or to create and write the file
// records one error text and skips the rest of the work; a launch that fails records none. The
// end steps run on every road, in this order: the error box (if any, while everything the run
// made is still in place), deletion of the payload file if this run created it, removal of the
// workspace directory if one was named, release of the payload buffer.
//
// With the payload's kOptionSilentSwitch and one of its words in the tail (SilencedBy, decided
// before anything is shown), the run shows neither the progress window nor an error box and forms
// no error text: its failures reach only the exit code. The tail reaches the wizard unchanged.
//
// The result is the process's exit code: 0 on every road, unless the payload carries
// kOptionPassExitCode (or a block that can no longer say whether it did): then the wizard's own
// exit code when it ran, and otherwise the Windows error of the step that failed
// (ERROR_FILE_CORRUPT for the package, ERROR_INTERNAL_ERROR where the failed call left none),
// never 0 for a failure. `previousInstance` and `showState` are not read.
#ifndef STUB_LAUNCHER_LAUNCHER_H
#define STUB_LAUNCHER_LAUNCHER_H

#include "../platform/win32.h"

extern const CHAR kWorkspacePrefix[];

int WINAPI RunSetup(HINSTANCE module, HINSTANCE previousInstance, LPSTR argumentTail,
                    int showState);

#endif
