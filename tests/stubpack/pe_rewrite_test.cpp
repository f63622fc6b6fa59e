// Setups made from a template, judged by tools that share no code with stubpack: wrestool,
// objdump, osslsigncode and Wine's loader, plus a byte comparison with the template.
#include "payload_check.h"
#include "payload_encoder.h"
#include "pe_image.h"
#include "pe_rewrite.h"
#include "resource_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "test_util.h"

using namespace testutil;

namespace {

// The few PE32 fields the checks need, read straight from the format's fixed offsets.
struct Layout {
    size_t opt = 0;
    size_t sectionTable = 0;
    struct Sec {
        std::string name;
        uint32_t vs, va, raw, ptr;
        size_t header;
    };
    std::vector<Sec> sections;

    explicit Layout(const std::vector<uint8_t> &f)
    {
        const size_t pe = Le32(f, 0x3c);
        opt = pe + 24;
        const size_t count = f[pe + 6] | f[pe + 7] << 8;
        sectionTable = opt + (f[pe + 20] | f[pe + 21] << 8);
        for (size_t i = 0; i < count; ++i) {
            const size_t h = sectionTable + 40 * i;
            std::string name(reinterpret_cast<const char *>(&f[h]), 8);
            name.resize(strnlen(name.c_str(), 8));
            sections.push_back(
                {name, Le32(f, h + 8), Le32(f, h + 12), Le32(f, h + 16), Le32(f, h + 20), h});
        }
    }
    const Sec *Find(const std::string &name) const
    {
        for (const Sec &s : sections)
            if (s.name == name)
                return &s;
        return nullptr;
    }
    size_t Directory(int i) const { return opt + 96 + 8 * size_t(i); }
};

size_t AlignUp8(size_t n)
{
    return (n + 7) / 8 * 8;
}

struct TemplateCase {
    const char *label;
    const char *path;
};

void PrintTo(const TemplateCase &c, std::ostream *os)
{
    *os << c.label;
}

std::string WinePe(const std::string &name)
{
    const std::string p = std::string(WINE_PE_DIR) + "/" + name;
    return fs::exists(p) ? p : std::string();
}

class Template : public ::testing::TestWithParam<TemplateCase> {
protected:
    void SetUp() override
    {
        path_ = GetParam().path;
        if (path_.empty() || !fs::exists(path_))
            GTEST_SKIP() << GetParam().label << " is not built (" << path_ << ")";
        templ_ = Read(path_);
        big_ = WinePe("cmd.exe");
        small_ = WinePe("hostname.exe");
        if (big_.empty() || small_.empty())
            GTEST_SKIP() << "Wine's PE files are not installed in " << WINE_PE_DIR;
    }

    // Packs through the command line, as a build would.
    fs::path Pack(const std::string &wizard, const std::string &name, const std::string &stub = "")
    {
        const fs::path out = dir_ / name;
        const Result r = RunCommand(
            {STUBPACK_EXE, wizard, "-o", out.string(), "--stub", stub.empty() ? path_ : stub});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }

