// The command line: what it refuses and how, --inspect, and payloads made by other encoders.
#include <gtest/gtest.h>

#include <set>

#include "payload_format.h"
#include "test_util.h"

using namespace testutil;

namespace {

std::set<std::string> Listing(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

bool Built(const char *path)
{
    return *path && fs::exists(path);
}

std::vector<uint8_t> Patched(std::vector<uint8_t> v, size_t at, const std::string &bytes)
{
    std::copy(bytes.begin(), bytes.end(), v.begin() + long(at));
    return v;
}

size_t SectionHeader(const std::vector<uint8_t> &f, const std::string &name)
{
    const size_t pe = f[0x3c] | f[0x3d] << 8;
    const size_t table = pe + 24 + (f[pe + 20] | f[pe + 21] << 8);
    for (size_t i = 0; i < size_t(f[pe + 6] | f[pe + 7] << 8); ++i)
        if (std::string(reinterpret_cast<const char *>(&f[table + 40 * i])).substr(0, 8) == name)
            return table + 40 * i;
    return 0;
}

// Every refusal: the exit status, the reason on stderr, and no output file (nor a temporary one)
// left behind.
TEST(Cli, RefusesBadInputClearly)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_RELOC) || !Built(FIXTURE_NOSLOT))
        GTEST_SKIP() << "the fixture templates are not built";
    ScratchDir in;
    ScratchDir out;
    const std::string plain = FIXTURE_PLAIN;
    const std::vector<uint8_t> fixture = Read(FIXTURE_RELOC);
    const std::string wizard = (in / "wizard.exe").string();
    fs::copy_file(FIXTURE_PLAIN, wizard); // a real Windows program

    Write(in / "text.txt", std::string("just some text, not a program\n"));
    Write(in / "empty.exe", std::string());
    Write(in / "truncated.exe", std::vector<uint8_t>(fixture.begin(), fixture.begin() + 300));
    Write(in / "mz-only.exe", Patched(std::vector<uint8_t>(512, 0), 0, "MZ"));
    std::vector<uint8_t> badLfanew = Patched(std::vector<uint8_t>(512, 0), 0, "MZ");
    badLfanew[0x3c] = 0xf0;
    badLfanew[0x3d] = 0xff;
    Write(in / "bad-lfanew.exe", badLfanew);
    std::vector<uint8_t> dll = fixture;
    dll[(dll[0x3c] | dll[0x3d] << 8) + 4 + 19] |= 0x20; // IMAGE_FILE_DLL
    Write(in / "library.dll", dll);
    Write(in / "extra-section.exe",
          Patched(fixture, SectionHeader(fixture, ".reloc"), ".extra\0\0"));
    std::vector<uint8_t> overlay = fixture;
    overlay.insert(overlay.end(), 100, 0x5a);
    Write(in / "overlay.exe", overlay);
    fs::create_directory(in / "folder");
    {
        std::ofstream huge(in / "huge.exe", std::ios::binary);
        huge << "MZ";
    }
    fs::resize_file(in / "huge.exe", (uint64_t(768) << 20) + 1); // sparse
    std::vector<uint8_t> truncatedPayload = {0x5d, 0, 0, 1, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    Write(in / "truncated.payload", truncatedPayload);
    const std::string damagedSetup = (in / "damaged-setup.exe").string();
    ASSERT_EQ(RunCommand({STUBPACK_EXE, "--resource", (in / "truncated.payload").string(), "-o",
                          damagedSetup, "--stub", plain})
                  .exitCode,
              0);

    const std::string o = (out / "setup.exe").string();
    // clang-format off
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
        std::string env = "";
    } cases[] = {
        {"no arguments", {}, 2, "nothing to do: give a wizard (stubpack WIZARD.exe -o SETUP.exe)"},
        {"the setup given without -o", {wizard, o, "--stub", plain}, 2,
         "more than one wizard given (" + wizard + " and " + o + "): stubpack packs one wizard and "
         "writes the setup named by -o; to write the setup " + o + ": stubpack " + wizard + " -o " + o},
        {"a flag given a value", {wizard, "-o", o, "--stub", plain, "--quiet=yes"}, 2,
         "--quiet takes no value, not 'yes'"},
        {"a value missing at the end", {wizard, "--stub", plain, "-o"}, 2,
         "-o needs a value: -o VALUE or --output=VALUE"},
        {"an empty value", {wizard, "--output=", "--stub", plain}, 2, "--output needs a value, not an empty one"},
        {"an option given twice", {wizard, "-o", o, "--output", o, "--stub", plain}, 2, "--output is given twice"},
        {"pb without lc and lp", {wizard, "-o", o, "--stub", plain, "--pb=2"}, 2, "go together"},
        {"setup options with a ready payload", {"--resource", wizard, "-o", o, "--stub", plain, "--pass-exit-code"}, 2,
         "the setup options (--pass-exit-code) go into the payload that stubpack encodes: give a wizard"},
        {"the output over the wizard", {wizard, "-o", wizard, "--stub", plain}, 2,
         "the output " + wizard + " is the wizard itself: writing it would replace the wizard; give another -o"},
        {"the output over the template", {wizard, "-o", (in / "template.exe").string(), "--stub",
                                          (in / "template.exe").string()}, 2,
         "is the stub template itself: writing it would replace the stub template"},
        {"the output over the extracted setup", {"--extract", damagedSetup, "-o", damagedSetup}, 2,
         "is the setup itself"},
        {"unknown option", {wizard, "-o", o, "--fast"}, 2, "unknown option --fast"},
        {"no output", {wizard, "--stub", plain}, 2, "no output: give -o"},
        {"two modes", {wizard, "--inspect", plain, "-o", o}, 2, "give only one of"},
        {"--inspect with -o", {"--inspect", plain, "-o", o}, 2, "--inspect writes no file; drop -o"},
        {"--stub where no template is used", {"--inspect", plain, "--stub", plain}, 2,
         "--stub only goes with a wizard or --resource"},
        {"lc without lp and pb", {wizard, "-o", o, "--stub", plain, "--lc", "3"}, 2, "go together"},
        {"lc + lp above 4", {wizard, "-o", o, "--stub", plain, "--lc", "4", "--lp", "1", "--pb", "2"}, 2,
         "lc + lp must be at most 4"},
        {"lc above 4", {wizard, "-o", o, "--stub", plain, "--lc", "5", "--lp", "0", "--pb", "0"}, 2,
         "--lc takes a number from 0 to 4"},
        {"full search with a fixed setting",
         {wizard, "-o", o, "--stub", plain, "--full-search", "--lc", "3", "--lp", "0", "--pb", "2"}, 2,
         "--full-search chooses lc, lp and pb itself"},
        {"tiny dictionary", {wizard, "-o", o, "--stub", plain, "--dict", "1K"}, 2, "--dict takes a number"},
        {"template missing", {wizard, "-o", o, "--stub", (in / "nope.exe").string()}, 3,
         "cannot read the stub template"},
        {"template from the environment", {wizard, "-o", o}, 3,
         "cannot read the stub template " + (in / "env.exe").string() +
             ": No such file or directory (named by STUBPACK_TEMPLATE; point it at a stub "
             "template, or unset it to use the one that comes with stubpack)",
         "STUBPACK_TEMPLATE=" + Quote((in / "env.exe").string())},
        {"template not a PE", {wizard, "-o", o, "--stub", (in / "text.txt").string()}, 3,
         "no \"MZ\" signature: not a Windows executable"},
        {"template cut short", {wizard, "-o", o, "--stub", (in / "truncated.exe").string()}, 3,
         "the optional header is missing or cut off"},
        {"template without a payload slot", {wizard, "-o", o, "--stub", FIXTURE_NOSLOT}, 3,
         "no payload slot (RT_RCDATA 1, language 1033)"},
        {"template with a section after .rsrc", {wizard, "-o", o, "--stub", (in / "extra-section.exe").string()},
         3, "section .extra follows the resource section"},
        {"template with an overlay", {wizard, "-o", o, "--stub", (in / "overlay.exe").string()}, 3,
         "100 bytes follow the last section (overlay)"},
        {"wizard missing", {(in / "nope.exe").string(), "-o", o, "--stub", plain}, 4, "cannot read the wizard"},
        {"wizard is a folder", {(in / "folder").string(), "-o", o, "--stub", plain}, 4, "not a regular file"},
        {"wizard empty", {(in / "empty.exe").string(), "-o", o, "--stub", plain}, 4, "is empty"},
        {"wizard is text", {(in / "text.txt").string(), "-o", o, "--stub", plain}, 4,
         "is not a Windows program: no \"MZ\" signature"},
        {"wizard has MZ only", {(in / "mz-only.exe").string(), "-o", o, "--stub", plain}, 4,
         "no \"PE\\0\\0\" header at the offset the DOS header gives (0x0)"},
        {"wizard's PE offset past the end", {(in / "bad-lfanew.exe").string(), "-o", o, "--stub", plain}, 4,
         "no \"PE\\0\\0\" header at the offset the DOS header gives (0xfff0)"},
        {"wizard is a DLL", {(in / "library.dll").string(), "-o", o, "--stub", plain}, 4, "it is a DLL"},
        {"wizard above 768 MiB", {(in / "huge.exe").string(), "-o", o, "--stub", plain}, 4,
         "above the limit of 805306368 bytes (768.0 MiB): the stub holds the decoded wizard in one block "
         "of a 32-bit process's 2 GiB address space"},
        {"payload resource missing", {"--resource", (in / "nope").string(), "-o", o, "--stub", plain}, 4,
         "cannot read the payload resource"},
        {"output folder missing", {wizard, "-o", (out / "no" / "setup.exe").string(), "--stub", plain}, 5,
         "cannot write"},
        {"output is a folder", {wizard, "-o", out.path().string(), "--stub", plain}, 5, "it is a directory"},
        {"extract from a non-PE", {"--extract", (in / "text.txt").string(), "-o", o}, 3, "not a Windows executable"},
        {"extract from a template without a slot", {"--extract", FIXTURE_NOSLOT, "-o", o}, 3, "has no payload"},
        {"extract the placeholder", {"--extract", plain, "-o", o}, 4,
         plain + " has no wizard packed yet: it is a bare stub template (make a setup with "
         "stubpack WIZARD.exe -o SETUP.exe --stub " + plain + ")"},
        {"extract a truncated stream", {"--extract", damagedSetup, "-o", o}, 4,
         "the payload is corrupt: the stream ends after"},
        {"inspect a non-PE", {"--inspect", (in / "text.txt").string()}, 3, "not a Windows executable"},
    };
    // clang-format on
    fs::copy_file(FIXTURE_PLAIN, in / "template.exe");
    const std::set<std::string> before = Listing(out.path());
    const std::set<std::string> inputs = Listing(in.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {STUBPACK_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Result r = RunCommand(argv, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err.rfind("stubpack: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Listing(out.path()), before);
        EXPECT_EQ(Listing(in.path()), inputs);
    }
    EXPECT_TRUE(Read(wizard) == Read(FIXTURE_PLAIN)) << "a refused write changed its input";
    EXPECT_TRUE(Read(in / "template.exe") == Read(FIXTURE_PLAIN));

    // What --allow-any-payload lets through, and what it still doesn't.
    Result r = RunCommand({STUBPACK_EXE, (in / "text.txt").string(), "-o", o, "--stub", plain,
                           "--allow-any-payload"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = RunCommand({STUBPACK_EXE, "--extract", o, "-o", (out / "back.txt").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Read(out / "back.txt"), Read(in / "text.txt"));
    r = RunCommand({STUBPACK_EXE, (in / "empty.exe").string(), "-o", o, "--stub", plain,
                    "--allow-any-payload"});
    EXPECT_EQ(r.exitCode, 4);
}

// A write that fails part-way (here at the file-size limit, whose signal is ignored, so the write
// returns EFBIG) leaves neither the new file nor its temporary name, and an old output as it was.
TEST(Cli, AWriteThatFailsPartWayLeavesNothing)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "the fixtures are not built";
    ScratchDir dir;
    const std::string o = (dir / "setup.exe").string();
    const std::string limit = "trap '' XFSZ; ulimit -f 16;"; // 8 KiB in sh's 512-byte blocks
    Result r = RunCommand({STUBPACK_EXE, FIXTURE_WIZARD, "-o", o, "--stub", FIXTURE_PLAIN}, limit);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("stubpack: cannot write " + o + ": File too large"), std::string::npos)
        << r.err;
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{});

    Write(dir / "setup.exe", std::string("the old setup"));
    r = RunCommand({STUBPACK_EXE, FIXTURE_WIZARD, "-o", o, "--stub", FIXTURE_PLAIN}, limit);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"setup.exe"});
    EXPECT_EQ(Read(o), std::vector<uint8_t>(
                           {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 's', 'e', 't', 'u', 'p'}));
    r = RunCommand({STUBPACK_EXE, FIXTURE_WIZARD, "-o", o, "--stub", FIXTURE_PLAIN, "-q"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Where the template comes from when --stub is not given: $STUBPACK_TEMPLATE, else stub.exe beside
// the tool, else ../share/stubpack/stub.exe from its folder (an install's layout), else the path
// built in. Each must give what --stub with the same file gives.
TEST(Cli, FindsTheTemplate)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_RELOC) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "the fixtures are not built";
    ScratchDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "share" / "stubpack");
    fs::copy_file(STUBPACK_EXE, dir / "bin" / "stubpack");
    fs::copy_file(FIXTURE_PLAIN, dir / "bin" / "stub.exe");
    fs::copy_file(FIXTURE_RELOC, dir / "share" / "stubpack" / "stub.exe");
    const std::string tool = (dir / "bin" / "stubpack").string();
    auto pack = [&](const std::string &out, std::vector<std::string> extra,
                    const std::string &env) {
        std::vector<std::string> args = {tool, FIXTURE_WIZARD, "-o", (dir / out).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = RunCommand(args, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Read(dir / out);
    };
    const std::string unset = "env -u STUBPACK_TEMPLATE";
    const auto plain = pack("plain.exe", {"--stub", FIXTURE_PLAIN}, unset);
    const auto reloc = pack("reloc.exe", {"--stub", FIXTURE_RELOC}, unset);
    ASSERT_FALSE(plain == reloc);
    EXPECT_TRUE(pack("beside.exe", {}, unset) == plain);
    EXPECT_TRUE(pack("env.exe", {}, "STUBPACK_TEMPLATE=" + Quote(FIXTURE_RELOC)) == reloc);
    EXPECT_TRUE(pack("given.exe", {"--stub", FIXTURE_PLAIN},
                     "STUBPACK_TEMPLATE=" + Quote(FIXTURE_RELOC)) == plain);
    fs::remove(dir / "bin" / "stub.exe");
    EXPECT_TRUE(pack("installed.exe", {}, unset) == reloc);
    fs::remove(dir / "share" / "stubpack" / "stub.exe");
    if (Built(BUILT_IN_TEMPLATE))
        EXPECT_TRUE(pack("built-in.exe", {}, unset) ==
                    pack("named.exe", {"--stub", BUILT_IN_TEMPLATE}, unset));
}

// Every option that takes a value takes it after "=" as well, with the same result.
TEST(Cli, ValuesAfterAnEqualsSignMeanTheSame)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "the fixtures are not built";
    ScratchDir dir;
    const std::string spaced = (dir / "spaced.exe").string(),
                      joined = (dir / "joined.exe").string();
    Result r = RunCommand(
        {STUBPACK_EXE, FIXTURE_WIZARD, "-o",   spaced, "--stub",  FIXTURE_PLAIN, "--lc",
         "0",          "--lp",         "2",    "--pb", "2",       "--dict",      "64K",
         "--nice",     "64",           "--mf", "bt3",  "--depth", "0",           "--mode",
         "fast",       "--threads",    "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunCommand({STUBPACK_EXE, FIXTURE_WIZARD, "--output=" + joined, "--stub=" FIXTURE_PLAIN,
                    "--lc=0", "--lp=2", "--pb=2", "--dict=64K", "--nice=64", "--mf=bt3",
                    "--depth=0", "--mode=fast", "--threads=1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Read(spaced) == Read(joined));
    r = RunCommand(
        {STUBPACK_EXE, "--extract=" + joined, "--output=" + (dir / "back.exe").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Read(dir / "back.exe") == Read(FIXTURE_WIZARD));
}

// The help on every spelling a user of either platform tries, whatever else is on the line.
TEST(Cli, HelpOnEverySpelling)
{
    const Result help = RunCommand({STUBPACK_EXE, "--help"});
    ASSERT_EQ(help.exitCode, 0);
    for (const char *spelling : {"-h", "-?", "/?"}) {
        SCOPED_TRACE(spelling);
        const Result r = RunCommand({STUBPACK_EXE, spelling, "--no-such-option"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, help.out);
    }
}

// A wizard that is itself a setup, or the bare template, packs with a warning that says what to
// do; --inspect and --extract say of the bare template that nothing is packed in it yet; what
// --extract writes is executable, as the setup's own wizard file is.
TEST(Cli, SetupsAndTheBareTemplateAreNamed)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "the fixtures are not built";
    ScratchDir dir;
    const std::string setup = (dir / "setup.exe").string();
    // The fixtures import a C runtime, of which --wizard-name-first takes the hint away.
    Result r = RunCommand({STUBPACK_EXE, FIXTURE_WIZARD, "-o", setup, "--stub", FIXTURE_PLAIN,
                           "--wizard-name-first"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;

    r = RunCommand({STUBPACK_EXE, setup, "-o", (dir / "again.exe").string(), "--stub",
                    FIXTURE_PLAIN, "-q", "--wizard-name-first"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        r.err,
        "stubpack: warning: the wizard " + setup +
            " is already a setup (it carries a payload): the "
            "new setup would start it, and it would unpack its own wizard; to pack that wizard, take it "
            "out first: stubpack --extract " +
            setup + " -o WIZARD.exe\n");
    // A program that has an RT_RCDATA 1 but not the stub's progress dialog is no setup.
    if (Built(FIXTURE_NODIALOG)) {
        r = RunCommand({STUBPACK_EXE, FIXTURE_NODIALOG, "-o", (dir / "other.exe").string(),
                        "--stub", FIXTURE_PLAIN, "-q", "--wizard-name-first"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    r = RunCommand({STUBPACK_EXE, FIXTURE_PLAIN, "-o", (dir / "empty.exe").string(), "--stub",
                    FIXTURE_PLAIN, "-q"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("is a bare stub template, with no wizard in it"), std::string::npos)
        << r.err;

    r = RunCommand({STUBPACK_EXE, "--inspect", FIXTURE_PLAIN});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("no wizard packed yet: the stub template's empty slot"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("CORRUPT"), std::string::npos) << r.out;

    const fs::path back = dir / "back.exe";
    r = RunCommand({STUBPACK_EXE, "--extract", setup, "-o", back.string(), "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(fs::status(back).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// The setup options go into a block after the stream, and only there: without them the payload is
// the encoder's alone, byte for byte; --inspect names them; --extract gives the wizard back.
TEST(Cli, SetupOptionsAreABlockAfterTheStream)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "the fixtures are not built";
    ScratchDir dir;
    auto path = [&](const char *name) { return (dir / name).string(); };
    auto run = [](std::vector<std::string> args) {
        args.insert(args.begin(), STUBPACK_EXE);
        const Result r = RunCommand(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    };
    run({FIXTURE_WIZARD, "-o", path("plain.exe"), "--stub", FIXTURE_PLAIN, "-q"});
    run({"--encode-only", FIXTURE_WIZARD, "-o", path("encoded.payload"), "-q"});
    run({"--resource", path("encoded.payload"), "-o", path("placed.exe"), "--stub", FIXTURE_PLAIN,
         "-q"});
    EXPECT_TRUE(Read(path("plain.exe")) == Read(path("placed.exe"))) << "no block without options";
    EXPECT_NE(run({"--inspect", path("plain.exe")}).out.find("setup options     none"),
              std::string::npos);

    // clang-format off
    const struct {
        std::vector<std::string> options;
        const char *shown;
    } cases[] = {
        {{"--wizard-name-first"}, "setup options     --wizard-name-first\n"},
        {{"--pass-exit-code"}, "setup options     --pass-exit-code\n"},
        {{"--pass-exit-code", "--wizard-name-first"}, "setup options     --wizard-name-first --pass-exit-code\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<std::string> args = {FIXTURE_WIZARD, "-o",          path("options.exe"),
                                         "--stub",       FIXTURE_PLAIN, "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run(args);
        const std::string listing = run({"--inspect", path("options.exe")}).out;
        EXPECT_NE(listing.find(c.shown), std::string::npos) << listing;
        EXPECT_NE(listing.find("decodes as the stub decodes it"), std::string::npos) << listing;
        run({"--extract", path("options.exe"), "-o", path("back.exe"), "-q"});
        EXPECT_TRUE(Read(path("back.exe")) == Read(FIXTURE_WIZARD));
        args = {"--encode-only", FIXTURE_WIZARD, "-o", path("options.payload"), "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run(args);
        const std::vector<uint8_t> plainPayload = Read(path("encoded.payload"));
        const std::vector<uint8_t> withBlock = Read(path("options.payload"));
        ASSERT_EQ(withBlock.size(), plainPayload.size() + 12);
        EXPECT_TRUE(std::equal(plainPayload.begin(), plainPayload.end(), withBlock.begin()))
            << "the block follows the stream, which is unchanged";
    }
}

// --silent-switch: its words travel before the block, in the order given; --inspect lists them;
// a word the setup could not find between blanks, or one given twice, is refused; and only a
// template whose slot says that its stub knows the switch takes it (the fixture's slot predates
// that, as an older release's template does).
TEST(Cli, SilentSwitchWordsGoBeforeTheBlockOfATemplateThatKnowsThem)
{
    if (!Built(REAL_TEMPLATE) || !Built(FIXTURE_PLAIN) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "the templates are not built";
    ScratchDir dir;
    const std::string out = (dir / "setup.exe").string();
    auto pack = [&](std::vector<std::string> options, const char *templ = REAL_TEMPLATE) {
        std::vector<std::string> args = {STUBPACK_EXE, FIXTURE_WIZARD, "-o", out, "--stub", templ};
        args.insert(args.end(), options.begin(), options.end());
        return RunCommand(args);
    };

    Result r = pack({"--silent-switch", "/S", "--silent-switch", "/quiet", "--pass-exit-code"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("without --pass-exit-code"), std::string::npos) << r.err;
    r = RunCommand({STUBPACK_EXE, "--inspect", out});
    EXPECT_NE(r.out.find("setup options     --pass-exit-code --silent-switch /S --silent-switch "
                         "/quiet\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("decodes as the stub decodes it"), std::string::npos) << r.out;
    const std::string payload = (dir / "p.payload").string();
    ASSERT_EQ(RunCommand({STUBPACK_EXE, "--encode-only", FIXTURE_WIZARD, "-o", payload, "-q",
                          "--pass-exit-code", "--silent-switch", "/S", "--silent-switch", "/quiet"})
                  .exitCode,
              0);
    const std::vector<uint8_t> p = Read(payload);
    const std::vector<uint8_t> tail(p.end() - 26, p.end());
    const std::vector<uint8_t> expected = {'/', 'S', 0, '/', 'q',  'u',  'i',  'e', 't',
                                           0,   10,  0, 0,   0,    'S',  'O',  'P', 'T',
                                           6,   0,   0, 0,   0xF9, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(tail, expected) << "the words, their count, the block";

    r = pack({"--silent-switch", "/S"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: --silent-switch without --pass-exit-code: a silent run that "
                         "fails shows no box and exits 0"),
              std::string::npos)
        << r.err;

    // clang-format off
    const struct {
        std::vector<std::string> options;
        const char *why;
    } refused[] = {
        {{"--silent-switch", ""}, "a silent switch is a word, not an empty one"},
        {{"--silent-switch", "/S x"}, "the silent switch '/S x' holds a blank"},
        {{"--silent-switch", "/S\t"}, "holds a blank"},
        {{"--silent-switch", "\"/S\""}, "holds a double quote"},
        {{"--silent-switch", "/S\xc3\xa9"}, "holds a byte above 0x7E"},
        {{"--silent-switch", "/S", "--silent-switch", "/s"},
         "the silent switch '/s' is given twice"},
        {{"--silent-switch", std::string(1024, 'x')}, "above the 1024 a setup carries"},
    };
    // clang-format on
    for (const auto &c : refused) {
        SCOPED_TRACE(c.why);
        r = pack(c.options);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
    r = pack({"--silent-switch", std::string(1023, 'x')});
    EXPECT_EQ(r.exitCode, 0) << "1023 bytes and a NUL: the limit itself " << r.err;

    fs::remove(out);
    r = pack({"--silent-switch", "/S", "--pass-exit-code"}, FIXTURE_PLAIN);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("does not know --silent-switch"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(pack({"--pass-exit-code"}, FIXTURE_PLAIN).exitCode, 0) << "the older options go in";
    fs::remove(out);
    r = RunCommand({STUBPACK_EXE, "--resource", payload, "-o", out, "--stub", FIXTURE_PLAIN});
    EXPECT_EQ(r.exitCode, 3) << "nor does a payload encoded with it earlier";
    EXPECT_NE(r.err.find("does not know --silent-switch"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    r = RunCommand({STUBPACK_EXE, "--resource", payload, "-o", out, "--stub", REAL_TEMPLATE});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The real template's slot says it knows exactly the options its stub reads.
TEST(Cli, TheTemplatesSlotNamesTheOptionsItsStubKnows)
{
    const std::vector<uint8_t> slot = Read(FIXTURE_SLOT_PAYLOAD);
    EXPECT_EQ(stubpack::SlotKnownOptions(slot.data(), slot.size()), std::nullopt)
        << "the fixtures' slot is an older one";
    const std::vector<uint8_t> real = Read(TEMPLATE_SLOT_PAYLOAD);
    EXPECT_EQ(stubpack::SlotKnownOptions(real.data(), real.size()), uint32_t(kKnownOptions));
}

TEST(Cli, HelpNamesEveryOption)
{
    const Result r = RunCommand({STUBPACK_EXE, "--help"});
    ASSERT_EQ(r.exitCode, 0);
    for (const char *option : {"-o, --output",
                               "--stub",
                               "--resource",
                               "--inspect",
                               "--extract",
                               "--encode-only",
                               "--allow-any-payload",
                               "--quiet",
                               "--lc",
                               "--lp",
                               "--pb",
                               "--wizard-name-first",
                               "--pass-exit-code",
                               "1392",
                               "--silent-switch",
                               "--dict",
                               "--nice",
                               "--mf",
                               "--depth",
                               "--mode",
                               "--threads",
                               "--full-search",
                               "STUBPACK_TEMPLATE",
                               "--icon",
                               "--version-info",
                               "--manifest",
                               "--dpi-aware",
                               "--texts",
                               "wizard command line",
                               "no program name in front",
                               "Setup.exe x /S",
                               "--wizard-name-first",
                               "768 MiB",
                               "overlay",
                               "exit status"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// A fixed-setting payload placed as given, then inspected: the listing and the header fields.
TEST(Cli, InspectShowsResourcesAndPayloadHeader)
{
    if (!Built(FIXTURE_RELOC))
        GTEST_SKIP() << "the fixture template is not built";
    ScratchDir dir;
    std::vector<uint8_t> wizard = Read(FIXTURE_RELOC);
    Write(dir / "wizard.bin", wizard);
    Result r = RunCommand({STUBPACK_EXE, "--encode-only", (dir / "wizard.bin").string(), "-o",
                           (dir / "p.payload").string(), "--lc", "0", "--lp", "2", "--pb", "2",
                           "--dict", "64K"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t payloadSize = fs::file_size(dir / "p.payload");
    r = RunCommand({STUBPACK_EXE, "--resource", (dir / "p.payload").string(), "-o",
                    (dir / "setup.exe").string(), "--stub", FIXTURE_RELOC});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunCommand({STUBPACK_EXE, "--inspect", (dir / "setup.exe").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string &line :
         {std::string("checksum"), std::string("(matches)"),
          std::string("\"MYTYPE\"             7                    1033             27"),
          std::string("3 (RT_ICON)          1                    1033            296"),
          std::string("10 (RT_RCDATA)       \"NAMEDBLOB\"          1033             15"),
          std::string("10 (RT_RCDATA)       \"NAMEDBLOB\"          1031             18"),
          "10 (RT_RCDATA)       1                    1033     " +
              std::string(10 - std::to_string(payloadSize).size(), ' ') +
              std::to_string(payloadSize),
          std::string("properties byte   0x6c (lc=0 lp=2 pb=2)"),
          std::string("dictionary field  65536"),
          "declared size     " + std::to_string(wizard.size()),
          "stream length     " + std::to_string(payloadSize - 13),
          std::string("decodes as the stub decodes it")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// The LZMA SDK's encoder writes the same layout; its output placed as given extracts to the input.
TEST(Cli, PayloadFromLzmaAloneExtracts)
{
    if (!Have(LZMA_ALONE_EXE) || !Built(FIXTURE_PLAIN))
        GTEST_SKIP() << "lzma_alone or the fixture is missing";
    const std::string input = std::string(WINE_PE_DIR) + "/regedit.exe";
    if (!fs::exists(input))
        GTEST_SKIP() << "Wine's PE files are not installed";
    ScratchDir dir;
    Result r = RunCommand(
        {LZMA_ALONE_EXE, "e", "-lc3", "-lp0", "-pb2", input, (dir / "sdk.lzma").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunCommand({STUBPACK_EXE, "--resource", (dir / "sdk.lzma").string(), "-o",
                    (dir / "setup.exe").string(), "--stub", FIXTURE_PLAIN});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunCommand({STUBPACK_EXE, "--extract", (dir / "setup.exe").string(), "-o",
                    (dir / "back.exe").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Read(dir / "back.exe") == Read(input));
}

} // namespace
