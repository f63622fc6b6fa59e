// The face options on the command line: what they refuse and how (nothing written), what they warn
// about, what a setup made with them carries as independent tools read it, and that without them a
// setup has the template's resources byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "face_fixtures.h"
#include "test_util.h"

using namespace testutil;

namespace {

bool Built(const char *path)
{
    return *path && fs::exists(path);
}

std::set<std::string> Listing(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// The file offset of the resource section's root directory, read at the format's fixed places.
size_t ResourceRoot(const std::vector<uint8_t> &f)
{
    const size_t pe = Le32(f, 0x3c);
    const size_t opt = pe + 24;
    const uint32_t rva = Le32(f, opt + 96 + 2 * 8);
    const size_t table = opt + (f[pe + 20] | f[pe + 21] << 8);
    for (size_t i = 0; i < size_t(f[pe + 6] | f[pe + 7] << 8); ++i) {
        const size_t h = table + 40 * i;
        if (Le32(f, h + 12) == rva)
            return Le32(f, h + 20);
    }
    return 0;
}

// The template with the root entry of resource type `from` renamed to `to` (kept in order).
std::vector<uint8_t> RenamedType(std::vector<uint8_t> f, uint16_t from, uint16_t to)
{
    const size_t root = ResourceRoot(f);
    const size_t count =
        size_t(f[root + 12] | f[root + 13] << 8) + (f[root + 14] | f[root + 15] << 8);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = root + 16 + 8 * i;
        if (Le32(f, e) == from) {
            f[e] = uint8_t(to);
            f[e + 1] = uint8_t(to >> 8);
        }
    }
    return f;
}

// wrestool -l's lines, each "type name language size".
std::vector<std::string> WrestoolList(const std::string &file)
{
    const Result r = RunCommand({WRESTOOL_EXE, "-l", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::string type, name, lang, size;
        std::istringstream w(line);
        std::string field;
        while (w >> field) {
            if (field.rfind("--type=", 0) == 0)
                type = field.substr(7);
            if (field.rfind("--name=", 0) == 0)
                name = field.substr(7);
            if (field.rfind("--language=", 0) == 0)
                lang = field.substr(11);
            if (field.rfind("size=", 0) == 0)
                size = field.substr(5, field.find(']') - 5);
        }
        out.push_back(type + " " + name + " " + lang + " " + size);
    }
    return out;
}

std::vector<uint8_t> WrestoolRaw(const std::string &file, const std::string &type,
                                 const std::string &name, const std::string &language)
{
    const Result r = RunCommand({WRESTOOL_EXE, "-x", "--raw", "--type=" + type, "--name=" + name,
                                 "--language=" + language, file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

TEST(FaceCli, RefusesBadInputsAndWritesNothing)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_WIZARD) || !Built(FIXTURE_ADMIN_WIZARD))
        GTEST_SKIP() << "the fixtures are not built";
    ScratchDir in;
    ScratchDir out;
    const std::string plain = FIXTURE_PLAIN, wizard = FIXTURE_WIZARD, admin = FIXTURE_ADMIN_WIZARD;
    const std::string o = (out / "setup.exe").string();
    auto file = [&](const std::string &name, const std::string &text) {
        Write(in / name, text);
        return (in / name).string();
    };
    const std::vector<uint8_t> ico = facefixtures::ThreeFrames();
    Write(in / "cut.ico", std::vector<uint8_t>(ico.begin(), ico.begin() + 40));
    const std::string cut = (in / "cut.ico").string();
    const std::string text = file("text.ico", "not an icon at all");
    const std::string broken = file("broken.manifest",
                                    "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' "
                                    "manifestVersion='1.0'>\n<trustInfo></assembly>\n");
    const std::string rooted = file("root.manifest", "<application/>");
    const std::string oddLevel = file(
        "odd.manifest",
        "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'><trustInfo "
        "xmlns='urn:schemas-microsoft-com:asm.v3'><security><requestedPrivileges><requestedExecutionLevel "
        "level='admin'/></requestedPrivileges></security></trustInfo></assembly>");
    const std::string invoker = file(
        "invoker.manifest",
        "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'><trustInfo "
        "xmlns='urn:schemas-microsoft-com:asm.v3'><security><requestedPrivileges><requestedExecutionLevel "
        "level='asInvoker'/></requestedPrivileges></security></trustInfo></assembly>");
    const std::string badKey = file("bad.texts", "caption=Acme Setup\nheadline=Welcome\n");
    const std::string de1 = file("de1.texts", "language=de-DE\ncaption=A\n");
    const std::string de2 = file("de2.texts", "language=1031\ncaption=B\n");
    const std::string wide = file("wide.texts", "progress-text=" + std::string(80, 'M') + "\n");
    const std::string chinese = file("zh.texts", "language=zh\ncaption=A\n");
    const std::string title =
        file("title.texts", "language=de\nprogress-title=" + std::string(40, 'W') + "\n");
    const std::string polish = file("pl.texts", "language=ru\ncaption=\xc5\x81\xc3\xb3"
                                                "d\xc5\xba\n");
    const std::vector<uint8_t> pngBytes = facefixtures::Png(32);
    Write(in / "acme.png", pngBytes);
    const std::string png = (in / "acme.png").string(), pngStem = (in / "acme").string();
    Write(in / "noicon.exe", RenamedType(Read(plain), 14, 13));
    Write(in / "nodialog.exe", RenamedType(Read(plain), 5, 4));
    const std::vector<uint8_t> slot = {0xff, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Write(in / "slot.payload", slot);
    const std::string payload = (in / "slot.payload").string();

    // clang-format off
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"an icon that is text", {"--icon", text}, 4,
         "the icon " + text + " is not a sound .ico file: its header is not an icon file's (reserved 0, type 1)"},
        {"an icon cut off", {"--icon", cut}, 4, "is not a sound .ico file: its directory of 3 frames is cut off"},
        {"an icon missing", {"--icon", (in / "nope.ico").string()}, 4, "cannot read the icon"},
        {"an icon given twice", {"--icon", cut, "--icon", cut}, 2, "--icon is given twice"},
        {"a version key unknown", {"--version-info", "Version=1.0"}, 2,
         "--version-info: unknown key 'Version' (the keys: CompanyName,"},
        {"a version key repeated", {"--version-info", "CompanyName=A", "--version-info=CompanyName=B"}, 2,
         "--version-info: CompanyName is given twice"},
        {"a version value empty", {"--version-info", "ProductName="}, 2, "--version-info: ProductName has an empty value"},
        {"a version number too large", {"--version-info", "FileVersion=1.2.65536"}, 2,
         "--version-info: FileVersion '1.2.65536' is not one to four numbers of 0 to 65535"},
        {"a version item without =", {"--version-info", "CompanyName"}, 2, "'CompanyName' is not KEY=VALUE"},
        {"a level misspelt", {"--manifest", "asinvoker"}, 2,
         "--manifest takes asInvoker, highestAvailable, requireAdministrator, wizard or a manifest file; "
         "'asinvoker' is none of them"},
        {"a manifest not well formed", {"--manifest", broken}, 4,
         "the manifest " + broken + ": it is not well-formed XML: mismatched tag at line 2"},
        {"a manifest of another root", {"--manifest", rooted}, 4, "its root is not an assembly element"},
        {"a manifest's level unknown", {"--manifest", oddLevel}, 4,
         "asks for the execution level 'admin', which Windows does not know"},
        {"dpi awareness without a manifest", {"--dpi-aware"}, 2, "--dpi-aware needs --manifest LEVEL"},
        {"dpi awareness with a manifest file", {"--manifest", invoker, "--dpi-aware"}, 2,
         "--dpi-aware goes with a level; a manifest file is taken as given"},
        {"the wizard's level without a manifest", {"--manifest", "wizard"}, 4,
         "--manifest wizard: the wizard has no manifest to take the level from"},
        {"a texts file missing", {"--texts", (in / "nope.texts").string()}, 4, "cannot read the texts file"},
        {"a texts key unknown", {"--texts", badKey}, 4, badKey + ":2: unknown key 'headline'"},
        {"two texts files of one language", {"--texts", de1, "--texts", de2}, 4,
         de2 + ": a second texts file for language 1031 (de-DE), after " + de1},
        {"a progress word too wide", {"--texts", wide}, 4, wide + ":1: progress-text: the word"},
        {"a progress title too wide", {"--texts", title}, 4,
         title + ":2: progress-title: it takes about 352 dialog units in the progress window's caption, which "
                 "has room for 180 (the window is 186 wide): shorten it, or it is cut off"},
        {"a language of two scripts", {"--texts", chinese}, 4, chinese + ":1: language 'zh': zh names two scripts"},
        {"a text its code page lacks", {"--texts", polish}, 4,
         polish + ":2: caption: '\xc5\x81' (U+0141, character 1) is not in code page 1251, the ANSI code page "
                  "of 25 (ru)"},
        {"a PNG for an icon", {"--icon", png}, 4,
         "the icon " + png + " is a PNG image, not an .ico file; wrap it in one, for example with icoutils: "
         "icotool -c -o " + pngStem + ".ico " + png + " (a 256x256 image as it is: icotool -c --raw=" + png +
             " -o " + pngStem + ".ico), then give --icon " + pngStem + ".ico"},
        // A value that is an option is a value forgotten.
        {"-o --quiet", {"-o", "--quiet"}, 2,
         "-o needs a value, and '--quiet' is the option --quiet: give -o's value before it (for a file of "
         "that name: -o ./--quiet)"},
        {"--output -q", {"--output", "-q"}, 2, "--output needs a value, and '-q' is the option -q"},
        {"--texts --icon=x", {"--texts", "--icon=x.ico"}, 2,
         "--texts needs a value, and '--icon=x.ico' is the option --icon: give --texts's value before it (for a "
         "file of that name: --texts ./--icon=x.ico)"},
        {"--stub --help", {"--stub", "--help"}, 2, "--stub needs a value, and '--help' is the option --help"},
        {"--version-info --quiet", {"--version-info", "--quiet"}, 2,
         "--version-info needs a value, and '--quiet' is the option --quiet: give --version-info's value before "
         "it (to give that word as the value: --version-info=--quiet)"},
        {"--progress --dpi-aware", {"--progress", "--dpi-aware"}, 2, "'--dpi-aware' is the option --dpi-aware"},
        {"--progress sometimes", {"--progress", "sometimes"}, 2, "--progress takes auto, always or never, not 'sometimes'"},
        {"the output over the icon", {"--icon", cut, "-o", cut}, 2, "is the icon itself"},
        {"the output over a texts file", {"--texts", de1, "-o", de1}, 2, "is the texts file itself"},
    };
    // clang-format on
    // Each case runs with its wizard (none with --resource), -o and the fixture template unless it
    // names its own.
    const std::set<std::string> before = Listing(out.path());
    std::set<std::string> inputs = Listing(in.path());
    auto run = [&](const char *name, std::vector<std::string> args, const std::string &w,
                   int exitCode, const std::string &message) {
        SCOPED_TRACE(name);
        std::vector<std::string> argv = {STUBPACK_EXE};
        if (!w.empty())
            argv.push_back(w);
        if (std::find(args.begin(), args.end(), "-o") == args.end())
            args.insert(args.end(), {"-o", o});
        if (std::find(args.begin(), args.end(), "--stub") == args.end())
            args.insert(args.end(), {"--stub", plain});
        argv.insert(argv.end(), args.begin(), args.end());
        const Result r = RunCommand(argv);
        EXPECT_EQ(r.exitCode, exitCode) << r.err;
        EXPECT_EQ(r.err.rfind("stubpack: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(Listing(out.path()), before);
        EXPECT_EQ(Listing(in.path()), inputs);
    };
    for (const Case &c : cases)
        run(c.name, c.args, wizard, c.exitCode, c.message);

    // What needs another wizard, a ready payload or a template that lacks a part.
    const std::string ico3 = (in / "three.ico").string();
    Write(ico3, ico);
    inputs = Listing(in.path());
    // clang-format off
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string wizard;
        int exitCode;
        std::string message;
    } others[] = {
        {"a level below the wizard's", {"--manifest", "asInvoker"}, admin, 2,
         "--manifest asInvoker asks for asInvoker, below the wizard's own requireAdministrator: such a setup "
         "cannot start it (CreateProcess fails with error 740); give --manifest requireAdministrator or "
         "--manifest wizard"},
        {"highestAvailable below the wizard's", {"--manifest", "highestAvailable"}, admin, 2,
         "asks for highestAvailable, below the wizard's own requireAdministrator"},
        {"a manifest file below the wizard's", {"--manifest", invoker}, admin, 2,
         "asks for asInvoker, below the wizard's own requireAdministrator"},
        {"the wizard's level with a ready payload", {"--resource", payload, "--manifest", "wizard"}, "", 2,
         "--manifest wizard takes the level from the wizard's manifest; with --resource there is no wizard"},
        {"a template without an icon group", {"--icon", ico3, "--stub", (in / "noicon.exe").string()}, wizard, 3,
         "can't be used: it has no icon group 1 (RT_GROUP_ICON) to replace"},
        {"a template without a progress window", {"--texts", de1, "--stub", (in / "nodialog.exe").string()},
         wizard, 3, "it has no English string table (RT_STRING 1) or progress window (RT_DIALOG 1)"},
    };
    // clang-format on
    for (const auto &c : others)
        run(c.name, c.args, c.wizard, c.exitCode, c.message);

    // Where a face option has nothing to go with.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--inspect", plain, "--icon", ico3},
             {"--extract", plain, "-o", o, "--texts", de1},
             {"--encode-only", wizard, "-o", o, "--version-info", "CompanyName=A"}}) {
        std::vector<std::string> argv = {STUBPACK_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        const Result r = RunCommand(argv);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find(
                      "--icon, --version-info, --manifest, --dpi-aware and --texts only go with a "
                      "wizard or --resource"),
                  std::string::npos)
            << r.err;
    }
}

