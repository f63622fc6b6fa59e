// Files made to hurt stubpack, and the one payload a setup may hold: hostile resource trees read
// within a memory bound in proportion to the file (the shipped program, in a child under a limit
// on its address space, so a tree that makes the reader copy per entry fails where it would take
// gigabytes); every RT_RCDATA 1 other than the slot in language 1033 refused, in templates and in
// setups; and whatever a file holds, printed with its control characters escaped, on every road
// that prints a text taken from a file.
#include "dialog_template.h"
#include "pe_image.h"
#include "pe_rewrite.h"
#include "report.h"
#include "resource_tree.h"
#include "version_resource.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <functional>
#include <random>

#include "hostile_pe.h"
#include "test_util.h"

using namespace testutil;

namespace {

bool Built(const char *path)
{
    return *path && fs::exists(path);
}

// argv run with its address space, and the files it writes (its output among them), limited to
// `bytes`.
Result RunWithin(uint64_t bytes, const std::vector<std::string> &argv)
{
    // sh counts the address space in KiB, a file's size in blocks of 512 bytes.
    std::vector<std::string> limited = {"sh", "-c",
                                        "ulimit -v " + std::to_string(bytes >> 10) +
                                            " && ulimit -f " + std::to_string(bytes >> 9) +
                                            " && exec \"$0\" \"$@\""};
    limited.insert(limited.end(), argv.begin(), argv.end());
    return RunCommand(limited);
}

// What the release stubpack may take for a file of `size` bytes: its own few MiB and a small
// multiple of the file. Reading a tree per entry took 4 GiB for the shared data's 577 KiB.
uint64_t Bound(uint64_t size)
{
    return (uint64_t(64) << 20) + 16 * size;
}

// Each hostile tree, read by --inspect and taken as a template, within the bound: refused with
// the reason, or (where the tree is sound and only its shape is hostile) listed whole.
TEST(HostileTree, ReadWithinAMemoryBoundOrRefused)
{
    if (!Built(STUBPACK_RELEASE_EXE) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "the release stubpack or the fixture wizard is not built";
    // clang-format off
    const struct {
        const char *label;
        std::function<std::vector<uint8_t>()> make;
        int inspectExit;
        const char *said;                 // on stderr for a refusal, on stdout for a listing
        const char *asTemplate = nullptr; // what a sound tree is refused for as a template
    } cases[] = {
        {"64 Ki entries sharing one 64 KiB data entry", [] { return hostile::SharedData(); }, 3,
         "the resource tree's entries share their data or names so much that a copy for each "
         "would take more than 4 times the file's"},
        {"64 Ki entries sharing one name of 64 Ki units", [] { return hostile::SharedName(); }, 3,
         "share their data or names"},
        {"directories overlapping to read as 512 million entries",
         [] { return hostile::OverlappingDirectories(); }, 3, "overlap (damaged)"},
        {"a name of 64 Ki units above 64 Ki entries",
         [] { return hostile::LongNameAboveManyEntries(); }, 0,
         "\"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL...\" "
         "(65535 characters)",
         "no payload slot"},
        {"64 Ki entries in a file of 64 Ki sections", [] { return hostile::ManySections(); }, 0,
         "65535 sections", "section .pad follows the resource section"},
        {"a chain of 64 directories", [] { return hostile::Deep(); }, 3, "deeper than 8 levels"},
        {"a directory that is its own grandchild", [] { return hostile::Loop(); }, 3,
         "refers to the directory at 0x0 twice"},
        {"a root claiming 128 Ki entries in one page", [] { return hostile::HugeCount(); }, 3,
         "resource entries at 0x10 lies outside the resource section"},
    };
    // clang-format on
    ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path file = dir / "hostile.exe";
        const std::vector<uint8_t> bytes = c.make();
        Write(file, bytes);
        const uint64_t bound = Bound(bytes.size());
        Result r = RunWithin(bound, {STUBPACK_RELEASE_EXE, "--inspect", file.string()});
        EXPECT_EQ(r.exitCode, c.inspectExit) << r.err;
        EXPECT_NE((c.inspectExit ? r.err : r.out).find(c.said), std::string::npos) << r.err;
        // The listing is in proportion to the file too.
        EXPECT_LT(r.out.size(), 8 * bytes.size());
        // As a template it is read the same way before anything is packed.
        r = RunWithin(bound, {STUBPACK_RELEASE_EXE, FIXTURE_WIZARD, "-o",
                              (dir / "out.exe").string(), "--stub", file.string(), "-q"});
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find(c.asTemplate ? c.asTemplate : c.said), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.exe"));
    }
}

// A payload of `size` zero bytes, the raw LZMA1 stream with an end marker, as liblzma's fastest
// encoder writes it: 769 MiB come to 111 KiB.
std::vector<uint8_t> ZerosPayload(uint32_t size)
{
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 0);
    o.dict_size = 4096;
    o.mode = LZMA_MODE_FAST;
    o.nice_len = 273;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK)
        return {};
    std::vector<uint8_t> out = {uint8_t(3 + 45 * 2), 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        out[5 + size_t(i)] = uint8_t(size >> (8 * i));
    const std::vector<uint8_t> zeros(1 << 20, 0);
    std::vector<uint8_t> buf(1 << 16);
    uint64_t left = size;
    lzma_ret r = LZMA_OK;
    while (r == LZMA_OK) {
        if (s.avail_in == 0 && left != 0) {
            s.next_in = zeros.data();
            s.avail_in = size_t(std::min<uint64_t>(left, zeros.size()));
            left -= s.avail_in;
        }
        s.next_out = buf.data();
        s.avail_out = buf.size();
        r = lzma_code(&s, left == 0 && s.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        out.insert(out.end(), buf.data(), buf.data() + (buf.size() - s.avail_out));
    }
    lzma_end(&s);
    return r == LZMA_STREAM_END ? out : std::vector<uint8_t>();
}

// A setup of 160 KiB whose payload is a sound stream that declares, and decodes to, more than a
// stub can unpack: --inspect and --extract would take the declared size twice over (a 2 GiB one
// took 4.2 GB); they report it and decode nothing.
TEST(HostileTree, APayloadDeclaringMoreThanAStubUnpacksIsNotDecoded)
{
    if (!Built(STUBPACK_RELEASE_EXE) || !Built(FIXTURE_PLAIN))
        GTEST_SKIP() << "the release stubpack or the fixture template is not built";
    ScratchDir dir;
    const std::vector<uint8_t> payload = ZerosPayload((768u << 20) + 1);
    ASSERT_FALSE(payload.empty());
    Write(dir / "zeros.payload", payload);
    const std::string setup = (dir / "setup.exe").string();
    Result r = RunCommand({STUBPACK_EXE, "-q", "--resource", (dir / "zeros.payload").string(), "-o",
                           setup, "--stub", FIXTURE_PLAIN});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const uint64_t bound = Bound(fs::file_size(setup));
    r = RunWithin(bound, {STUBPACK_RELEASE_EXE, "--inspect", setup});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  declared size     805306369\n  stream length     "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(
                  "  check             not decoded: it declares more than the 805306368 bytes "
                  "(768.0 MiB) of wizard a stub can unpack\n"),
              std::string::npos)
        << r.out;
    r = RunWithin(bound,
                  {STUBPACK_RELEASE_EXE, "--extract", setup, "-o", (dir / "w.exe").string()});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find(setup + ": the payload declares 805306369 bytes (768.0 MiB), above the "
                                 "805306368 bytes (768.0 MiB) of wizard a stub can unpack"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "w.exe"));
}

