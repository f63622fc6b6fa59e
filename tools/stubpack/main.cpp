// stubpack: the command line. See kUsage for what it does.
#include "payload_encoder.h"
#include "pe_image.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define STUBPACK_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define STUBPACK_ISATTY(fd) isatty(fd)
#endif

#ifndef STUBPACK_DEFAULT_TEMPLATE
#define STUBPACK_DEFAULT_TEMPLATE ""
#endif

namespace fs = std::filesystem;

namespace {

// The stub keeps the decoded wizard and liblzma's dictionary (as large as the wizard) in a 32-bit
// process's 2 GiB, beside its own image, which maps the compressed copy: about 3x the wizard,
// in blocks that must each be contiguous. 512 MiB leaves room for fragmentation and the DLLs.
constexpr uint64_t kMaxWizardSize = uint64_t(512) << 20;

const char *const kHelp = R"(usage:
  stubpack WIZARD.exe -o SETUP.exe [--stub TEMPLATE.exe] [--allow-any-payload] [encoder options]
  stubpack --resource PAYLOAD -o SETUP.exe [--stub TEMPLATE.exe]
  stubpack --inspect SETUP.exe
  stubpack --extract SETUP.exe -o WIZARD.exe
  stubpack --encode-only IN -o OUT.payload [encoder options]

Makes a setup executable: the stub template with the wizard, LZMA-compressed, as its payload
resource (RT_RCDATA 1, language 1033). Every other resource and every other byte of the template
is kept; the resource section is rebuilt in place, .reloc (if it follows) moved after it, the
headers and PE checksum updated. A certificate table is dropped (a changed file can't stay signed;
sign the setup afterwards). A template with other data after its last section (an overlay) is
refused, because that data could not stay at the file offset its reader expects. The same template
and wizard always give the same bytes.

modes:
  WIZARD.exe            encode this Windows program (MZ and PE header, not a DLL; at most 512 MiB,
                        because the stub holds the decoded wizard and a dictionary as large in a
                        32-bit process's 2 GiB beside the compressed copy in its image)
  --resource PAYLOAD    place this ready payload resource byte for byte, unchecked
  --inspect SETUP.exe   list every resource (type, name, language, size) and the payload header
  --extract SETUP.exe   decode the payload back into -o, checking it as the stub does
  --encode-only IN      write only the payload resource for IN (any bytes, no size limit below
                        4 GiB), for fixtures

options:
  -o, --output FILE     the file to write; written beside itself under a temporary name and
                        renamed into place, so it is never left half-written
  --stub TEMPLATE.exe   the stub template; default: $STUBPACK_TEMPLATE, else stub.exe beside
                        stubpack, else the path built in (%s)
  --allow-any-payload   take a wizard that is not a Windows program (still not an empty one)
  -q, --quiet           no summary on success
  -h, --help            this text

encoder options (by default xz -9e's search, with lc/lp/pb chosen for the wizard):
  --lc N --lp N --pb N  literal context bits, literal position bits, position bits, all three
                        together; each 0..4 with lc + lp <= 4 (the stub's decoder limit). Default:
                        (3,0,2) (0,2,2) (1,2,2) (2,0,0) (4,0,2) (3,0,0) are tried on a sample of
                        the wizard (1/16, at least 256K), another replaces (3,0,2) only when it is
                        0.3%% smaller on both halves of it, and the wizard is encoded once. One of
                        512K or less is tried whole, as with --full-search
  --full-search         try each of the six on the whole wizard and keep the smallest: the last
                        few bytes, for six times the work
  --dict SIZE           dictionary size, bytes or with K/M suffix, 4K..1536M. Default: the input
                        size rounded up to 2^n or 2^n+2^(n-1), at least 4K. The encoder takes
                        about 10.5 times the dictionary in memory (5.3 GiB for a 512 MiB wizard);
                        a smaller one bounds that (64M: 673 MiB) for a larger setup
  --nice N              nice match length, 2..273 (default 273)
  --mf NAME             match finder: hc3 hc4 bt2 bt3 bt4 (default bt4)
  --depth N             match finder depth, 0 = liblzma's choice (default 512, as xz -9e)
  --mode fast|normal    (default normal)
  --threads N           encoders run at once (the sample's trials, the full search's
                        candidates), 0 = by cores and memory (default 0)

Prints the wizard size, setup size and ratio on success; progress on stderr when it is a
terminal and the run takes a while.

exit status: 0 done; 1 internal error; 2 usage; 3 template or setup file not usable;
             4 wizard or payload not usable; 5 output not writable
)";

enum Exit { kOk = 0, kInternal = 1, kUsage = 2, kBadTemplate = 3, kBadInput = 4, kBadOutput = 5 };

struct Failure {
    int code;
    std::string message;
};

[[noreturn]] void Fail(int code, const std::string &message)
{
    throw Failure{code, message};
}

std::string SizeText(uint64_t n)
{
    char buf[64];
    if (n >= (uint64_t(10) << 20))
        std::snprintf(buf, sizeof buf, "%" PRIu64 " bytes (%.1f MiB)", n, double(n) / (1 << 20));
    else if (n >= (uint64_t(10) << 10))
        std::snprintf(buf, sizeof buf, "%" PRIu64 " bytes (%.1f KiB)", n, double(n) / (1 << 10));
    else
        std::snprintf(buf, sizeof buf, "%" PRIu64 " bytes", n);
    return buf;
}

std::string Percent(uint64_t part, uint64_t whole)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
    return buf;
}

// Reads a whole file, refusing (with `code`) what is missing, not a regular file, or above `limit`.
std::vector<uint8_t> ReadInput(const std::string &path, const char *what, int code,
                               uint64_t limit = UINT64_MAX, const std::string &limitWhy = "")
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
    if (size > limit)
        Fail(code, "the " + std::string(what) + " " + path + " is " + SizeText(size) +
                       ", above the limit of " + SizeText(limit) + limitWhy);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail(code, "cannot read the " + std::string(what) + " " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.read(reinterpret_cast<char *>(data.data()), std::streamsize(size));
    if (uint64_t(in.gcount()) != size || in.bad())
        Fail(code, "cannot read the " + std::string(what) + " " + path + ": short read");
    return data;
}

// Writes beside the destination under a fresh name, then renames, so that readers see either the
// old file or the whole new one.
void WriteOutput(const std::string &path, const std::vector<uint8_t> &data, bool executable = false)
{
    const fs::path dest(path);
    if (fs::is_directory(dest))
        Fail(kBadOutput, "cannot write " + path + ": it is a directory");
    std::random_device rd;
    FILE *f = nullptr;
    std::string tmp;
    for (int attempt = 0; attempt < 16 && !f; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".stubpack-%08x.tmp", unsigned(rd()));
        tmp = path + suffix;
        f = std::fopen(tmp.c_str(), "wbx");
        if (!f && errno != EEXIST)
            break;
    }
    if (!f)
        Fail(kBadOutput, "cannot write " + path + ": " + std::strerror(errno));
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fflush(f) == 0 && ok;
    const int err = errno;
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok && executable) {
        // Executable wherever it is readable, as a linker's output is.
        const fs::perms p = fs::status(tmp, ec).permissions();
        const fs::perms x = ((p & fs::perms::owner_read) != fs::perms::none ? fs::perms::owner_exec : fs::perms::none) |
                            ((p & fs::perms::group_read) != fs::perms::none ? fs::perms::group_exec : fs::perms::none) |
                            ((p & fs::perms::others_read) != fs::perms::none ? fs::perms::others_exec : fs::perms::none);
        if (!ec)
            fs::permissions(tmp, x, fs::perm_options::add, ec);
        ec.clear(); // a file system without permission bits still gets the setup
    }
    if (ok)
        fs::rename(tmp, dest, ec);
    if (!ok || ec) {
        std::remove(tmp.c_str());
        Fail(kBadOutput, "cannot write " + path + ": " + (ec ? ec.message() : std::strerror(err)));
    }
}

