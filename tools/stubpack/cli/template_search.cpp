#include "template_search.h"

#include "errors.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef STUBPACK_DEFAULT_TEMPLATE
#define STUBPACK_DEFAULT_TEMPLATE ""
#endif

namespace fs = std::filesystem;

namespace stubpack {

namespace {

// This program's own file, as the system knows it: argv[0] is only what the shell or the build
// tool typed ("stubpack" when found on the PATH), so it is the fallback.
fs::path ThisProgram(const char *argv0, std::error_code &ec)
{
#ifdef _WIN32
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
        if (n == 0)
            break;
        if (n < name.size()) {
            name.resize(n);
            ec.clear();
            return fs::path(name);
        }
        name.resize(name.size() * 2);
    }
#else
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return self;
#endif
    return fs::absolute(argv0, ec);
}

} // namespace

const char *BuiltInTemplate()
{
    return STUBPACK_DEFAULT_TEMPLATE;
}

// Beside the tool first: the Windows zip and a build tree's tools folder put it there. Then where
// an install puts it relative to bin/, so a prefix copied or moved elsewhere keeps working. The
// path built in is the last resort, for a build tree's stubpack.
std::string FindTemplate(const std::string &given, const char *argv0, std::string *origin)
{
    std::string unused;
    std::string &from = origin ? *origin : unused;
    if (!given.empty()) {
        from = "given with --stub";
        return given;
    }
    if (const char *env = std::getenv("STUBPACK_TEMPLATE"); env && *env) {
        from = "named by STUBPACK_TEMPLATE; point it at a stub template, or unset it to use the "
               "one that comes with stubpack";
        return env;
    }
    std::error_code ec;
    const fs::path self = ThisProgram(argv0, ec);
    if (!ec) {
        const fs::path folder = self.parent_path();
        for (const fs::path &candidate :
             {folder / "stub.exe", folder / ".." / "share" / "stubpack" / "stub.exe"})
            if (fs::is_regular_file(candidate, ec)) {
                from = "found beside stubpack (" + self.string() + "); give --stub for another";
                return candidate.lexically_normal().string();
            }
    }
    if (*BuiltInTemplate()) {
        from = "built into this stubpack; give --stub for another";
        return BuiltInTemplate();
    }
    Fail(kBadTemplate, "no stub template: give --stub, set STUBPACK_TEMPLATE, or put stub.exe "
                       "beside stubpack or in ../share/stubpack from its folder");
}

} // namespace stubpack