// A PE32 image whose sections are given, with a resource tree in the first one (at RVA 0x1000,
// raw data at 0x400) leading to one data entry for `size` bytes at `rva`. The raw data of every
// section lies in 4 KiB of random bytes after the headers.
struct SectionSpec {
    uint32_t va, vsize, ptr, raw;
};
std::vector<uint8_t> PeWithData(const std::vector<SectionSpec> &more, uint32_t rva, uint32_t size,
                                std::mt19937 &gen)
{
    std::vector<uint8_t> f(0x400 + 0x1000);
    for (size_t i = 0x400; i < f.size(); ++i)
        f[i] = uint8_t(gen());
    auto put = [&f](size_t at, uint32_t v, int width) {
        for (int i = 0; i < width; ++i)
            f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    f[0] = 'M';
    f[1] = 'Z';
    put(0x3c, 0x40, 4);
    std::copy_n("PE\0\0", 4, f.begin() + 0x40);
    put(0x44, 0x14c, 2);
    put(0x46, uint32_t(1 + more.size()), 2);
    put(0x54, 224, 2);
    put(0x56, 0x0102, 2);
    const size_t opt = 0x58;
    put(opt, 0x10b, 2);
    put(opt + 32, 0x1000, 4);
    put(opt + 36, 0x200, 4);
    put(opt + 56, 0x8000, 4);
    put(opt + 60, 0x400, 4);
    put(opt + 92, 16, 4);
    put(opt + 96 + 16, 0x1000, 4);
    put(opt + 96 + 20, 0x100, 4);
    std::vector<SectionSpec> all = {{0x1000, 0x100, 0x400, 0x100}};
    all.insert(all.end(), more.begin(), more.end());
    for (size_t i = 0; i < all.size(); ++i) {
        const size_t s = opt + 224 + 40 * i;
        put(s + 8, all[i].vsize, 4);
        put(s + 12, all[i].va, 4);
        put(s + 16, all[i].raw, 4);
        put(s + 20, all[i].ptr, 4);
    }
    // root -> 10 -> 1 -> 1033 -> the record at 0x48
    const size_t t = 0x400;
    for (size_t d = 0; d < 3; ++d) {
        std::fill_n(f.begin() + long(t + 24 * d), 24, 0);
        put(t + 24 * d + 14, 1, 2);
        put(t + 24 * d + 16, d == 0 ? 10 : d == 1 ? 1 : 1033, 4);
        put(t + 24 * d + 20, d < 2 ? 0x80000000u | uint32_t(24 * (d + 1)) : 0x48, 4);
    }
    put(t + 0x48, rva, 4);
    put(t + 0x4c, size, 4);
    put(t + 0x50, 0, 4);
    put(t + 0x54, 0, 4);
    return f;
}

// The reader finds each data entry's bytes where PeHeaders::FileOffset says they are, for
// sections that overlap, nest, touch, are empty or lie in any order in the table: it looks them up
// in an index of its own, which must agree.
TEST(HostileTree, DataIsFoundInTheSectionTheTableOrderGives)
{
    std::mt19937 gen(20261219);
    int found = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<SectionSpec> more(gen() % 6);
        for (SectionSpec &s : more) {
            // Few distinct boundaries, so that starts and ends coincide often.
            s.va = 0x800 + 0x100 * uint32_t(gen() % 40);
            s.vsize = 0x100 * uint32_t(gen() % 9);
            s.raw = 0x80 * uint32_t(gen() % 9);
            s.ptr = 0x400 + 0x80 * uint32_t(gen() % 16);
        }
        // Mostly near a section's start, where the pieces of the index meet.
        const uint32_t near = more.empty() || gen() % 4 == 0 ? 0x1000
                                                             : more[gen() % more.size()].va;
        const uint32_t rva = near - 0x40 + 0x40 * uint32_t(gen() % 12);
        const uint32_t size = 0x40 * uint32_t(gen() % 12);
        const std::vector<uint8_t> f = PeWithData(more, rva, size, gen);
        const stubpack::PeHeaders h = stubpack::ParsePeHeaders(f);
        const std::optional<size_t> at = h.FileOffset(rva, size);
        SCOPED_TRACE("round " + std::to_string(round));
        try {
            const stubpack::ResourceNode root = stubpack::ReadResources(f, h);
            const stubpack::ResourceNode *leaf = stubpack::FindResource(root, 10, 1, 1033);
            ASSERT_TRUE(at) << std::hex << rva << " + " << size;
            ASSERT_NE(leaf, nullptr);
            EXPECT_EQ(leaf->data,
                      std::vector<uint8_t>(f.begin() + long(*at), f.begin() + long(*at + size)));
            ++found;
        } catch (const stubpack::PeError &e) {
            EXPECT_FALSE(at) << std::hex << rva << " + " << size << ": " << e.what();
            ++refused;
        }
    }
    EXPECT_GT(found, 500);
    EXPECT_GT(refused, 500);
}