uint64_t ParseNumber(const std::string &option, const std::string &text, uint64_t min, uint64_t max,
                     bool suffixes = false)
{
    char *end = nullptr;
    errno = 0;
    uint64_t v = std::strtoull(text.c_str(), &end, 10);
    bool ok = end != text.c_str() && errno == 0 && text[0] != '-';
    if (ok && suffixes && (*end == 'K' || *end == 'k' || *end == 'M' || *end == 'm')) {
        const unsigned shift = (*end == 'K' || *end == 'k') ? 10 : 20;
        ok = v <= (UINT64_MAX >> shift);
        v <<= shift;
        ++end;
    }
    if (!ok || *end != '\0' || v < min || v > max)
        Fail(kUsage, option + " takes a number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + text + "'");
    return v;
}

std::string TypeName(const stubpack::ResourceName &n)
{
    if (n.isString)
        return n.ToString();
    static const char *names[] = {nullptr,       "CURSOR",       "BITMAP",     "ICON",
                                  "MENU",        "DIALOG",       "STRING",     "FONTDIR",
                                  "FONT",        "ACCELERATOR",  "RCDATA",     "MESSAGETABLE",
                                  "GROUP_CURSOR", nullptr,       "GROUP_ICON", nullptr,
                                  "VERSION",     "DLGINCLUDE",   nullptr,      "PLUGPLAY",
                                  "VXD",         "ANICURSOR",    "ANIICON",    "HTML",
                                  "MANIFEST"};
    if (n.id < sizeof names / sizeof *names && names[n.id])
        return std::to_string(n.id) + " (RT_" + names[n.id] + ")";
    return std::to_string(n.id);
}

class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}
    ~Progress()
    {
        if (shown_)
            std::fputs("\r\033[K", stderr);
    }
    void operator()(uint64_t done, uint64_t total)
    {
        using namespace std::chrono;
        // Short runs stay quiet; a line appears only once the run has lasted a second.
        if (!enabled_ || steady_clock::now() - start_ < seconds(1) || total == 0)
            return;
        std::fprintf(stderr, "\rstubpack: compressing %5.1f%%", 100.0 * double(done) / double(total));
        std::fflush(stderr);
        shown_ = true;
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

std::string FindTemplate(const std::string &given, const char *argv0)
{
    if (!given.empty())
        return given;
    if (const char *env = std::getenv("STUBPACK_TEMPLATE"); env && *env)
        return env;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        self = fs::absolute(argv0, ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / "stub.exe";
        if (fs::is_regular_file(beside, ec))
            return beside.string();
    }
    if (*STUBPACK_DEFAULT_TEMPLATE)
        return STUBPACK_DEFAULT_TEMPLATE;
    Fail(kBadTemplate, "no stub template: give --stub, set STUBPACK_TEMPLATE, or put stub.exe "
                       "beside stubpack");
}

struct Options {
    std::string wizard, resource, inspect, extract, encodeOnly, output, stub;
    bool allowAnyPayload = false;
    bool quiet = false;
    stubpack::EncodeOptions encode;
};

Options ParseArgs(int argc, char **argv)
{
    Options o;
    int lc = -1, lp = -1, pb = -1;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                Fail(kUsage, a + " needs a value (see --help)");
            return args[++i];
        };
        auto once = [&](std::string &slot) {
            if (!slot.empty())
                Fail(kUsage, a + " is given twice");
            slot = value();
        };
        if (a == "-h" || a == "--help") {
            std::printf(kHelp, *STUBPACK_DEFAULT_TEMPLATE ? STUBPACK_DEFAULT_TEMPLATE : "none");
            std::exit(kOk);
        } else if (a == "-o" || a == "--output") {
            once(o.output);
        } else if (a == "--stub") {
            once(o.stub);
        } else if (a == "--resource") {
            once(o.resource);
        } else if (a == "--inspect") {
            once(o.inspect);
        } else if (a == "--extract") {
            once(o.extract);
        } else if (a == "--encode-only") {
            once(o.encodeOnly);
        } else if (a == "--allow-any-payload") {
            o.allowAnyPayload = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--lc") {
            lc = int(ParseNumber(a, value(), 0, 4));
        } else if (a == "--lp") {
            lp = int(ParseNumber(a, value(), 0, 4));
        } else if (a == "--pb") {
            pb = int(ParseNumber(a, value(), 0, 4));
        } else if (a == "--dict") {
            o.encode.dictionarySize = uint32_t(ParseNumber(a, value(), stubpack::kMinDictionarySize,
                                                           stubpack::kMaxDictionarySize, true));
        } else if (a == "--nice") {
            o.encode.niceLength = uint32_t(ParseNumber(a, value(), 2, 273));
        } else if (a == "--depth") {
            o.encode.depth = uint32_t(ParseNumber(a, value(), 0, 1000000));
        } else if (a == "--full-search") {
            o.encode.fullSearch = true;
        } else if (a == "--threads") {
            o.encode.threads = unsigned(ParseNumber(a, value(), 0, 64));
        } else if (a == "--mf") {
            const std::string v = value();
            using MF = stubpack::MatchFinder;
            if (v == "hc3") o.encode.matchFinder = MF::HC3;
            else if (v == "hc4") o.encode.matchFinder = MF::HC4;
            else if (v == "bt2") o.encode.matchFinder = MF::BT2;
            else if (v == "bt3") o.encode.matchFinder = MF::BT3;
            else if (v == "bt4") o.encode.matchFinder = MF::BT4;
            else Fail(kUsage, "--mf takes hc3, hc4, bt2, bt3 or bt4, not '" + v + "'");
        } else if (a == "--mode") {
            const std::string v = value();
            if (v == "fast") o.encode.mode = stubpack::Mode::Fast;
            else if (v == "normal") o.encode.mode = stubpack::Mode::Normal;
            else Fail(kUsage, "--mode takes fast or normal, not '" + v + "'");
        } else if (a.size() > 1 && a[0] == '-') {
            Fail(kUsage, "unknown option " + a + " (see --help)");
        } else {
            if (!o.wizard.empty())
                Fail(kUsage, "more than one wizard given: " + o.wizard + " and " + a);
            o.wizard = a;
        }
    }
    if ((lc >= 0) != (lp >= 0) || (lc >= 0) != (pb >= 0))
        Fail(kUsage, "--lc, --lp and --pb go together");
    if (lc >= 0 && o.encode.fullSearch)
        Fail(kUsage, "--full-search chooses lc, lp and pb itself; give it or --lc --lp --pb");
    if (lc >= 0) {
        o.encode.properties = stubpack::LcLpPb{uint32_t(lc), uint32_t(lp), uint32_t(pb)};
        if (!o.encode.properties->Valid())
            Fail(kUsage, "lc + lp must be at most 4, the stub's decoder limit (got lc=" +
                             std::to_string(lc) + " lp=" + std::to_string(lp) + ")");
    }
    const int modes = !o.wizard.empty() + !o.resource.empty() + !o.inspect.empty() +
                      !o.extract.empty() + !o.encodeOnly.empty();
    if (modes == 0)
        Fail(kUsage, "nothing to do: give a wizard, --resource, --inspect, --extract or "
                     "--encode-only (see --help)");
    if (modes > 1)
        Fail(kUsage, "give only one of a wizard, --resource, --inspect, --extract, --encode-only");
    if (o.inspect.empty() && o.output.empty())
        Fail(kUsage, "no output: give -o FILE");
    if (!o.inspect.empty() && !o.output.empty())
        Fail(kUsage, "--inspect writes no file; drop -o");
    if (!o.stub.empty() && o.wizard.empty() && o.resource.empty())
        Fail(kUsage, "--stub only goes with a wizard or --resource");
    return o;
}