// Packs that succeed but say what will go wrong on Windows, whatever --quiet says (a quiet build
// still shows every warning, as a compiler's does): each case's stderr is exactly its warnings,
// in the order stubpack finds them, and the setup is written.
TEST(FaceCli, WarnsOfWhatWindowsWouldDo)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_ADMIN_WIZARD) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "the fixtures are not built";
    ScratchDir dir;
    const std::string o = (dir / "setup.exe").string();
    auto file = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        Write(dir / name, bytes);
        return (dir / name).string();
    };
    const std::string plain = file("plain.exe", facefixtures::MinimalProgram(false));
    const std::string wide = file("x64.exe", facefixtures::MinimalProgram(true));
    const std::string icon = file("three.ico", facefixtures::ThreeFrames());
    const std::string english = (dir / "en.texts").string(), german = (dir / "de.texts").string();
    Write(english, std::string("caption=Acme 3.0 Setup\n"));
    Write(german, std::string("language=de\ncaption=Acme 3.0 Installation\n"));
    std::string nsis;
    if (Have(MAKENSIS_EXE)) {
        nsis = (dir / "tiny.exe").string();
        const Result made = RunCommand({MAKENSIS_EXE, "-V1", "-DOUTFILE=" + nsis, TINY_NSI});
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    }

    const std::string nameFirst =
        ": Setup.exe /S would reach it without /S. Give --wizard-name-first, which "
        "starts it with its own path in front, as Windows starts a program";
    auto crt = [&](const std::string &w) {
        return "the wizard " + w +
               " imports msvcrt.dll, a C runtime, whose argv and WinMain command line "
               "start after the first word, taken as the program's name: if the wizard reads its arguments "
               "there" +
               nameFirst;
    };
    const std::string admin = FIXTURE_ADMIN_WIZARD, wizard = FIXTURE_WIZARD;
    const std::string manifest =
        "the wizard's manifest asks for requireAdministrator, and a setup without a manifest starts it only "
        "where Windows elevates the setup for its name; elsewhere CreateProcess fails with error 740 and the "
        "setup ends quietly: give --manifest requireAdministrator (or --manifest wizard)";
    const std::string caption =
        "the boxes' caption is still the template's 'Fixture caption', which names the stub's product in every "
        "box the setup shows: give yours with --texts FILE and a line caption=... in it (caption=Acme 3.0 Setup)";
    const std::string noVersion =
        "the version block has neither FileVersion nor ProductVersion, so Explorer shows the setup's file "
        "version as 0.0.0.0: give --version-info FileVersion=1.2.3 (and ProductVersion)";
    const std::string beta =
        "FileVersion '3.0 beta' is not one to four numbers, so the fixed file version "
        "(which Explorer shows) stays 0.0.0.0";
    const std::string x64 =
        "the wizard " + wide +
        " is a 64-bit program (PE32+): the setup starts it on 64-bit "
        "Windows only; on 32-bit Windows it cannot start, and the setup ends without a word";
    // clang-format off
    const struct {
        const char *name;
        std::string wizard;
        std::vector<std::string> args;
        std::vector<std::string> warnings;
    } cases[] = {
        {"nothing to say", plain, {}, {}},
        {"a C runtime imported", wizard, {}, {crt(wizard)}},
        {"a C runtime, started with its name first", wizard, {"--wizard-name-first"}, {}},
        {"an NSIS installer", nsis, {}, {"the wizard " + nsis + " is an installer made with NSIS, whose runtime "
                                         "takes the first word of its command line as its own name" + nameFirst}},
        {"an NSIS installer, started with its name first", nsis, {"--wizard-name-first"}, {}},
        {"a 64-bit wizard", wide, {}, {x64}},
        {"a 64-bit wizard, started with its name first", wide, {"--wizard-name-first"}, {x64}},
        {"a manifest asking for more", admin, {"--wizard-name-first"}, {manifest}},
        {"its own level", admin, {"--wizard-name-first", "--manifest", "wizard"}, {caption}},
        {"its own level and caption", admin, {"--wizard-name-first", "--manifest", "wizard", "--texts", english}, {}},
        {"only an icon", plain, {"--icon", icon}, {caption}},
        {"a version block without versions", plain, {"--version-info", "ProductName=Acme"}, {noVersion, caption}},
        {"a version that is not numbers", plain, {"--version-info", "FileVersion=3.0 beta", "--texts", english},
         {beta}},
        {"a version of ProductVersion alone", plain, {"--version-info", "ProductVersion=3.0", "--texts", english}, {}},
        {"only a translation's caption", plain, {"--texts", german}, {caption}},
        {"the English caption, inherited by the translation", plain, {"--texts", german, "--texts", english}, {}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wizard.empty())
            continue; // makensis is missing
        std::vector<std::string> argv = {STUBPACK_EXE, c.wizard,      "-o", o,
                                         "--stub",     FIXTURE_PLAIN, "-q"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        fs::remove(o);
        const Result r = RunCommand(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string want;
        for (const std::string &w : c.warnings)
            want += "stubpack: warning: " + w + "\n";
        EXPECT_EQ(r.err, want);
        EXPECT_TRUE(fs::exists(o));
    }
    const Result r = RunCommand({STUBPACK_EXE, "--inspect", o});
    EXPECT_NE(r.out.find(
                  "texts, language 7 (de), shown as written where the system's code page is 1252:\n"
                  "  caption=Acme 3.0 Installation"),
              std::string::npos)
        << r.out;
}

// What the refusals above offer instead works: the command that wraps a PNG in an .ico, a value
// given after "=" however it looks.
TEST(FaceCli, TheFixesOfferedWork)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_WIZARD) || !Have(ICOTOOL_EXE))
        GTEST_SKIP() << "the fixtures or icotool are missing";
    ScratchDir dir;
    Write(dir / "acme.png", facefixtures::Png(32));
    const std::string png = (dir / "acme.png").string(), ico = (dir / "acme.ico").string();
    Result r = RunCommand({ICOTOOL_EXE, "-c", "-o", ico, png});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunCommand({STUBPACK_EXE, FIXTURE_WIZARD, "-o", (dir / "setup.exe").string(), "--stub",
                    FIXTURE_PLAIN, "-q", "--wizard-name-first", "--icon", ico, "--texts",
                    (dir / "acme.png").string() + ".texts"});
    EXPECT_EQ(r.exitCode, 4); // no such texts file: the icon was taken
    EXPECT_NE(r.err.find("cannot read the texts file"), std::string::npos) << r.err;
    Write(dir / "en.texts", std::string("caption=Acme Setup\n"));
    r = RunCommand({STUBPACK_EXE, FIXTURE_WIZARD, "-o", (dir / "setup.exe").string(), "--stub",
                    FIXTURE_PLAIN, "-q", "--wizard-name-first", "--icon", ico, "--texts",
                    (dir / "en.texts").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = RunCommand({STUBPACK_EXE, "--inspect", (dir / "setup.exe").string()});
    EXPECT_NE(r.out.find("icon group 1, language 1033 (en-US): 1 frames\n  32x32, "),
              std::string::npos)
        << r.out;

    const fs::path quiet = dir / "--quiet";
    r = RunCommand({STUBPACK_EXE, FIXTURE_WIZARD, "--output=" + quiet.string(), "--stub",
                    FIXTURE_PLAIN, "-q", "--wizard-name-first"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(quiet));
}

// The tags a texts file may give, with what each becomes: the table behind ParseLanguage, as
// users see it (the Wine suite holds it against Windows' own names and code pages).
TEST(FaceCli, ListsTheLanguages)
{
    const Result r = RunCommand({STUBPACK_EXE, "--languages"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string &line :
         {"tag          language IDs                                 code page  dialog font\n",
          "\nde-DE        1031 (0x0407)                                1252       MS Sans Serif\n",
          "\nde           7 (0x0007)                                   1252       MS Sans Serif\n",
          "\nja           17 (0x0011)                                  932        MS Shell Dlg\n",
          "\nzh-Hant      1028 (0x0404), 3076 (0x0c04), 5124 (0x1404)  950        MS Shell Dlg\n",
          "\nhi-IN        1081 (0x0439)                                none       MS Sans Serif\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

// Every part as tools that share no code with stubpack read it, and as --inspect shows it.
TEST(FaceCli, ASetupCarriesEveryPartItIsGiven)
{
    if (!Built(FIXTURE_PLAIN) || !Built(FIXTURE_WIZARD) || !Have(WRESTOOL_EXE) ||
        !Have(ICOTOOL_EXE))
        GTEST_SKIP() << "the fixtures, wrestool or icotool are missing";
    ScratchDir dir;
    Write(dir / "three.ico", facefixtures::ThreeFrames());
    Write(dir / "en.texts", std::string("caption=Acme 3.0 Setup\nprogress-title=Preparing Acme\n"));
    Write(dir / "de.texts",
          std::string("language=de-DE\ncaption=Acme 3.0 Installation\nprogress-text="
                      "Bitte warten Sie, während der Setup-Assistent alle nötigen Daten "
                      "vorbereitet. Das kann einen Augenblick dauern.\n"));
    const std::string o = (dir / "setup.exe").string();
    const Result r = RunCommand({STUBPACK_EXE,
                                 FIXTURE_WIZARD,
                                 "-o",
                                 o,
                                 "--stub",
                                 FIXTURE_PLAIN,
                                 "-q",
                                 "--icon",
                                 (dir / "three.ico").string(),
                                 "--version-info",
                                 "CompanyName=Acme Ltd",
                                 "--version-info=FileVersion=3.0.1",
                                 "--version-info",
                                 "ProductName=Acme",
                                 "--manifest",
                                 "highestAvailable",
                                 "--dpi-aware",
                                 "--texts",
                                 (dir / "en.texts").string(),
                                 "--texts=" + (dir / "de.texts").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::vector<std::string> listed = WrestoolList(o);
    const std::set<std::string> got(listed.begin(), listed.end());
    const std::string png = std::to_string(facefixtures::Png(256).size());
    for (const std::string &line :
         {std::string("3 1 1033 296"), std::string("3 2 1033 4264"), "3 3 1033 " + png,
          std::string("14 1 1033 48"), std::string("5 1 1031 "), std::string("6 1 1031 "),
          std::string("16 1 1033 "), std::string("24 1 1033 ")}) {
        bool found = false;
        for (const std::string &g : got)
            found = found || g.rfind(line, 0) == 0;
        EXPECT_TRUE(found) << line;
    }
    // icotool reads the icon wrestool puts together from the group and its images.
    const Result ex = RunCommand(
        {WRESTOOL_EXE, "-x", "--type=14", "--name=1", "-o", (dir / "back.ico").string(), o});
    ASSERT_EQ(ex.exitCode, 0) << ex.err;
    const Result ico = RunCommand({ICOTOOL_EXE, "-l", (dir / "back.ico").string()});
    EXPECT_NE(ico.out.find("--index=1 --width=16 --height=16 --bit-depth=4"), std::string::npos)
        << ico.out;
    EXPECT_NE(ico.out.find("--index=2 --width=32 --height=32 --bit-depth=32"), std::string::npos)
        << ico.out;
    EXPECT_NE(ico.out.find("--index=3 --width=256 --height=256 --bit-depth=32"), std::string::npos)
        << ico.out;
    const std::vector<uint8_t> manifest = WrestoolRaw(o, "24", "1", "1033");
    const std::string xml(manifest.begin(), manifest.end());
    EXPECT_NE(xml.find("level=\"highestAvailable\""), std::string::npos) << xml;
    EXPECT_NE(xml.find(">true</dpiAware>"), std::string::npos) << xml;

    const Result inspect = RunCommand({STUBPACK_EXE, "--inspect", o});
    for (
        const std::string &line : std::vector<std::string>{
            "icon group 1, language 1033 (en-US): 3 frames",
            "  256x256, 32 bits per pixel, " + png + " bytes (RT_ICON 3)",
            "  file version       3.0.1.0 (fixed)", "  CompanyName        Acme Ltd",
            "manifest, language 1033 (en-US): execution level highestAvailable, DPI aware true",
            "texts, language 1033 (en-US), shown as written where the system's code page is 1252:\n"
            "  caption=Acme 3.0 Setup",
            "  progress-title=Preparing Acme",
            "texts, language 1031 (de-DE), shown as written where the system's code page is 1252:\n"
            "  caption=Acme 3.0 Installation",
            "  progress-text=Bitte warten Sie, während", "decodes as the stub decodes it"})
        EXPECT_NE(inspect.out.find(line), std::string::npos) << line << "\n" << inspect.out;
}

// With no face option the setup's resources are the template's, each byte for byte, but the
// payload: for the real template exactly its five.
TEST(FaceCli, WithoutOptionsTheTemplatesResourcesStay)
{
    if (!Have(WRESTOOL_EXE) || !Built(FIXTURE_WIZARD))
        GTEST_SKIP() << "wrestool or the fixture wizard is missing";
    for (const char *templ : {REAL_TEMPLATE, FIXTURE_PLAIN}) {
        if (!Built(templ))
            continue;
        SCOPED_TRACE(templ);
        ScratchDir dir;
        const std::string o = (dir / "setup.exe").string();
        const Result r = RunCommand({STUBPACK_EXE, FIXTURE_WIZARD, "-o", o, "--stub", templ, "-q"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> before = WrestoolList(templ), after = WrestoolList(o);
        if (std::string(templ) == REAL_TEMPLATE)
            EXPECT_EQ(before,
                      (std::vector<std::string>{"3 1 1033 744", "5 1 1033 262", "6 1 1033 744",
                                                "10 1 1033 13", "14 1 1033 20"}));
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); ++i) {
            std::istringstream w(before[i]);
            std::string type, name, lang;
            w >> type >> name >> lang;
            if (type == "10" && name == "1" && lang == "1033")
                continue;
            EXPECT_EQ(after[i], before[i]);
            EXPECT_TRUE(WrestoolRaw(o, type, name, lang) == WrestoolRaw(templ, type, name, lang))
                << before[i];
        }
    }
}

std::string Sha256(const fs::path &file)
{
    const Result r = RunCommand({"sha256sum", file.string()});
    return r.out.substr(0, r.out.find(' '));
}

// The setups of todays-setups.sha256, made again: byte for byte what stubpack wrote before the
// face options, as long as the inputs and liblzma are the ones they were made from.
TEST(FaceCli, WritesTodaysBytes)
{
    const fs::path fixture = fs::path(FIXTURE_SLOT_PAYLOAD).parent_path();
    std::ifstream list(fixture / "todays-setups.sha256");
    ASSERT_TRUE(list) << "no todays-setups.sha256 beside the fixtures";
    const std::map<std::string, std::string> inputs = {
        {"plain.exe", FIXTURE_PLAIN}, {"reloc.exe", FIXTURE_RELOC}, {"wizard.exe", FIXTURE_WIZARD}};
    ScratchDir dir;
    int made = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        std::string kind, value;
        words >> kind >> value;
        if (kind == "liblzma") {
            const Result v = RunCommand({STUBPACK_EXE, "--version"});
            if (v.out.find("liblzma " + value + "\n") == std::string::npos)
                GTEST_SKIP() << "made with liblzma " << value << ", this stubpack runs with "
                             << v.out;
        } else if (kind == "input") {
            std::string digest;
            words >> digest;
            if (!Built(inputs.at(value).c_str()) || Sha256(inputs.at(value)) != digest)
                GTEST_SKIP() << value << " is not the fixture the setups were made from";
        } else if (kind == "output") {
            SCOPED_TRACE(line);
            std::vector<std::string> argv = {STUBPACK_EXE, "-q", "-o", (dir / "out").string()};
            for (std::string w; words >> w;)
                argv.push_back(inputs.count(w) ? inputs.at(w) : w);
            const Result r = RunCommand(argv);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(Sha256(dir / "out"), value);
            ++made;
        }
    }
    EXPECT_GT(made, 0);
}

} // namespace
