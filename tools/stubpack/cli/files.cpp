/*
 * Reads whole input files into memory and replaces output files by way of a temporary one.
 * ReadInput checks type and size before it allocates, and the caller picks the exit status, since
 * the same fault can mean a bad template or a bad wizard. RefuseOutputOverInput only compares two
 * paths, so it has to run before WriteOutput, which replaces whatever file is at the destination.
 * Faults end in Fail with a message that names the path.
 */
#include "files.h"

#include "errors.h"
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace stubpack {

// Reads a whole file, refusing (with `code`) what is missing, not a regular file, or above `limit`.
std::vector<uint8_t> ReadInput(const std::string &path, const char *what, int code, uint64_t limit,
                               const std::string &limitWhy)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st))
        Fail(code, "cannot read the " + std::string(what) + " " + path + ": " +
                       (ec ? ec.message() : "no such file"));
    if (!fs::is_regular_file(st))
        Fail(code, "cannot read the " + std::string(what) + " " + path + ": not a regular file");
    const uint64_t size = fs::file_size(path, ec);
    if (ec)
        Fail(code, "cannot read the " + std::string(what) + " " + path + ": " + ec.message());
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (size > limit)
        Fail(code, "the " + std::string(what) + " " + path + " is " + SizeText(size) +
                       ", above the limit of " + SizeText(limit) + limitWhy);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail(code,
             "cannot read the " + std::string(what) + " " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.read(reinterpret_cast<char *>(data.data()), std::streamsize(size));
    // A file that shrank after its size was taken ends here; one that grew is read up to the first
    // size. An empty file gives an empty vector.
    if (uint64_t(in.gcount()) != size || in.bad())
        Fail(code, "cannot read the " + std::string(what) + " " + path + ": short read");
    return data;
}

void RefuseOutputOverInput(const std::string &output, const std::string &input,
                           const std::string &what)
{
    std::error_code ec;
    // False when the output does not exist yet, which is the usual case, so the error code needs
    // no look.
    if (!output.empty() && !input.empty() && fs::equivalent(output, input, ec))
        Fail(kUsage, "the output " + output + " is the " + what + " itself" +
                         (input == output ? "" : " (" + input + ")") +
                         ": writing it would replace the " + what + "; give another -o");
}

// Writes beside the destination under a fresh name, then renames, so that readers see either the
// old file or the whole new one.
void WriteOutput(const std::string &path, const std::vector<uint8_t> &data, bool executable)
{
    const fs::path dest(path);
    if (fs::is_directory(dest))
        Fail(kBadOutput, "cannot write " + path + ": it is a directory");
    std::random_device rd;
    FILE *f = nullptr;
    std::string tmp;
    // Only a name already taken leads to another try, at most 16 in all. Any other error, such as
    // a missing folder, would repeat and ends the loop.
    for (int attempt = 0; attempt < 16 && !f; ++attempt) {
        char suffix[32];
        // The suffix is 22 characters and a terminator, within the 32 bytes.
        std::snprintf(suffix, sizeof suffix, ".stubpack-%08x.tmp", unsigned(rd()));
        tmp = path + suffix;
        // The x makes fopen fail on an existing file instead of emptying it.
        f = std::fopen(tmp.c_str(), "wbx");
        if (!f && errno != EEXIST)
            break;
    }
    if (!f)
        Fail(kBadOutput, "cannot write " + path + ": " + std::strerror(errno));
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // The call stands before "&& ok", here and at fclose, so that it runs even after a failed
    // write and the stream is closed.
    ok = std::fflush(f) == 0 && ok;
    const int err = errno;
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok && executable) {
        // Executable wherever it is readable, as a linker's output is.
        const fs::perms p = fs::status(tmp, ec).permissions();
        // Mode 0644 gains 0111 and becomes 0755; 0600 becomes 0700.
        const fs::perms x = ((p & fs::perms::owner_read) != fs::perms::none ? fs::perms::owner_exec
                                                                            : fs::perms::none) |
                            ((p & fs::perms::group_read) != fs::perms::none ? fs::perms::group_exec
                                                                            : fs::perms::none) |
                            ((p & fs::perms::others_read) != fs::perms::none
                                 ? fs::perms::others_exec
                                 : fs::perms::none);
        if (!ec)
            fs::permissions(tmp, x, fs::perm_options::add, ec);
        ec.clear(); // a file system without permission bits still gets the setup
    }
    // A partly written file is not renamed, so the old destination stays.
    if (ok)
        fs::rename(tmp, dest, ec);
    if (!ok || ec) {
        std::remove(tmp.c_str());
        Fail(kBadOutput, "cannot write " + path + ": " + (ec ? ec.message() : std::strerror(err)));
    }
}

} // namespace stubpack