// Half the machine's memory, at least the library's default: the candidates run side by side only
// as far as that allows.
uint64_t MemoryBudget(uint64_t fallback)
{
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return std::max(fallback, uint64_t(pages) * uint64_t(pageSize) / 2);
#endif
    return fallback;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t> &in, stubpack::EncodeOptions opts)
{
    opts.memoryBudget = MemoryBudget(opts.memoryBudget);
    Progress progress(STUBPACK_ISATTY(2));
    opts.progress = [&progress](uint64_t done, uint64_t total) { progress(done, total); };
    try {
        return stubpack::EncodePayload(in.data(), in.size(), opts);
    } catch (const std::invalid_argument &e) {
        Fail(kUsage, e.what());
    }
}

stubpack::PeHeaders ParseSetup(const std::vector<uint8_t> &file, const std::string &path)
{
    try {
        return stubpack::ParsePeHeaders(file);
    } catch (const stubpack::PeError &e) {
        Fail(kBadTemplate, path + ": " + e.what());
    }
}

// A setup executable (or template) read whole, with its headers and resource tree.
struct Setup {
    std::vector<uint8_t> file;
    stubpack::PeHeaders headers;
    stubpack::ResourceNode resources;
};

Setup ReadSetup(const std::string &path)
{
    Setup setup;
    setup.file = ReadInput(path, "setup file", kBadTemplate);
    setup.headers = ParseSetup(setup.file, path);
    try {
        setup.resources = stubpack::ReadResources(setup.file, setup.headers);
    } catch (const stubpack::PeError &e) {
        Fail(kBadTemplate, path + ": " + e.what());
    }
    return setup;
}