// Only the slot's own entry, RT_RCDATA 1 in language 1033, may be filed as RT_RCDATA 1: each
// other one is named, whichever way it got there; other names and types are not payloads.
TEST(Payloads, EveryOtherRtRcData1IsNamed)
{
    using stubpack::ResourceName;
    using stubpack::ResourceNode;
    auto base = [] {
        ResourceNode root;
        stubpack::PutResource(root, 10, 1, 1033, {1});
        stubpack::PutResource(root, 10, 2, 0, {2});
        stubpack::PutResource(root, 5, 1, 0, {3});
        return root;
    };
    auto node = [](const ResourceName &name, std::vector<uint8_t> data) {
        ResourceNode n;
        n.name = name;
        n.isData = true;
        n.data = std::move(data);
        return n;
    };
    auto dir = [](const ResourceName &name, std::vector<ResourceNode> children) {
        ResourceNode n;
        n.name = name;
        n.children = std::move(children);
        return n;
    };
    // clang-format off
    const struct {
        const char *label;
        std::function<void(ResourceNode &)> change;
        std::vector<std::string> named;
    } cases[] = {
        {"the slot alone", [](ResourceNode &) {}, {}},
        {"the neutral language",
         [](ResourceNode &r) { stubpack::PutResource(r, 10, 1, 0, {9}); },
         {"language 0"}},
        {"two more languages, in file order",
         [](ResourceNode &r) {
             stubpack::PutResource(r, 10, 1, 1031, {9});
             stubpack::PutResource(r, 10, 1, 0x0407, {9}); // the same as 1031: no second entry
             stubpack::PutResource(r, 10, 1, 2052, {9});
         },
         {"language 1031", "language 2052"}},
        {"a named language",
         [&node](ResourceNode &r) {
             r.children[1].children[0].children.push_back(node(ResourceName::Named(u"de"), {9}));
         },
         {"language \"de\""}},
        {"the slot's language a second time",
         [&node](ResourceNode &r) {
             r.children[1].children[0].children.push_back(node(ResourceName::Id(1033), {9}));
         },
         {"language 1033"}},
        {"a second entry of name 1",
         [&dir, &node](ResourceNode &r) {
             r.children[1].children.push_back(
                 dir(ResourceName::Id(1), {node(ResourceName::Id(0), {9})}));
         },
         {"language 0"}},
        {"a second entry of type 10",
         [&dir, &node](ResourceNode &r) {
             r.children.push_back(
                 dir(ResourceName::Id(10),
                     {dir(ResourceName::Id(1), {node(ResourceName::Id(1033), {9})})}));
         },
         {"language 1033"}},
        {"a level deeper",
         [&dir, &node](ResourceNode &r) {
             r.children[1].children[0].children.push_back(
                 dir(ResourceName::Id(7), {node(ResourceName::Id(3), {9})}));
         },
         {"10/1/7/3"}},
        {"name 1 as data, a level up",
         [&node](ResourceNode &r) {
             r.children[1].children.push_back(node(ResourceName::Id(1), {9}));
         },
         {"10/1"}},
        {"other names and types in any language",
         [](ResourceNode &r) {
             stubpack::PutResource(r, 10, 3, 1031, {9});
             stubpack::PutResource(r, 11, 1, 0, {9});
             r.children[1].children.push_back(ResourceNode{});
             r.children[1].children.back().name = ResourceName::Named(u"1");
         },
         {}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ResourceNode root = base();
        c.change(root);
        std::vector<std::string> named;
        for (const stubpack::ResourceLeaf &leaf : stubpack::OtherPayloads(root))
            named.push_back(stubpack::PayloadEntryName(leaf));
        EXPECT_EQ(named, c.named);
        if (c.named.empty()) {
            EXPECT_NO_THROW(stubpack::RefuseOtherPayloads(root));
            continue;
        }
        try {
            stubpack::RefuseOtherPayloads(root);
            ADD_FAILURE() << "not refused";
        } catch (const stubpack::PeError &e) {
            for (const std::string &n : c.named)
                EXPECT_NE(std::string(e.what()).find(n + " ("), std::string::npos) << e.what();
        }
    }
}

// A template with RT_RCDATA 1 in German too, and a setup with another program's payload in the
// neutral language (which a stub that takes the user's language first runs under en_US and
// de_DE): refused wherever stubpack reads a payload or packs into a template, naming the entry,
// with nothing written; --inspect lists it and exits as refused.
TEST(Payloads, TemplatesAndSetupsWithAnotherAreRefused)
{
    if (!Built(FIXTURE_FOREIGN_SLOT) || !Built(FIXTURE_SECOND_PAYLOAD) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "the fixtures are not built";
    ScratchDir dir;
    const std::string out = (dir / "out.exe").string();
    const std::string payload = (dir / "p.payload").string();
    ASSERT_EQ(
        RunCommand({STUBPACK_EXE, "-q", "--encode-only", FIXTURE_WIZARD, "-o", payload}).exitCode,
        0);
    const std::string german = "RT_RCDATA 1 entry beside the payload slot (language 1033): "
                               "language 1031 (16 bytes)";
    const std::string neutral = "RT_RCDATA 1 entry beside the payload slot (language 1033): "
                                "language 0 (";
    // clang-format off
    const struct {
        std::vector<std::string> argv;
        std::string said;
    } cases[] = {
        {{FIXTURE_WIZARD, "-o", out, "--stub", FIXTURE_FOREIGN_SLOT},
         std::string("the stub template ") + FIXTURE_FOREIGN_SLOT + " can't be used: another " +
             german},
        {{"--resource", payload, "-o", out, "--stub", FIXTURE_FOREIGN_SLOT}, german},
        {{FIXTURE_WIZARD, "-o", out, "--stub", FIXTURE_FOREIGN_SLOT, "--version-info",
          "ProductName=A"},
         german},
        {{"--extract", FIXTURE_SECOND_PAYLOAD, "-o", out},
         std::string(FIXTURE_SECOND_PAYLOAD) + ": another " + neutral},
        {{"--inspect", FIXTURE_SECOND_PAYLOAD}, neutral},
        {{"--inspect", FIXTURE_FOREIGN_SLOT}, german},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<std::string> argv = {STUBPACK_EXE};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        SCOPED_TRACE(argv[1] + " " + argv[2]);
        const Result r = RunCommand(argv);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("a stub that looks its payload up by the user's language could run it "
                             "instead of the payload that was packed and checked"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(out));
    }
    const Result r = RunCommand({STUBPACK_EXE, "--inspect", FIXTURE_SECOND_PAYLOAD});
    EXPECT_NE(r.out.find("  check             decodes as the stub decodes it\n"
                         "  other payload     language 0: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(", REFUSED: the stub could run it instead\n"), std::string::npos) << r.out;
}

// The escapes themselves: C0 and DEL as \xHH; C1, the bidirectional controls and the separators
// as \uHHHH; everything else, letters in any script and bytes that are no UTF-8 included, kept.
TEST(Printable, EscapesControlCharactersAndNothingElse)
{
    // clang-format off
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text, 1.2.3 (x86) C:\\Setup\\a b.exe",
         "plain text, 1.2.3 (x86) C:\\Setup\\a b.exe"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("nul\0tab\tlf\ncr\rbel\adel\x7f", 22),
         "nul\\x00tab\\x09lf\\x0acr\\x0dbel\\x07del\\x7f"},
        {"\x01\x1f \x20~", "\\x01\\x1f  ~"},
        {"csi \xc2\x9b"
         "2J nel \xc2\x85 c1 \xc2\x80\xc2\x9f",
         "csi \\u009b2J nel \\u0085 c1 \\u0080\\u009f"},
        {"\xc2\xa0 \xc2\x7f",
         "\xc2\xa0 \xc2\\x7f"}, // NBSP kept; a broken sequence's bytes as they are
        {"rlo \xe2\x80\xae lri \xe2\x81\xa6 pdi \xe2\x81\xa9 lre \xe2\x80\xaa",
         "rlo \\u202e lri \\u2066 pdi \\u2069 lre \\u202a"},
        {"lrm \xe2\x80\x8e rlm \xe2\x80\x8f alm \xd8\x9c ls \xe2\x80\xa8 ps \xe2\x80\xa9",
         "lrm \\u200e rlm \\u200f alm \\u061c ls \\u2028 ps \\u2029"},
        {"zwj \xe2\x80\x8d \xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa",
         "zwj \xe2\x80\x8d \xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa"},
        {"Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"latin-1 J\xfcrgen \x9b cut \xe2\x80", "latin-1 J\xfcrgen \x9b cut \xe2\x80"},
        {"\xe2\x80\xae", "\\u202e"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(stubpack::Printable(c.in), c.out) << c.in;
}

// No raw control character in what stubpack prints: stdout and stderr hold none but the line
// feeds that end their lines.
void ExpectNoRawControl(const Result &r)
{
    for (const std::string *text : {&r.out, &r.err}) {
        for (size_t i = 0; i < text->size(); ++i) {
            const unsigned char b = static_cast<unsigned char>((*text)[i]);
            const bool c1 = b == 0xc2 && i + 1 < text->size() &&
                            static_cast<unsigned char>((*text)[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>((*text)[i + 1]) <= 0x9f;
            const bool bidi = text->compare(i, 3, "\xe2\x80\xae") == 0;
            EXPECT_FALSE((b < 0x20 && b != '\n') || b == 0x7f || c1 || bidi)
                << "a raw control character at " << i << " in:\n"
                << *text;
        }
    }
}

// A copy of `templ` (the fixture template) with its resource tree changed by `change`.
std::vector<uint8_t> WithResources(const std::vector<uint8_t> &templ,
                                   const std::function<void(stubpack::ResourceNode &)> &change)
{
    stubpack::ResourceNode root = stubpack::ReadResources(templ, stubpack::ParsePeHeaders(templ));
    change(root);
    const stubpack::ResourceNode *slot = stubpack::FindResource(root, 10, 1, 1033);
    return stubpack::ReplaceResources(templ, root, slot->data);
}

// A string-table block whose string 1 (the caption) is `caption` and string 2 (the corrupt
// package's text) `corrupt`.
std::vector<uint8_t> StringBlock(const std::u16string &caption, const std::u16string &corrupt)
{
    std::vector<uint8_t> b;
    for (int i = 0; i < 16; ++i) {
        const std::u16string s = i == 1 ? caption : i == 2 ? corrupt : u"";
        b.push_back(uint8_t(s.size()));
        b.push_back(uint8_t(s.size() >> 8));
        for (char16_t c : s) {
            b.push_back(uint8_t(c));
            b.push_back(uint8_t(c >> 8));
        }
    }
    return b;
}

std::vector<uint8_t> Bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Every road by which a text from a file (or from the command line) reaches the terminal, each
// with an escape sequence or another control character in that text: printed escaped, and the
// rest of the output as it always was.
TEST(Printable, NoRoadPrintsARawControlCharacter)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_RELOC) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "the fixtures are not built";
    ScratchDir dir;
    const std::vector<uint8_t> templ = Read(FIXTURE_PLAIN);
    const std::string setup = (dir / "setup.exe").string();
    const std::string out = (dir / "out.exe").string();
    auto file = [&dir](const std::string &name, const std::vector<uint8_t> &bytes) {
        Write(dir / name, bytes);
        return (dir / name).string();
    };
    auto manifest = [](const std::string &level, const std::string &dpi) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
               "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">"
               "<security><requestedPrivileges>"
               "<requestedExecutionLevel level=\"" +
               level +
               "\"/></requestedPrivileges></security>"
               "</trustInfo><application xmlns=\"urn:schemas-microsoft-com:asm.v3\">"
               "<windowsSettings>"
               "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">" +
               dpi + "</dpiAware></windowsSettings></application></assembly>\n";
    };
    // The progress window's title, as Wine's dialog would show it.
    auto dialogTitled = [&templ](const std::u16string &title) {
        stubpack::ResourceNode root =
            stubpack::ReadResources(templ, stubpack::ParsePeHeaders(templ));
        stubpack::DialogTemplate d =
            stubpack::ParseDialog(stubpack::FindResource(root, 5, 1, 1033)->data);
        d.title = title;
        return stubpack::BuildDialog(d);
    };
    // The fixture template's .reloc renamed: the section after the resources that is refused.
    std::vector<uint8_t> renamed = Read(FIXTURE_RELOC);
    for (size_t at = 0; at + 8 <= 0x400; ++at)
        if (std::equal(renamed.begin() + long(at), renamed.begin() + long(at + 7), ".reloc"))
            std::copy_n("\x1b[2J\x9b\x01", 7, renamed.begin() + long(at));

    // The fixture wizard packed with the plain template and `more`.
    const auto packed = [&](std::vector<std::string> more) {
        std::vector<std::string> argv = {FIXTURE_WIZARD, "-o", out, "--stub", FIXTURE_PLAIN};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    };
    // clang-format off
    const struct {
        const char *road;
        std::function<std::vector<std::string>()> argv;
        int exitCode;
        std::string shown;
    } cases[] = {
        {"--inspect: the texts of the string table (a line feed and a backslash as a texts file "
         "writes them)",
         [&] {
             Write(setup, WithResources(templ, [](stubpack::ResourceNode &r) {
                       stubpack::PutResource(r, 6, 1, 1033,
                                             StringBlock(u"Acme\x1b[2J\x1b]0;owned\a",
                                                         u"Line\nC:\\x1b\r"));
                   }));
             return std::vector<std::string>{"--inspect", setup};
         },
         0, "caption=Acme\\x1b[2J\\x1b]0;owned\\x07\n  corrupt=Line\\nC:\\\\x1b\\x0d\n"},
        {"--inspect: the progress window's title, in German",
         [&] {
             Write(setup, WithResources(templ, [&](stubpack::ResourceNode &r) {
                       stubpack::PutResource(r, 5, 1, 1031,
                                             dialogTitled(u"Bitte\x1b[8m\x202e warten"));
                   }));
             return std::vector<std::string>{"--inspect", setup};
         },
         0, "progress-title=Bitte\\x1b[8m\\u202e warten\n"},
        {"--inspect: a version string's key and value",
         [&] {
             stubpack::VersionInfo v;
             v.strings = {{"Company\x1bName", "Acme\x1b[1A\x1b[2K\xc2\x9b"},
                          {"ProductName", "A\tB\nC"}};
             Write(setup, WithResources(templ, [&](stubpack::ResourceNode &r) {
                       stubpack::PutResource(r, 16, 1, 1033, stubpack::BuildVersionResource(v));
                   }));
             return std::vector<std::string>{"--inspect", setup};
         },
         0,
         "  Company\\x1bName       Acme\\x1b[1A\\x1b[2K\\u009b\n"
         "  ProductName        A\\x09B\\x0aC\n"},
        {"--inspect: the manifest's level and DPI awareness",
         [&] {
             Write(setup, WithResources(templ, [&](stubpack::ResourceNode &r) {
                       stubpack::PutResource(
                           r, 24, 1, 1033,
                           Bytes(manifest("&#x9b;31mx&#10;y", "true&#x202e;&#13;&#10;z")));
                   }));
             return std::vector<std::string>{"--inspect", setup};
         },
         0, "execution level \\u009b31mx\\x0ay, DPI aware true\\u202e\\x0d\\x0az\n"},
        {"--inspect: resource names and types",
         [&] {
             Write(setup, WithResources(templ, [](stubpack::ResourceNode &r) {
                       stubpack::ResourceNode type;
                       type.name = stubpack::ResourceName::Named(u"T\x1b[5m");
                       stubpack::ResourceNode name;
                       name.name = stubpack::ResourceName::Named(u"N\x9b\x202e");
                       stubpack::ResourceNode lang;
                       lang.name = stubpack::ResourceName::Id(1033);
                       lang.isData = true;
                       name.children = {lang};
                       type.children = {name};
                       r.children.insert(r.children.begin(), type);
                   }));
             return std::vector<std::string>{"--inspect", setup};
         },
         0, "\"T\\u001b[5m\"         \"N\\u009b\\u202e\""},
        {"--inspect: the setup's own path",
         [&] {
             const std::string odd = (dir / "set\x1b[2Jup.exe").string();
             Write(odd, templ);
             return std::vector<std::string>{"--inspect", odd};
         },
         0, "set\\x1b[2Jup.exe: "},
        {"error: a section's name",
         [&] {
             return std::vector<std::string>{FIXTURE_WIZARD, "-o", out, "--stub",
                                             file("renamed.exe", renamed)};
         },
         3, "section \\x1b[2J\\x9b\\x01 follows the resource section .rsrc"},
        {"error: a texts file's unknown key",
         [&] {
             return packed({"--texts", file("a.texts", Bytes("cap\x1b[31mtion=x\n"))});
         },
         4, "a.texts:1: unknown key 'cap\\x1b[31mtion'"},
        {"error: a texts file's language",
         [&] {
             return packed(
                 {"--texts", file("b.texts", Bytes("language=de\x1b\xc2\x9b\ncaption=x\n"))});
         },
         4, "language 'de\\x1b\\u009b' is neither"},
        {"error: a texts file's value",
         [&] {
             return packed({"--texts", file("c.texts", Bytes("caption=%\xe2\x80\xae\n"))});
         },
         4, "c.texts:1: caption: '%\\u202e' is an insert"},
        {"error: a manifest file's level",
         [&] {
             return packed({"--manifest",
                            file("m.manifest", Bytes(manifest("as&#x85;Invoker&#9;", "true")))});
         },
         4, "asks for the execution level 'as\\u0085Invoker\\x09'"},
        {"warning: a version given on the command line",
         [&] {
             return packed({"--version-info", "FileVersion=3.0\x1b[8m beta"});
         },
         0, "3.0\\x1b[8m beta"},
        {"error: a path on the command line",
         [&] {
             return std::vector<std::string>{(dir / "no\x1b[2Jwizard.exe").string(), "-o", out};
         },
         4, "no\\x1b[2Jwizard.exe"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.road);
        std::vector<std::string> argv = {STUBPACK_EXE};
        for (const std::string &a : c.argv())
            argv.push_back(a);
        const Result r = RunCommand(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
        ExpectNoRawControl(r);
        std::error_code ec;
        fs::remove(out, ec);
    }
}

} // namespace
