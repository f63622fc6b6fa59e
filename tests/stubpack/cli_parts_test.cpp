// Parts of the tool's layer judged on their own: the C runtimes a wizard may import, and the
// progress lines in each form, on a clock of the test's own (no test waits for time to pass).
#include "face.h"
#include "pe_image.h"
#include "report.h"
#include "wizard_hints.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_util.h"

using namespace stubpack;

namespace {

TEST(WizardHints, TheCRuntimesAWizardMayImport)
{
    // clang-format off
    const struct {
        const char *dll;
        bool runtime;
    } cases[] = {
        {"msvcrt.dll", true},
        {"MSVCRT.DLL", true},
        {"msvcrtd.dll", true},
        {"crtdll.dll", true},
        {"ucrtbase.dll", true},
        {"ucrtbased.dll", true},
        {"api-ms-win-crt-runtime-l1-1-0.dll", true},
        {"API-MS-WIN-CRT-STDIO-L1-1-0.DLL", true},
        {"vcruntime140.dll", true},
        {"VCRUNTIME140_1.dll", true},
        {"msvcr71.dll", true},
        {"msvcr120.dll", true},
        {"msvcr100d.dll", true},
        {"msvcp60.dll", true},
        {"msvcp140.dll", true},
        {"msvcp140_2.dll", true},
        {"cygwin1.dll", true},
        {"msys-2.0.dll", true},
        {"kernel32.dll", false},
        {"user32.dll", false},
        {"api-ms-win-core-synch-l1-2-0.dll", false},
        {"msvcrt", false},
        {"msvcr.dll", false},
        {"msvcp.dll", false},
        {"msvfw32.dll", false},
        {"ucrt.dll", false},
        {"", false},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(IsCRuntime(c.dll), c.runtime) << c.dll;
}

struct Captured {
    std::FILE *f = std::tmpfile();
    ~Captured() { std::fclose(f); }
    std::string Text() const
    {
        std::string s;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += char(c);
        return s;
    }
};

// A pack of 30 s on the test's clock, its progress asked for every half second.
std::string Shown(ProgressMode mode, bool quiet, bool terminal)
{
    Captured out;
    Progress::Clock::time_point now{};
    {
        Progress progress(mode, quiet, terminal, out.f, [&now] { return now; });
        for (int tick = 0; tick <= 60; ++tick) {
            progress(uint64_t(tick), 60);
            now += std::chrono::milliseconds(500);
        }
    }
    return out.Text();
}

TEST(Progress, ALineInTheFormItsReaderTakes)
{
    // A log gets a plain line every 5 s, the first once the pack has lasted 5 s.
    const std::string log = "stubpack: compressing, 16.7% after 5 s\n"
                            "stubpack: compressing, 33.3% after 10 s\n"
                            "stubpack: compressing, 50.0% after 15 s\n"
                            "stubpack: compressing, 66.7% after 20 s\n"
                            "stubpack: compressing, 83.3% after 25 s\n"
                            "stubpack: compressing, 100.0% after 30 s\n";
    EXPECT_EQ(Shown(ProgressMode::Auto, false, false), log);
    // Always: from the start, whatever -q says.
    EXPECT_EQ(Shown(ProgressMode::Always, true, false),
              "stubpack: compressing, 0.0% after 0 s\n" + log);
    EXPECT_EQ(Shown(ProgressMode::Auto, true, false), "");
    EXPECT_EQ(Shown(ProgressMode::Never, false, false), "");
    EXPECT_EQ(Shown(ProgressMode::Never, false, true), "");
    // A terminal gets one line rewritten in place from the first second on, erased at the end.
    const std::string terminal = Shown(ProgressMode::Auto, false, true);
    EXPECT_EQ(terminal.rfind("\rstubpack: compressing   3.3%\rstubpack: compressing   5.0%", 0), 0u)
        << terminal;
    EXPECT_NE(terminal.find("\rstubpack: compressing 100.0%\r\033[K"), std::string::npos);
    EXPECT_EQ(terminal.find('\n'), std::string::npos);
    EXPECT_EQ(Shown(ProgressMode::Auto, true, true), "");
    EXPECT_EQ(Shown(ProgressMode::Always, true, true).rfind("\rstubpack: compressing   0.0%\r", 0),
              0u);
}

// The tool's progress to a file (a build's log): plain lines, from the start with always, none
// with never or -q, and none on a short pack otherwise.
TEST(Progress, APackWritesPlainLinesToALog)
{
    const std::string wizard = FIXTURE_WIZARD, templ = FIXTURE_PLAIN;
    if (wizard.empty() || !testutil::fs::exists(wizard))
        GTEST_SKIP() << "the fixtures are not built";
    testutil::ScratchDir dir;
    auto err = [&](const std::vector<std::string> &more) {
        std::vector<std::string> argv = {
            STUBPACK_EXE,         wizard, "-o", (dir / "setup.exe").string(), "--stub", templ,
            "--wizard-name-first"};
        argv.insert(argv.end(), more.begin(), more.end());
        const testutil::Result r = testutil::RunCommand(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.err;
    };
    const std::string always = err({"-q", "--progress=always"});
    EXPECT_EQ(always.rfind("stubpack: compressing, ", 0), 0u) << always;
    EXPECT_EQ(always.find('\r'), std::string::npos);
    EXPECT_NE(always.find("% after 0 s\n"), std::string::npos) << always;
    EXPECT_EQ(err({"-q"}), "");
    EXPECT_EQ(err({"-q", "--progress", "never"}), "");
    EXPECT_EQ(err({"--progress=never"}).find("compressing"), std::string::npos);
}

// Before a setup is called done its resources are read back: every one the face was put in with
// the same bytes, and the texts as meant; the first difference is an internal failure.
TEST(WrittenFace, IsReadBackBeforeTheSetupIsDone)
{
    const std::string fixture = FIXTURE_PLAIN;
    if (fixture.empty() || !testutil::fs::exists(fixture))
        GTEST_SKIP() << "the fixture template is not built";
    const std::vector<uint8_t> setup = testutil::Read(fixture);
    const ResourceNode tree = ReadResources(setup, ParsePeHeaders(setup));
    auto failure = [&](const ResourceNode &meant,
                       const std::vector<LanguageTexts> &texts) -> std::string {
        try {
            CheckWrittenFace(setup, meant, texts);
        } catch (const Failure &f) {
            return std::to_string(f.code) + ": " + f.message;
        }
        return "(done)";
    };
    EXPECT_EQ(failure(tree, {}), "(done)");
    ResourceNode other = tree;
    PutResource(other, kRtVersion, 1, kLangEnUs, {1, 2, 3});
    EXPECT_EQ(failure(other, {}),
              "1: the setup as written does not carry the face it was given: resource 16/1/1033 is "
              "missing");
    ResourceNode changed = tree;
    PutResource(changed, kRtDialog, 1, kLangEnUs, {0});
    EXPECT_EQ(failure(changed, {}),
              "1: the setup as written does not carry the face it was given: resource 5/1/1033 "
              "holds other bytes");
    const LanguageTexts meant{kLangEnUs, {{TextKey::ProgressText, u"Wait."}}};
    EXPECT_EQ(failure(tree, {meant}),
              "1: the setup as written does not carry the face it was given: its progress-text "
              "in language 1033 (en-US) reads back as 'Please wait.', not as 'Wait.'");
}

} // namespace