int Inspect(const Options &o)
{
    const Setup setup = ReadSetup(o.inspect);
    const std::vector<uint8_t> &file = setup.file;
    const stubpack::PeHeaders &h = setup.headers;
    const stubpack::ResourceNode &root = setup.resources;
    const uint32_t computed = stubpack::ComputePeChecksum(file.data(), file.size(), h.checkSumOffset);
    std::printf("%s: %s, %s, machine 0x%04x, %zu sections, checksum 0x%08x (%s)\n",
                o.inspect.c_str(), SizeText(file.size()).c_str(), h.pe32Plus ? "PE32+" : "PE32",
                h.machine, h.sections.size(), h.checkSum,
                h.checkSum == computed ? "matches" : "computed differs");
    if (h.Directory(stubpack::kDirSecurity).size)
        std::printf("certificate table: %u bytes\n", h.Directory(stubpack::kDirSecurity).size);
    std::printf("\nresources:\n  %-20s %-20s %-8s %10s\n", "type", "name", "language", "size");
    for (const stubpack::ResourceLeaf &leaf : stubpack::ListResources(root)) {
        std::string type = leaf.path.size() > 0 ? TypeName(leaf.path[0]) : "";
        std::string name = leaf.path.size() > 1 ? leaf.path[1].ToString() : "";
        std::string lang;
        for (size_t i = 2; i < leaf.path.size(); ++i)
            lang += (i > 2 ? "/" : "") + leaf.path[i].ToString();
        std::printf("  %-20s %-20s %-8s %10zu\n", type.c_str(), name.c_str(), lang.c_str(),
                    leaf.node->data.size());
    }
    const stubpack::ResourceNode *slot =
        stubpack::FindResource(root, stubpack::kRtRcData, 1, stubpack::kLangEnUs);
    if (!slot) {
        std::printf("\npayload: none (no RT_RCDATA 1 in language 1033)\n");
        return kOk;
    }
    const std::vector<uint8_t> &p = slot->data;
    std::printf("\npayload (RT_RCDATA 1, language 1033): %s\n", SizeText(p.size()).c_str());
    const auto header = stubpack::ParsePayloadHeader(p.data(), p.size());
    if (!header) {
        std::printf("  shorter than its 13-byte header\n");
        return kOk;
    }
    if (header->propertiesInRange)
        std::printf("  properties byte   0x%02x (lc=%u lp=%u pb=%u)\n", header->properties,
                    header->split.lc, header->split.lp, header->split.pb);
    else
        std::printf("  properties byte   0x%02x (not below 225: no valid lc/lp/pb)\n",
                    header->properties);
    std::printf("  dictionary field  %u\n", header->dictionarySize);
    std::printf("  declared size     %u\n", header->declaredSize);
    if (header->sizeHigh)
        std::printf("  size, high half   %u (must be 0)\n", header->sizeHigh);
    std::printf("  stream length     %zu\n", header->streamLength);
    std::printf("  ratio             %s (payload / declared size)\n",
                Percent(p.size(), header->declaredSize).c_str());
    std::string why;
    if (stubpack::DecodePayload(p.data(), p.size(), &why))
        std::printf("  check             decodes as the stub decodes it\n");
    else
        std::printf("  check             CORRUPT: %s\n", why.c_str());
    return kOk;
}

