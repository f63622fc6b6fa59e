// What the wizard itself tells about how it will run from a setup, said before it ships: hints
// on stderr, never a refusal, since stubpack cannot know how the wizard reads its command line or
// where the product runs.
#ifndef STUBPACK_WIZARD_HINTS_H
#define STUBPACK_WIZARD_HINTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace stubpack {

// Whether a DLL the wizard imports is a C runtime, whose start-up takes the first word of the
// command line as the program's name: msvcrt, crtdll, ucrtbase, the api-ms-win-crt-* sets,
// vcruntime, msvcr and msvcp of any version, Cygwin's and MSYS2's. Any case.
bool IsCRuntime(const std::string &dll);

// The DLLs the PE file imports (its import directory), as named there; empty when it has none or
// they cannot be read.
std::vector<std::string> ImportedDlls(const std::vector<uint8_t> &file);

// The name of the installer system whose data the file carries after its image ("NSIS"), or "".
std::string InstallerSystem(const std::vector<uint8_t> &file);

// The hints for the wizard at `path`: a C runtime imported or another installer system's data,
// unless the setup starts it with its name first (setupOptions has kOptionWizardNameFirst); a
// 64-bit wizard.
std::vector<std::string> WizardHints(const std::string &path, const std::vector<uint8_t> &file,
                                     uint32_t setupOptions);

} // namespace stubpack

#endif
