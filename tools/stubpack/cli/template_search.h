// Where the stub template comes from when a pack is not given one: the order of the places tried,
// in one function.
#ifndef STUBPACK_TEMPLATE_SEARCH_H
#define STUBPACK_TEMPLATE_SEARCH_H

#include <string>

namespace stubpack {

// `given` (--stub) if set, else $STUBPACK_TEMPLATE, else stub.exe beside the tool, else
// ../share/stubpack/stub.exe from the tool's folder, else the path built in. The tool is found
// through the system (its own module, /proc/self/exe; symbolic links resolved), argv0 only when
// that fails. Failure with kBadTemplate when none names one. `origin`, when given, receives where
// the path came from, for messages about it ("named by STUBPACK_TEMPLATE; ...").
std::string FindTemplate(const std::string &given, const char *argv0,
                         std::string *origin = nullptr);

// The path built in, or "" when there is none.
const char *BuiltInTemplate();

} // namespace stubpack

#endif