int Extract(const Options &o)
{
    const Setup setup = ReadSetup(o.extract);
    const stubpack::ResourceNode *slot =
        stubpack::FindResource(setup.resources, stubpack::kRtRcData, 1, stubpack::kLangEnUs);
    if (!slot)
        Fail(kBadTemplate, o.extract + ": it has no payload (RT_RCDATA 1, language 1033)");
    std::string why;
    const auto wizard = stubpack::DecodePayload(slot->data.data(), slot->data.size(), &why);
    if (!wizard)
        Fail(kBadInput, o.extract + ": the payload is corrupt: " + why);
    WriteOutput(o.output, *wizard);
    if (!o.quiet)
        std::fprintf(stderr, "stubpack: %s: payload %s -> %s\n", o.output.c_str(),
                     SizeText(slot->data.size()).c_str(), SizeText(wizard->size()).c_str());
    return kOk;
}

int EncodeOnly(const Options &o)
{
    const std::vector<uint8_t> in =
        ReadInput(o.encodeOnly, "input", kBadInput, UINT32_MAX,
                  " (the payload header records 32-bit sizes)");
    const std::vector<uint8_t> payload = Encode(in, o.encode);
    WriteOutput(o.output, payload);
    if (!o.quiet)
        std::fprintf(stderr, "stubpack: %s: %s -> %s (%s)\n", o.output.c_str(),
                     SizeText(in.size()).c_str(), SizeText(payload.size()).c_str(),
                     Percent(payload.size(), in.size()).c_str());
    return kOk;
}

