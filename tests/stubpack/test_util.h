// Small helpers shared by the stubpack tests: files, a scratch folder, running a command, test data
// (with the stub's tests' own, test_data.h), the library's little-endian fields.
#ifndef STUBPACK_TEST_UTIL_H
#define STUBPACK_TEST_UTIL_H

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../common/test_data.h"
#include "bytes.h"

namespace testutil {

using stubpack::Le16;
using stubpack::Le32;
using stubpack::Put16;
using stubpack::Put32;
using testdata::Joined;
using testdata::RandomBytes;

namespace fs = std::filesystem;

// A file that can't be opened comes back as an empty vector, with no error, so an empty result
// alone doesn't tell a missing file from an empty one.
inline std::vector<uint8_t> Read(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

inline void Write(const fs::path &p, const std::vector<uint8_t> &data)
{
    // Truncating matters where a test writes the same name again in a loop: a shorter file must
    // not keep the tail of a longer one.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

inline void Write(const fs::path &p, const std::string &text)
{
    Write(p, std::vector<uint8_t>(text.begin(), text.end()));
}

// A fresh folder for one test, removed with the object.
class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable string, and path_ is
        // taken only afterwards.
        std::string tmpl = (fs::temp_directory_path() / "stubpack-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path_ = tmpl;
    }
    ~ScratchDir()
    {
        // The error_code overloads keep the destructor from throwing. Owner permissions are added
        // first so that a folder left read-only can still be emptied.
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of any text: a single quote closes the string, adds an escaped quote and
// reopens it, so it's becomes 'it'\''s'.
inline std::string Quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs argv through the shell with stdout and stderr captured.
inline Result RunCommand(const std::vector<std::string> &argv, const std::string &env = "")
{
    // With the process id, the counter keeps the capture files of test processes running side by
    // side, and of successive calls, apart.
    static int counter = 0;
    const fs::path base = fs::temp_directory_path() / ("stubpack-run-" + std::to_string(getpid()) +
                                                       "-" + std::to_string(counter++));
    // env goes in unquoted so that the shell reads it as assignments; the caller must quote values
    // that need it, as WineEnv does.
    std::string cmd = env.empty() ? "" : env + " ";
    for (const std::string &a : argv)
        cmd += Quote(a) + " ";
    // With empty standard input, a command that tries to read gets end of file instead of waiting.
    cmd +=
        ">" + Quote(base.string() + ".out") + " 2>" + Quote(base.string() + ".err") + " </dev/null";
    const int status = std::system(cmd.c_str());
    Result r;
    // A program the shell can't find gives 127; -1 means the shell itself didn't exit normally.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const fs::path &p) {
        const std::vector<uint8_t> b = Read(p);
        std::error_code ec;
        fs::remove(p, ec);
        return std::string(b.begin(), b.end());
    };
    r.out = slurp(base.string() + ".out");
    r.err = slurp(base.string() + ".err");
    return r;
}

// Text-like data with repetition at many distances.
inline std::vector<uint8_t> TextLike(size_t n, uint32_t seed)
{
    static const char *words[] = {"setup ",    "wizard ",  "install ", "the ", "files ",  "of ",
                                  "Quorvane ", "version ", "1.2.3 ",   "\r\n", "please ", "wait "};
    std::mt19937 gen(seed);
    std::vector<uint8_t> v;
    // The last word may overshoot by up to 8 bytes, which the resize cuts off. The same seed gives
    // the same bytes.
    while (v.size() < n) {
        const char *w = words[gen() % (sizeof words / sizeof *words)];
        v.insert(v.end(), w, w + std::char_traits<char>::length(w));
    }
    v.resize(n);
    return v;
}

// Tests only that the path exists, so it serves data files too; a bare command name isn't searched
// for in PATH.
inline bool Have(const std::string &tool)
{
    return !tool.empty() && fs::exists(tool);
}

} // namespace testutil

#endif