    std::string path_;
    std::vector<uint8_t> templ_;
    std::string big_, small_;
    ScratchDir dir_;
};

// The template's own slot contents put back must give the template back: the rebuilt section is
// laid out as GNU ld lays it out, and nothing else moves.
TEST_P(Template, ItsOwnPayloadGivesItBack)
{
    stubpack::ResourceNode root = stubpack::ReadResources(templ_, stubpack::ParsePeHeaders(templ_));
    const stubpack::ResourceNode *slot = stubpack::FindResource(root, 10, 1, 1033);
    ASSERT_NE(slot, nullptr);
    Write(dir_ / "slot.bin", slot->data);
    const fs::path out = dir_ / "same.exe";
    const Result r = RunCommand({STUBPACK_EXE, "--resource", (dir_ / "slot.bin").string(), "-o",
                                 out.string(), "--stub", path_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> a = templ_, b = Read(out);
    ASSERT_EQ(a.size(), b.size());
    // A template linked without a checksum gets one; nothing else may differ.
    const size_t checksum = Layout(a).opt + 64;
    if (Le32(a, checksum) == 0)
        for (int i = 0; i < 4; ++i)
            a[checksum + i] = b[checksum + i] = 0;
    EXPECT_TRUE(a == b);
}

// Outside the fields that must change, every byte before the resource section is the template's,
// .reloc's contents are carried over unchanged, and nothing follows. SizeOfInitializedData stays
// what GNU ld makes it: the raw sizes of the sections of initialized data, summed.
TEST_P(Template, KeepsEveryOtherByte)
{
    const Layout t(templ_);
    const auto *rsrc = t.Find(".rsrc");
    ASSERT_NE(rsrc, nullptr);
    auto initializedData = [](const std::vector<uint8_t> &f, const Layout &l) {
        uint32_t sum = 0;
        for (const auto &sec : l.sections)
            if (Le32(f, sec.header + 36) & 0x40) // IMAGE_SCN_CNT_INITIALIZED_DATA
                sum += sec.raw;
        return sum;
    };
    ASSERT_EQ(Le32(templ_, t.opt + 8), initializedData(templ_, t));
    for (const std::string &wizard : {big_, small_}) {
        SCOPED_TRACE(wizard);
        const std::vector<uint8_t> out = Read(Pack(wizard, "setup.exe"));
        const Layout o(out);
        EXPECT_EQ(Le32(out, o.opt + 8), initializedData(out, o));
        EXPECT_NE(o.Find(".rsrc")->raw, rsrc->raw)
            << "the payload should change the section's size";
        std::vector<bool> mask(rsrc->ptr, false);
        auto allow = [&](size_t at, size_t n) {
            for (size_t i = at; i < at + n && i < mask.size(); ++i)
                mask[i] = true;
        };
        allow(t.opt + 8, 4);  // SizeOfInitializedData
        allow(t.opt + 56, 4); // SizeOfImage
        allow(t.opt + 64, 4); // CheckSum
        allow(t.Directory(stubpack::kDirResource), 8);
        allow(t.Directory(stubpack::kDirSecurity), 8);
        allow(t.Directory(stubpack::kDirBaseReloc), 4);
        allow(rsrc->header + 8, 4);  // VirtualSize
        allow(rsrc->header + 16, 4); // SizeOfRawData
        if (const auto *reloc = t.Find(".reloc")) {
            allow(reloc->header + 12, 4); // VirtualAddress
            allow(reloc->header + 20, 4); // PointerToRawData
            const auto *moved = o.Find(".reloc");
            ASSERT_NE(moved, nullptr);
            EXPECT_EQ(moved->raw, reloc->raw);
            EXPECT_TRUE(std::equal(templ_.begin() + reloc->ptr,
                                   templ_.begin() + reloc->ptr + reloc->raw,
                                   out.begin() + moved->ptr));
            EXPECT_EQ(moved->ptr, o.Find(".rsrc")->ptr + o.Find(".rsrc")->raw);
            EXPECT_EQ(uint64_t(out.size()), uint64_t(moved->ptr) + moved->raw);
        } else {
            EXPECT_EQ(uint64_t(out.size()), uint64_t(o.Find(".rsrc")->ptr) + o.Find(".rsrc")->raw);
        }
        ASSERT_GE(out.size(), mask.size());
        for (size_t i = 0; i < mask.size(); ++i) {
            if (!mask[i]) {
                ASSERT_EQ(out[i], templ_[i]) << "byte " << i << " changed";
            }
        }
    }
}

std::map<std::string, std::string> WrestoolList(const fs::path &file)
{
    // One line per resource: "--type=T --name=N --language=L [... size=S]".
    const Result r = RunCommand({WRESTOOL_EXE, "-l", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> sizes;
    std::istringstream lines(r.out);
    std::string line;
    static const std::regex re(R"((--type=\S+ --name=\S+ --language=\S+) .*size=(\d+)\])");
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_search(line, m, re))
            sizes[m[1]] = m[2];
    return sizes;
}

std::vector<uint8_t> WrestoolRaw(const fs::path &file, const std::string &key)
{
    std::vector<std::string> args = {WRESTOOL_EXE, "-x", "--raw"};
    std::istringstream words(key);
    for (std::string w; words >> w;)
        args.push_back(w);
    args.push_back(file.string());
    const Result r = RunCommand(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

TEST_P(Template, WrestoolSeesTheSameResourcesAndTheNewPayload)
{
    if (!Have(WRESTOOL_EXE))
        GTEST_SKIP() << "wrestool (icoutils) is not installed";
    const fs::path out = Pack(big_, "setup.exe");
    const auto before = WrestoolList(path_);
    const auto after = WrestoolList(out);
    ASSERT_FALSE(before.empty());
    const std::string slot = "--type=10 --name=1 --language=1033";
    ASSERT_EQ(before.size(), after.size());
    for (const auto &[key, size] : before) {
        SCOPED_TRACE(key);
        ASSERT_EQ(after.count(key), 1u);
        if (key == slot)
            continue;
        EXPECT_EQ(after.at(key), size);
        EXPECT_EQ(WrestoolRaw(out, key), WrestoolRaw(path_, key));
    }
    const std::vector<uint8_t> payload = WrestoolRaw(out, slot);
    EXPECT_EQ(after.at(slot), std::to_string(payload.size()));
    EXPECT_EQ(stubpack::DecodePayload(payload.data(), payload.size()), Read(big_));
}

std::string Field(const std::string &text, const std::string &pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

TEST_P(Template, ObjdumpReadsSaneHeaders)
{
    if (!Have(OBJDUMP_EXE))
        GTEST_SKIP() << "i686-w64-mingw32-objdump is not installed";
    const fs::path out = Pack(big_, "setup.exe");
    const Result before = RunCommand({OBJDUMP_EXE, "-p", path_});
    const Result after = RunCommand({OBJDUMP_EXE, "-p", out.string()});
    ASSERT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.err, "");
    EXPECT_EQ(after.out.find("warning"), std::string::npos);

    const std::vector<uint8_t> bytes = Read(out);
    const Layout o(bytes);
    const auto *rsrc = o.Find(".rsrc");
    uint64_t imageEnd = 0;
    for (const auto &s : o.sections)
        imageEnd = std::max<uint64_t>(imageEnd,
                                      (uint64_t(s.va) + std::max(s.vs, s.raw) + 0xfff) & ~0xfffull);
    EXPECT_EQ(std::stoull(Field(after.out, R"(SizeOfImage\s+([0-9a-f]+))"), nullptr, 16), imageEnd);
    char expect[80];
    std::snprintf(expect, sizeof expect, "Entry 2 %08x %08x Resource Directory [.rsrc]", rsrc->va,
                  rsrc->vs);
    EXPECT_NE(after.out.find(expect), std::string::npos) << expect;
    if (const auto *reloc = o.Find(".reloc")) {
        EXPECT_GE(reloc->va, rsrc->va + rsrc->vs);
        std::snprintf(expect, sizeof expect, "Entry 5 %08x", reloc->va);
        EXPECT_NE(after.out.find(expect), std::string::npos) << expect;
        // The relocations themselves, as objdump interprets them, are the template's.
        auto relocs = [](const std::string &dump) {
            const size_t from = dump.find("PE File Base Relocations");
            const size_t to = dump.find("The .rsrc Resource Directory");
            return dump.substr(from, to == std::string::npos ? to : to - from);
        };
        EXPECT_EQ(relocs(after.out), relocs(before.out));
    }
    EXPECT_NE(after.out.find("Entry 4 00000000 00000000 Security Directory"), std::string::npos);
}

// osslsigncode checks the PE checksum, signs, verifies; a signed file used as the template comes
// out unsigned and the same as from the unsigned one.
TEST_P(Template, SignsVerifiesAndLosesTheCertificateOnRepack)
{
    if (!Have(OSSLSIGNCODE_EXE) || !Have(OPENSSL_EXE))
        GTEST_SKIP() << "osslsigncode or openssl is not installed";
    const fs::path out = Pack(big_, "setup.exe");
    Result r = RunCommand({OSSLSIGNCODE_EXE, "verify", out.string()});
    EXPECT_NE(r.out.find("PE checksum"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("invalid PE checksum"), std::string::npos) << r.out;

    r = RunCommand({OPENSSL_EXE, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string(), "-days", "2",
                    "-subj", "/CN=stubpack test"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path signedExe = dir_ / "signed.exe";
    r = RunCommand({OSSLSIGNCODE_EXE, "sign", "-certs", (dir_ / "cert.pem").string(), "-key",
                    (dir_ / "key.pem").string(), "-in", out.string(), "-out", signedExe.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = RunCommand(
        {OSSLSIGNCODE_EXE, "verify", "-CAfile", (dir_ / "cert.pem").string(), signedExe.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Signature verification: ok"), std::string::npos) << r.out;

    const fs::path repacked = dir_ / "repacked.exe";
    r = RunCommand({STUBPACK_EXE, big_, "-o", repacked.string(), "--stub", signedExe.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("dropped the template's certificate"), std::string::npos) << r.err;
    EXPECT_TRUE(Read(repacked) == Read(out));
    r = RunCommand({OSSLSIGNCODE_EXE, "verify", repacked.string()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE((r.out + r.err).find("No signature found"), std::string::npos) << r.out << r.err;
}

// A certificate table is 8-byte aligned and so is its end, with zero padding when its size is not
// a multiple of 8: such a table is dropped like any other, and only bytes beyond the padding are an
// overlay.
TEST_P(Template, ACertificateOfAnySizeIsDroppedAndNothingAfterIt)
{
    const fs::path plain = Pack(small_, "plain.exe");
    for (const uint32_t size : {1232u, 1234u, 1239u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> t = templ_;
        t.resize(AlignUp8(t.size()), 0);
        const uint32_t at = uint32_t(t.size());
        t.resize(t.size() + size, 0x30);
        const Layout l(t);
        for (int i = 0; i < 4; ++i) {
            t[l.Directory(stubpack::kDirSecurity) + size_t(i)] = uint8_t(at >> (8 * i));
            t[l.Directory(stubpack::kDirSecurity) + 4 + size_t(i)] = uint8_t(size >> (8 * i));
        }
        for (const size_t padding : {size_t(0), AlignUp8(t.size()) - t.size()}) {
            std::vector<uint8_t> padded = t;
            padded.resize(padded.size() + padding, 0);
            Write(dir_ / "signed.exe", padded);
            const fs::path out = dir_ / "repacked.exe";
            Result r = RunCommand({STUBPACK_EXE, small_, "-o", out.string(), "--stub",
                                   (dir_ / "signed.exe").string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.err.find("dropped the template's certificate table (" +
                                 std::to_string(size) + " bytes)"),
                      std::string::npos)
                << r.err;
            EXPECT_TRUE(Read(out) == Read(plain));
        }
        t.resize(AlignUp8(t.size()) + 8, 0);
        Write(dir_ / "overlay.exe", t);
        const Result r = RunCommand({STUBPACK_EXE, small_, "-o", (dir_ / "no.exe").string(),
                                     "--stub", (dir_ / "overlay.exe").string()});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.err.find("there are bytes after the certificate table (overlay)"),
                  std::string::npos)
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Stubpack, Template,
                         ::testing::Values(TemplateCase{"FixtureWithReloc", FIXTURE_RELOC},
                                           TemplateCase{"FixtureWithoutReloc", FIXTURE_PLAIN},
                                           TemplateCase{"RealStub", REAL_TEMPLATE}),
                         [](const auto &info) { return std::string(info.param.label); });

// A prefix of each test's own, kept between runs, so that tests running side by side don't race
// to create one. Wine makes the prefix itself, but not the folders above it.
std::string WineEnv()
{
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(WINE_PREFIX_DIR);
    return "WINEDEBUG=-all WINEDLLOVERRIDES=\"mscoree,mshtml=\" WINEPREFIX=" +
           Quote(std::string(WINE_PREFIX_DIR) + "/" + name);
}

// Wine's loader reads the rewritten section: the fixture program reports its resources' sizes and
// hashes, which must be the template's except the payload's.
TEST(Loader, WineFindsEveryResource)
{
    if (!Have(WINE_EXE) || std::string(FIXTURE_RELOC).empty() || !fs::exists(FIXTURE_RELOC))
        GTEST_SKIP() << "wine or the fixture is missing";
    const std::string wizard = WinePe("cmd.exe");
    if (wizard.empty())
        GTEST_SKIP() << "Wine's PE files are not installed";
    ScratchDir dir;
    const std::string env = WineEnv();
    auto run = [&](const std::string &exe) {
        const Result r = RunCommand({WINE_EXE, exe}, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string text = r.out;
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    const std::string plain = run(FIXTURE_RELOC);
    ASSERT_NE(plain.find("payload 13 "), std::string::npos) << plain;

    for (const char *stub : {FIXTURE_RELOC, FIXTURE_PLAIN}) {
        const fs::path out = dir / "setup.exe";
        const Result r = RunCommand({STUBPACK_EXE, wizard, "-o", out.string(), "--stub", stub});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string packed = run(out.string());
        stubpack::ResourceNode root =
            stubpack::ReadResources(Read(out), stubpack::ParsePeHeaders(Read(out)));
        const std::vector<uint8_t> &p = stubpack::FindResource(root, 10, 1, 1033)->data;
        uint32_t h = 2166136261u;
        for (uint8_t b : p)
            h = (h ^ b) * 16777619u;
        char line[64];
        std::snprintf(line, sizeof line, "payload %zu %08x\n", p.size(), h);
        EXPECT_EQ(packed.substr(0, packed.find('\n') + 1), line);
        EXPECT_EQ(packed.substr(packed.find('\n')), plain.substr(plain.find('\n')));
    }
}

// The real stub decodes what stubpack writes, whatever the settings, and starts the wizard, which
// reports its own size into the file named on the setup's command line.
TEST(Loader, RealStubStartsTheWizard)
{
    if (!Have(WINE_EXE) || !Have(REAL_TEMPLATE) || !Have(FIXTURE_WIZARD))
        GTEST_SKIP() << "wine, the real stub template or the fixture wizard is missing";
    ScratchDir dir;
    const std::string env = WineEnv();
    const std::vector<std::vector<std::string>> settings = {{},
                                                            {"--lc", "0", "--lp", "2", "--pb", "2"},
                                                            {"--lc", "4", "--lp", "0", "--pb", "4"},
                                                            {"--lc", "0", "--lp", "4", "--pb", "0"},
                                                            {"--dict", "4K", "--mf", "hc4",
                                                             "--mode", "fast"}};
    const std::string expected =
        "wizard ran, " + std::to_string(fs::file_size(FIXTURE_WIZARD)) + " bytes";
    for (const auto &extra : settings) {
        std::string label;
        for (const std::string &a : extra)
            label += a + " ";
        SCOPED_TRACE(label);
        const fs::path setup = dir / "setup.exe";
        const fs::path marker = dir / "marker.txt";
        fs::remove(marker);
        std::vector<std::string> args = {STUBPACK_EXE,   FIXTURE_WIZARD, "-o",
                                         setup.string(), "--stub",       REAL_TEMPLATE};
        args.insert(args.end(), extra.begin(), extra.end());
        Result r = RunCommand(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = RunCommand({"timeout", "120", WINE_EXE, setup.string(), "Z:" + marker.string()}, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<uint8_t> got = Read(marker);
        EXPECT_EQ(std::string(got.begin(), got.end()), expected);
    }
}

// Real programs of several sizes come back byte for byte; and the same inputs give the same bytes.
TEST(RoundTrip, WinePrograms)
{
    const char *names[] = {"hostname.exe", "regedit.exe", "cmd.exe", "kernelbase.dll"};
    const std::string stub = FIXTURE_PLAIN;
    if (stub.empty() || !fs::exists(stub))
        GTEST_SKIP() << "the fixture template is not built";
    ScratchDir dir;
    int done = 0;
    for (const char *name : names) {
        const std::string wizard = WinePe(name);
        if (wizard.empty())
            continue;
        SCOPED_TRACE(name);
        const fs::path a = dir / "a.exe", b = dir / "b.exe", back = dir / "back.exe";
        Result r = RunCommand(
            {STUBPACK_EXE, wizard, "-o", a.string(), "--stub", stub, "--allow-any-payload"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = RunCommand({STUBPACK_EXE, "--extract", a.string(), "-o", back.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Read(back) == Read(wizard));
        if (done++ < 2) {
            r = RunCommand(
                {STUBPACK_EXE, wizard, "-o", b.string(), "--stub", stub, "--allow-any-payload"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(Read(a) == Read(b));
        }
    }
    if (done == 0)
        GTEST_SKIP() << "none of Wine's PE files is installed in " << WINE_PE_DIR;
}

} // namespace

namespace {

// Damaged templates, each a few bytes changed in the headers or the resource tree: refused with
// PeError or rewritten, never read out of bounds (run under the sanitizers to see the difference).
// A hand-built PE32 header with one section whose raw data is 0x200 bytes at 0x200: data that
// ends exactly at the raw size is in the file, a byte more is not, wherever it starts.
TEST(PeReader, DataEndingAtTheRawSizeIsInTheFile)
{
    std::vector<uint8_t> f(0x400, 0);
    auto put = [&f](size_t at, uint32_t v, int width) {
        for (int i = 0; i < width; ++i)
            f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    f[0] = 'M';
    f[1] = 'Z';
    put(0x3c, 0x40, 4);
    std::copy_n("PE\0\0", 4, f.begin() + 0x40);
    put(0x44, 0x14c, 2);  // i386
    put(0x46, 1, 2);      // one section
    put(0x54, 224, 2);    // optional header: 96 fixed bytes and 16 directories
    put(0x56, 0x0102, 2); // executable, 32-bit
    const size_t opt = 0x58;
    put(opt, 0x10b, 2);       // PE32
    put(opt + 32, 0x1000, 4); // section alignment
    put(opt + 36, 0x200, 4);  // file alignment
    put(opt + 56, 0x2000, 4); // size of image
    put(opt + 60, 0x200, 4);  // size of headers
    put(opt + 92, 16, 4);
    const size_t sec = opt + 224;
    std::copy_n(".data\0\0\0", 8, f.begin() + long(sec));
    put(sec + 8, 0x800, 4);   // virtual size, larger than the raw data
    put(sec + 12, 0x1000, 4); // virtual address
    put(sec + 16, 0x200, 4);  // raw size
    put(sec + 20, 0x200, 4);  // raw data's file offset
    const stubpack::PeHeaders h = stubpack::ParsePeHeaders(f);
    ASSERT_EQ(h.sections.size(), 1u);
    // clang-format off
    const struct {
        uint32_t rva, size;
        long offset; // -1: not in the file
    } cases[] = {
        {0x1000, 0x200, 0x200}, {0x1000, 0x201, -1}, {0x11ff, 1, 0x3ff}, {0x11ff, 2, -1},
        {0x1100, 0x100, 0x300}, {0x1100, 0x101, -1}, {0x1200, 0, 0x400}, {0x1200, 1, -1},
        {0x1000, 0, 0x200},     {0x0fff, 1, -1},     {0x1800, 1, -1},    {0x1000, 0xffffffffu, -1},
    };
    // clang-format on
    for (const auto &c : cases) {
        const std::optional<size_t> at = h.FileOffset(c.rva, c.size);
        EXPECT_EQ(at ? long(*at) : -1L, c.offset) << std::hex << c.rva << " + " << c.size;
    }
}

TEST(Robustness, DamagedTemplatesAreRefusedOrRewritten)
{
    if (!Have(FIXTURE_RELOC))
        GTEST_SKIP() << "the fixture template is not built";
    const std::vector<uint8_t> good = Read(FIXTURE_RELOC);
    const stubpack::PeHeaders h = stubpack::ParsePeHeaders(good);
    const auto rsrc = h.FileOffset(h.Directory(stubpack::kDirResource).address, 1);
    ASSERT_TRUE(rsrc);
    const std::vector<uint8_t> payload(100, 0x42);
    std::mt19937 gen(12345);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> t = good;
        const bool headers = round % 2 == 0;
        const size_t base = headers ? 0 : *rsrc;
        const size_t span = headers ? h.sizeOfHeaders : 0x200;
        for (int k = 0; k < 1 + int(gen() % 4); ++k)
            t[base + gen() % span] = uint8_t(gen());
        try {
            const std::vector<uint8_t> out = stubpack::ReplacePayload(t, payload);
            // Whatever was accepted must read back with the new payload in place.
            const stubpack::ResourceNode root =
                stubpack::ReadResources(out, stubpack::ParsePeHeaders(out));
            const stubpack::ResourceNode *slot = stubpack::FindResource(root, 10, 1, 1033);
            ASSERT_NE(slot, nullptr) << "round " << round;
            EXPECT_EQ(slot->data, payload) << "round " << round;
        } catch (const stubpack::PeError &) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

} // namespace