int Pack(const Options &o, const char *argv0)
{
    const std::string templatePath = FindTemplate(o.stub, argv0);
    const std::vector<uint8_t> templ = ReadInput(templatePath, "stub template", kBadTemplate);
    // Check the template before spending minutes on compression.
    try {
        stubpack::ReplacePayload(templ, {});
    } catch (const stubpack::PeError &e) {
        Fail(kBadTemplate, "the stub template " + templatePath + " can't be used: " + e.what());
    }

    std::vector<uint8_t> payload;
    uint64_t wizardSize = 0;
    if (!o.resource.empty()) {
        payload = ReadInput(o.resource, "payload resource", kBadInput, UINT32_MAX);
    } else {
        const std::vector<uint8_t> wizard =
            ReadInput(o.wizard, "wizard", kBadInput, kMaxWizardSize,
                      ": the stub holds the decoded wizard and an LZMA dictionary as large in a "
                      "32-bit process's 2 GiB address space, beside the compressed copy in its "
                      "image");
        if (wizard.empty())
            Fail(kBadInput, "the wizard " + o.wizard + " is empty");
        if (!o.allowAnyPayload) {
            const std::string why = stubpack::WhyNotAWindowsProgram(wizard);
            if (!why.empty())
                Fail(kBadInput, "the wizard " + o.wizard + " is not a Windows program: " + why +
                                    " (--allow-any-payload takes it anyway)");
        }
        wizardSize = wizard.size();
        payload = Encode(wizard, o.encode);
    }

    stubpack::RewriteReport report;
    std::vector<uint8_t> setup;
    try {
        setup = stubpack::ReplacePayload(templ, payload, &report);
    } catch (const stubpack::PeError &e) {
        Fail(kBadTemplate, "the stub template " + templatePath + " can't be used: " + e.what());
    }
    WriteOutput(o.output, setup, true);
    if (report.droppedCertificate)
        std::fprintf(stderr, "stubpack: warning: dropped the template's certificate table (%u "
                             "bytes); sign %s again\n",
                     report.certificateSize, o.output.c_str());
    if (!o.quiet) {
        if (o.resource.empty())
            std::fprintf(stderr, "stubpack: %s: wizard %s, payload %s (%s), setup %s\n",
                         o.output.c_str(), SizeText(wizardSize).c_str(),
                         SizeText(payload.size()).c_str(), Percent(payload.size(), wizardSize).c_str(),
                         SizeText(setup.size()).c_str());
        else
            std::fprintf(stderr, "stubpack: %s: payload %s placed as given, setup %s\n",
                         o.output.c_str(), SizeText(payload.size()).c_str(),
                         SizeText(setup.size()).c_str());
    }
    return kOk;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const Options o = ParseArgs(argc, argv);
        if (!o.inspect.empty())
            return Inspect(o);
        if (!o.extract.empty())
            return Extract(o);
        if (!o.encodeOnly.empty())
            return EncodeOnly(o);
        return Pack(o, argv[0]);
    } catch (const Failure &f) {
        std::fprintf(stderr, "stubpack: %s\n", f.message.c_str());
        return f.code;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "stubpack: out of memory\n");
        return kInternal;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "stubpack: %s\n", e.what());
        return kInternal;
    }
}
