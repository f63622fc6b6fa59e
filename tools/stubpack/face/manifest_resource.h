// The setup's manifest (RT_MANIFEST 1): the execution level Windows Vista and later start it at,
// the Windows versions it declares support for, and DPI awareness. Also what a wizard's own
// manifest asks for, since a setup below the wizard's level cannot start it (CreateProcess fails
// with ERROR_ELEVATION_REQUIRED, 740). XML is read with expat, namespaces resolved as Windows
// resolves them.
#ifndef STUBPACK_MANIFEST_RESOURCE_H
#define STUBPACK_MANIFEST_RESOURCE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stubpack {

// In rising order: a setup at a level below its wizard's cannot start it.
enum class ExecutionLevel { AsInvoker, HighestAvailable, RequireAdministrator };

const char *LevelName(ExecutionLevel level);
// nullopt unless one of the three names, spelt as Windows spells them.
std::optional<ExecutionLevel> ParseLevel(const std::string &name);

struct ManifestFacts {
    // assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel's level, trustInfo
    // in the asm.v2 or asm.v3 namespace; unset when there is none. levelText: the attribute as
    // written, also when it is not a level Windows knows.
    std::optional<ExecutionLevel> level;
    std::string levelText;
    // assembly/application/windowsSettings/dpiAware's text, empty when there is none.
    std::string dpiAware;
};

// Reads a manifest. ResourceInputError when it is not well-formed XML (expat's reason and the
// line) or its root is not an `assembly` element in the urn:schemas-microsoft-com:asm.v1
// namespace with manifestVersion="1.0", which Windows requires before it starts the program.
ManifestFacts ReadManifest(const std::vector<uint8_t> &xml);

// A manifest with `level`, the supportedOS entries of Windows Vista, 7, 8, 8.1 and 10 (which
// Windows 11 shares) and, with dpiAware, system DPI awareness. UTF-8, each element with at most
// one namespace declaration (Windows XP SP2's loader fails on two).
std::vector<uint8_t> BuildManifest(ExecutionLevel level, bool dpiAware);

} // namespace stubpack

#endif
