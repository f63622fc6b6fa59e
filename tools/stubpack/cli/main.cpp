// stubpack: the command line, parsed in one place into plain options (see kHelp for what they
// mean), and the one place where a failure becomes a message and an exit status.
#include "commands.h"
#include "report.h"
#include "template_search.h"

#include "../../../src/ui/texts.h"

#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

using namespace stubpack;

// One line per library built from a Debian source package, with its revision (the build writes it).
extern const char kDependencyRevisions[];

namespace {

// This text is a printf format: its one %s takes the built-in template path, and a percent sign
// meant for the reader must be doubled, so %%1 prints as %1. STUB_VERSION_TEXT is joined in as a
// literal between the two raw strings and becomes part of the same format, so the rule holds for
// it as well. A lone percent sign added here would be read as a conversion without an argument.
const char *const kHelp = R"(usage:
  stubpack WIZARD.exe -o SETUP.exe [--stub TEMPLATE.exe] [face options] [setup options]
           [--allow-any-payload] [encoder options]
  stubpack --resource PAYLOAD -o SETUP.exe [--stub TEMPLATE.exe] [face options]
  stubpack --inspect SETUP.exe
  stubpack --extract SETUP.exe -o WIZARD.exe
  stubpack --encode-only IN -o OUT.payload [encoder options]
  stubpack --languages

Makes a setup executable: the stub template with the wizard, LZMA-compressed, as its payload
resource (RT_RCDATA 1, language 1033). Every other resource and every other byte of the template
is kept; the resource section is rebuilt in place, .reloc (if it follows) moved after it, the
headers and PE checksum updated. A certificate table is dropped (a changed file can't stay signed;
sign the setup afterwards). A template with other data after its last section (an overlay) is
refused, because that data could not stay at the file offset its reader expects. So is a template
or setup with RT_RCDATA 1 in another language too (--inspect lists it first), which a stub that
looks its payload up by the user's language would run instead of the payload. The same template
and wizard always give the same bytes. An option's value is the next word or follows an equals
sign: -o FILE or --output=FILE.

modes:
  WIZARD.exe            encode this Windows program (MZ and PE header, not a DLL; at most 768 MiB,
                        because the stub holds the decoded wizard in one block of a 32-bit
                        process's 2 GiB beside the compressed copy in its image)
  --resource PAYLOAD    place this ready payload resource byte for byte, unchecked
  --inspect SETUP.exe   list every resource (type, name, language, size) and the payload header
  --extract SETUP.exe   decode the payload back into -o, checking it as the stub does
  --encode-only IN      write only the payload resource for IN (any bytes, no size limit below
                        4 GiB), for fixtures
  --languages           list the language tags a texts file may give, each with its language IDs,
                        the code page its texts must fit in and the progress window's font

options:
  -o, --output FILE     the file to write; written beside itself under a temporary name and
                        renamed into place, so it is never left half-written
  --stub TEMPLATE.exe   the stub template; default: $STUBPACK_TEMPLATE, else stub.exe beside
                        stubpack, else ../share/stubpack/stub.exe from stubpack's folder (where
                        an install puts it), else the path built in (%s)
  --allow-any-payload   take a wizard that is not a Windows program (still not an empty one)
  -q, --quiet           no summary on success and no progress (warnings stay: they are about
                        the setup written, as a compiler's are about its output)
  --progress WHEN       auto (default): progress on a long pack unless -q, as one line rewritten
                        in place on a terminal and as a plain line every 5 s elsewhere (a log);
                        always: from the start of every pack, also with -q; never
  -h, --help, -?, /?    this text
  --version             stubpack's version and the liblzma release it runs with

face options (with a wizard or --resource; without them the setup has the template's resources):
  --icon FILE.ico       the icon that Explorer, the taskbar and a download bar show: every frame
                        of FILE.ico (PNG-compressed ones too) in place of the template's icon
  --version-info KEY=VALUE
                        a version block (RT_VERSION 1, language 1033), one option per key:
                        CompanyName FileDescription FileVersion InternalName LegalCopyright
                        LegalTrademarks OriginalFilename ProductName ProductVersion Comments
                        PrivateBuild SpecialBuild, values in UTF-8. A FileVersion or
                        ProductVersion of one to four numbers (0..65535) also gives the fixed
                        version that Explorer shows
  --manifest LEVEL|wizard|FILE
                        a manifest (RT_MANIFEST 1): the execution level asInvoker,
                        highestAvailable or requireAdministrator, with the supported-OS entries
                        of Windows Vista to 11; wizard: the level of the wizard's own manifest;
                        FILE: that manifest as it is, once it is well-formed XML with an assembly
                        root (write ./asInvoker for a file of that name). A level below the
                        wizard's own is refused, since such a setup cannot start it (error 740)
  --dpi-aware           with --manifest LEVEL: the setup is DPI aware (system-wide), so Windows
                        draws its windows sharp instead of enlarging them
  --texts FILE          the setup's texts, from a UTF-8 file of key=value lines (# starts a
                        comment, \n in a value is a line break): caption, corrupt, no-temp-dir,
                        no-temp-file, progress-title, progress-text, any of them. With a key
                        language=de (a language alone, shown to every region of it), de-AT (one
                        region) or a language ID such as 1031, they are added in that language,
                        which Windows shows to users of it; without, they replace the English
                        ones. One file per language (--languages lists the tags). The stub shows
                        a translation as written only where the system's code page is its
                        language's (1252 for the English texts), so a character that code page
                        lacks is refused. %%1 in caption is the stub's version text )" STUB_VERSION_TEXT /* the stub's, from its source */
                          R"(, in
                        no-temp-dir and no-temp-file the folder's or the file's path; %%%% is a
                        percent sign. The progress window grows for a progress text of more than
                        two lines; a title wider than its caption is refused

setup options (without them the wizard's command line is the tail, and the exit code always 0):
  --wizard-name-first   start the wizard with its file's quoted path, a space and the tail, so
                        that a wizard whose runtime takes the first word as its own name (one
                        built with a C runtime, an installer made by another installer system)
                        gets SETUP.exe /S as /S
  --pass-exit-code      exit with the wizard's exit code; where the setup fails itself, after its
                        message box, with the Windows error of the cause: 1392 for a corrupt
                        package, the failing call's error (such as 5, 112, 193 or 740) for a
                        folder or file that could not be made or a wizard that could not start.
                        Stubs older than these options run such a setup as one without
  --silent-switch WORD  when the setup's command line holds WORD as a whole word (between
                        blanks, letter case aside; a quoted /S is no /S), show neither the
                        progress window nor an error box: failures reach only the exit code,
                        so give --pass-exit-code too. The wizard still gets the whole tail.
                        Repeatable (/S /VERYSILENT /quiet); printable ASCII without blanks or
                        quotes. Only into a template that knows it (this stubpack's own)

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

Prints the wizard size, setup size and ratio on success, and hints about the wizard (a C
runtime or another installer system that needs --wizard-name-first, a 64-bit wizard) and the
face (the template's caption left in, a version block without versions) as warnings.

wizard command line: The setup starts the wizard with its own arguments, exactly as they were
given after its name, as the wizard's whole command line, with no program name in front: started
as Setup.exe /S /D=C:\App, the wizard's command line is /S /D=C:\App. A wizard whose runtime
takes the first word of its command line as its own name (a C runtime's argv[0], and the
runtimes of other installer systems) so loses the first argument: started as Setup.exe /S it
sees no /S and shows its pages. Start such a setup with a word in front of the arguments
(Setup.exe x /S installs silently), or make it with --wizard-name-first: that setup starts the
wizard with the quoted full path of the wizard's file, a space, then its own arguments.

exit status: 0 done; 1 internal error; 2 usage; 3 template or setup file not usable;
             4 wizard, payload or another input file not usable; 5 output not writable
)";

// Accepts a decimal number only when the whole text is used up and the result lies within min and
// max, both included. With suffixes, K multiplies by 1024 and M by 1048576: 64M is 64 shifted left
// by 20, or 67108864. The limits apply to the value after the suffix.
uint64_t ParseNumber(const std::string &option, const std::string &text, uint64_t min, uint64_t max,
                     bool suffixes = false)
{
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    uint64_t v = std::strtoull(text.c_str(), &end, 10);
    // When no digit was read, end still points at the start. A leading minus is refused by hand
    // because strtoull accepts it and returns the negated value as a huge unsigned number.
    bool ok = end != text.c_str() && errno == 0 && text[0] != '-';
    if (ok && suffixes && (*end == 'K' || *end == 'k' || *end == 'M' || *end == 'm')) {
        const unsigned shift = (*end == 'K' || *end == 'k') ? 10 : 20;
        // Tested before the shift, which would drop high bits and could bring an absurd number
        // back into range. For M the largest value that passes is 2^44 - 1.
        ok = v <= (UINT64_MAX >> shift);
        v <<= shift;
        ++end;
    }
    // Whatever is left after the number or suffix refuses the text: 64MB stops at B, and 3K stops
    // at K for an option that takes no suffix.
    if (!ok || *end != '\0' || v < min || v > max)
        Fail(kUsage, option + " takes a number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + text + "'");
    return v;
}

// The command line as it is being read: the options, and what is checked once all are in.
struct Parsing {
    // Not complete until CheckTogether has run: the wizard, the encoder's lc/lp/pb and the command
    // of the working modes are set there. Only the options that stop the parsing set a command
    // themselves.
    Options o;
    // -1 means not given, since 0 is a valid value for all three. They stay apart from the encoder
    // options until it is known that they came together.
    int lc = -1, lp = -1, pb = -1;
    // Every word that is not an option. They are all kept, so that the message about a second
    // wizard can name both.
    std::vector<std::string> wizards;
    bool stop = false; // --help, --version: whatever follows is not read
};

using Apply = void (*)(Parsing &, const std::string &option, const std::string &value);

// One row per option: its names (the first takes "=VALUE"), whether it takes a value (as the
// next argument or after "="), and what it sets; messages name the option as it was typed.
struct OptionRow {
    // Each row starts with the long name. RefuseOptionAsValue compares that first name with its
    // list of file options and uses it to build the "=VALUE" hint, so a short name must not come
    // first.
    std::vector<std::string> names;
    bool takesValue;
    // A plain function pointer, so the lambdas in the table cannot capture anything and reach the
    // state only through the Parsing they are given.
    Apply apply;
};

// For options that may come once. An empty slot is the sign of "not given yet", which is why an
// empty value is refused: it would leave no trace, and a second one would go unnoticed. After -o
// a.exe, --output b.exe fails with "--output is given twice", as both names share a slot.
void Once(std::string &slot, const std::string &option, const std::string &value)
{
    if (!slot.empty())
        Fail(kUsage, option + " is given twice");
    if (value.empty())
        Fail(kUsage, option + " needs a value, not an empty one");
    slot = value;
}

// Built on the first call and kept until the program ends, so the row pointers that FindOption
// gives out stay valid. File and mode options go through Once; repeatable ones append to a list;
// numbers and words such as --nice or --mode overwrite, so with --nice 64 --nice 128 the encoder
// gets 128. A new option needs a row here, a line in kHelp and, if it goes only with certain
// modes, a test in CheckTogether.
const std::vector<OptionRow> &OptionTable()
{
    using P = Parsing;
    using S = const std::string;
    // clang-format off
    static const std::vector<OptionRow> table = {
        {{"--help", "-h", "-?", "/?"},
         false,
         [](P &p, S &, S &) { p.o.command = Command::Help, p.stop = true; }},
        {{"--version"},
         false,
         [](P &p, S &, S &) { p.o.command = Command::Version, p.stop = true; }},
        {{"--output", "-o"}, true, [](P &p, S &n, S &v) { Once(p.o.output, n, v); }},
        {{"--stub"}, true, [](P &p, S &n, S &v) { Once(p.o.stub, n, v); }},
        {{"--resource"}, true, [](P &p, S &n, S &v) { Once(p.o.resource, n, v); }},
        {{"--inspect"}, true, [](P &p, S &n, S &v) { Once(p.o.inspect, n, v); }},
        {{"--extract"}, true, [](P &p, S &n, S &v) { Once(p.o.extract, n, v); }},
        {{"--encode-only"}, true, [](P &p, S &n, S &v) { Once(p.o.encodeOnly, n, v); }},
        {{"--allow-any-payload"}, false, [](P &p, S &, S &) { p.o.allowAnyPayload = true; }},
        {{"--icon"}, true, [](P &p, S &n, S &v) { Once(p.o.face.icon, n, v); }},
        {{"--version-info"}, true, [](P &p, S &, S &v) { p.o.face.versionInfo.push_back(v); }},
        {{"--manifest"}, true, [](P &p, S &n, S &v) { Once(p.o.face.manifest, n, v); }},
        {{"--dpi-aware"}, false, [](P &p, S &, S &) { p.o.face.dpiAware = true; }},
        {{"--texts"},
         true,
         [](P &p, S &n, S &v) {
             // --texts may repeat and so cannot use Once; the test for an empty value is made here
             // instead.
             if (v.empty())
                 Fail(kUsage, n + " needs a value, not an empty one");
             p.o.face.texts.push_back(v);
         }},
        {{"--wizard-name-first"},
         false,
         [](P &p, S &, S &) { p.o.setupOptions |= kOptionWizardNameFirst; }},
        {{"--pass-exit-code"},
         false,
         [](P &p, S &, S &) { p.o.setupOptions |= kOptionPassExitCode; }},
        {{"--silent-switch"},
         true,
         [](P &p, S &, S &v) {
             // Added first and checked afterwards, because SilentWordsFault judges the whole list
             // and not just the new word. A fault ends the run, so a bad list goes no further.
             p.o.silentWords.push_back(v);
             const std::string fault = SilentWordsFault(p.o.silentWords);
             if (!fault.empty())
                 Fail(kUsage, fault);
             // The bit tells that there are words at all; the words themselves travel in
             // silentWords. CheckTogether needs only the bits to see that a setup option was used.
             p.o.setupOptions |= kOptionSilentSwitch;
         }},
        {{"--quiet", "-q"}, false, [](P &p, S &, S &) { p.o.quiet = true; }},
        {{"--progress"},
         true,
         [](P &p, S &n, S &v) {
             // Matched exactly, so Always or an empty value is refused. If the option is repeated,
             // the last one holds.
             if (v == "auto")
                 p.o.progress = ProgressMode::Auto;
             else if (v == "always")
                 p.o.progress = ProgressMode::Always;
             else if (v == "never")
                 p.o.progress = ProgressMode::Never;
             else
                 Fail(kUsage, n + " takes auto, always or never, not '" + v + "'");
         }},
        {{"--languages"},
         false,
         [](P &p, S &, S &) { p.o.command = Command::Languages, p.stop = true; }},
        {{"--lc"}, true, [](P &p, S &n, S &v) { p.lc = int(ParseNumber(n, v, 0, 4)); }},
        {{"--lp"}, true, [](P &p, S &n, S &v) { p.lp = int(ParseNumber(n, v, 0, 4)); }},
        {{"--pb"}, true, [](P &p, S &n, S &v) { p.pb = int(ParseNumber(n, v, 0, 4)); }},
        {{"--dict"},
         true,
         [](P &p, S &n, S &v) {
             // The narrowing is sound because the range is checked first: the 1536M that the help
             // gives as the upper end is 1610612736, which fits in 32 bits.
             p.o.encode.dictionarySize =
                 uint32_t(ParseNumber(n, v, kMinDictionarySize, kMaxDictionarySize, true));
         }},
        {{"--nice"},
         true,
         [](P &p, S &n, S &v) { p.o.encode.niceLength = uint32_t(ParseNumber(n, v, 2, 273)); }},
        {{"--depth"},
         true,
         [](P &p, S &n, S &v) { p.o.encode.depth = uint32_t(ParseNumber(n, v, 0, 1000000)); }},
        {{"--full-search"}, false, [](P &p, S &, S &) { p.o.encode.fullSearch = true; }},
        {{"--threads"},
         true,
         [](P &p, S &n, S &v) { p.o.encode.threads = unsigned(ParseNumber(n, v, 0, 64)); }},
        {{"--mf"},
         true,
         [](P &p, S &, S &v) {
             using MF = MatchFinder;
             // Only these five lower-case names are known. Any other word fails here, before a
             // file is read.
             if (v == "hc3")
                 p.o.encode.matchFinder = MF::HC3;
             else if (v == "hc4")
                 p.o.encode.matchFinder = MF::HC4;
             else if (v == "bt2")
                 p.o.encode.matchFinder = MF::BT2;
             else if (v == "bt3")
                 p.o.encode.matchFinder = MF::BT3;
             else if (v == "bt4")
                 p.o.encode.matchFinder = MF::BT4;
             else
                 Fail(kUsage, "--mf takes hc3, hc4, bt2, bt3 or bt4, not '" + v + "'");
         }},
        {{"--mode"},
         true,
         [](P &p, S &, S &v) {
             if (v == "fast")
                 p.o.encode.mode = Mode::Fast;
             else if (v == "normal")
                 p.o.encode.mode = Mode::Normal;
             else
                 Fail(kUsage, "--mode takes fast or normal, not '" + v + "'");
         }},
    };
    // clang-format on
    return table;
}

// Compares whole names, so a shortened --out is not taken for --output. Null means unknown:
// ParseArgs reports that as an error, while RefuseOptionAsValue takes it as a sign that the word
// is an ordinary value.
const OptionRow *FindOption(const std::string &name)
{
    for (const OptionRow &row : OptionTable())
        for (const std::string &n : row.names)
            if (n == name)
                return &row;
    return nullptr;
}

// A value that is itself an option ("-o --quiet") is nearly always a value forgotten: the option
// would be swallowed, and -o would write a file named like it. A value that must be such a word
// can still be given after "=", or as a path.
void RefuseOptionAsValue(const std::string &name, const OptionRow &row, const std::string &value)
{
    // A long option may carry its own value, so --stub=x.exe is cut to --stub before the lookup. A
    // word with a single dash is looked up whole.
    const std::string word = value.rfind("--", 0) == 0 ? value.substr(0, value.find('=')) : value;
    // Lets through a lone dash, a word without a leading dash and a dashed word that is no option.
    // In --lc -5, for example, -5 passes here and ParseNumber then refuses it with the allowed
    // range.
    if (word.size() < 2 || word[0] != '-' || !FindOption(word))
        return;
    // First names from OptionTable. An option missing here is still caught; only the advice in the
    // message changes.
    static const char *const takesFile[] = {"--output",  "--stub",     "--resource",
                                            "--inspect", "--extract",  "--encode-only",
                                            "--icon",    "--manifest", "--texts"};
    // Decides which way out is offered. After -o --quiet the advice is the path ./--quiet; after
    // --mf --quiet, where a path makes no sense, it is --mf=--quiet. The row's first name is used
    // there because only a long name can take an equals sign.
    const bool file = std::find(std::begin(takesFile), std::end(takesFile), row.names[0]) !=
                      std::end(takesFile);
    Fail(kUsage,
         name + " needs a value, and '" + value + "' is the option " + word + ": give " + name +
             "'s value before it" +
             (file ? " (for a file of that name: " + name + " ./" + value + ")"
                   : " (to give that word as the value: " + row.names[0] + "=" + value + ")"));
}

// Two words where one wizard goes: most often the setup to write, given without -o. The one that
// does not exist yet is taken to be that.
[[noreturn]] void FailTwoWizards(const std::vector<std::string> &wizards)
{
    std::string message = "more than one wizard given (" + wizards[0] + " and " + wizards[1] +
                          "): stubpack packs one wizard and writes the setup named by -o";
    // With three or more words there is no telling which belong together, so only the plain
    // message is given.
    if (wizards.size() == 2) {
        std::error_code ec;
        // A path that cannot be examined counts as absent, since the result serves only to word a
        // hint.
        const bool first = std::filesystem::exists(wizards[0], ec);
        const bool second = std::filesystem::exists(wizards[1], ec);
        // A hint needs exactly one existing file. With app.exe present and setup.exe not, both
        // "app.exe setup.exe" and the reverse order suggest "stubpack app.exe -o setup.exe". When
        // both or neither exist, nothing is guessed.
        if (first != second) {
            const std::string &wizard = first ? wizards[0] : wizards[1];
            const std::string &setup = first ? wizards[1] : wizards[0];
            message += "; to write the setup " + setup + ": stubpack " + wizard + " -o " + setup;
        }
    }
    Fail(kUsage, message);
}

// What holds once every option is read: one mode, the options that go with it.
void CheckTogether(Parsing &p)
{
    // The order of the tests matters. The wizard is moved into the options first, because the mode
    // count and most later tests read it there; the count comes before the tests on -o, --stub and
    // the face, which can then rely on exactly one mode being set.
    Options &o = p.o;
    if (p.wizards.size() > 1)
        FailTwoWizards(p.wizards);
    if (!p.wizards.empty())
        o.wizard = p.wizards[0];
    // Two comparisons cover all three: if lp and pb each agree with lc about being given, all are
    // given or none is.
    if ((p.lc >= 0) != (p.lp >= 0) || (p.lc >= 0) != (p.pb >= 0))
        Fail(kUsage, "--lc, --lp and --pb go together: give all three, e.g. --lc 3 --lp 0 --pb 2");
    // From here on, testing lc alone is enough to know whether the three were given.
    if (p.lc >= 0 && o.encode.fullSearch)
        Fail(kUsage, "--full-search chooses lc, lp and pb itself; give it or --lc --lp --pb");
    if (p.lc >= 0) {
        // The casts cannot meet -1, because all three are known to be given. Each is within 0..4
        // by itself, but the sum can still be too large: lc 3 with lp 2 makes 5 and is refused.
        o.encode.properties = LcLpPb{uint32_t(p.lc), uint32_t(p.lp), uint32_t(p.pb)};
        if (!o.encode.properties->Valid())
            Fail(kUsage, "lc + lp must be at most 4, the stub's decoder limit (got lc=" +
                             std::to_string(p.lc) + " lp=" + std::to_string(p.lp) + ")");
    }
    // Each test is a bool that counts as 0 or 1, so the sum is the number of modes asked for. A
    // wizard together with --inspect gives 2 and is refused below.
    const int modes = !o.wizard.empty() + !o.resource.empty() + !o.inspect.empty() +
                      !o.extract.empty() + !o.encodeOnly.empty();
    if (modes == 0)
        Fail(kUsage, "nothing to do: give a wizard (stubpack WIZARD.exe -o SETUP.exe), or "
                     "--resource, --inspect, --extract or --encode-only (see --help)");
    if (modes > 1)
        Fail(kUsage, "give only one of a wizard, --resource, --inspect, --extract, --encode-only");
    // Inspect is the one mode that prints instead of writing a file. The example in the message
    // follows the mode, so that the user can complete the command already typed.
    if (o.inspect.empty() && o.output.empty())
        Fail(kUsage,
             std::string("no output: give -o FILE, as in ") +
                 (!o.wizard.empty()    ? "stubpack " + o.wizard + " -o SETUP.exe"
                  : !o.extract.empty() ? "stubpack --extract " + o.extract + " -o WIZARD.exe"
                                       : "-o OUT"));
    if (!o.inspect.empty() && !o.output.empty())
        Fail(kUsage, "--inspect writes no file; drop -o");
    if (!o.stub.empty() && o.wizard.empty() && o.resource.empty())
        Fail(kUsage, "--stub only goes with a wizard or --resource");
    // Empty() also looks at --dpi-aware, so that flag alone with --inspect is reported here and
    // not by the next test.
    if (!o.face.Empty() && o.wizard.empty() && o.resource.empty())
        Fail(kUsage, "--icon, --version-info, --manifest, --dpi-aware and --texts only go with a "
                     "wizard or --resource");
    if (o.face.dpiAware && o.face.manifest.empty())
        Fail(kUsage, "--dpi-aware needs --manifest LEVEL");
    // These options are stored with the payload, so they need a mode that encodes one: a wizard or
    // --encode-only. A payload given with --resource is already complete.
    if (o.setupOptions != 0 && o.wizard.empty() && o.encodeOnly.empty())
        Fail(kUsage,
             "the setup options (" + OptionsText(o.setupOptions, o.silentWords) +
                 ") go into the payload "
                 "that stubpack encodes: give a wizard (--resource places a payload as it is)");
    // Exactly one mode is set by now, so the order of these tests does not affect the result. What
    // remains is a wizard or a ready payload, and both are packed.
    o.command = !o.inspect.empty()      ? Command::Inspect
                : !o.extract.empty()    ? Command::Extract
                : !o.encodeOnly.empty() ? Command::EncodeOnly
                                        : Command::Pack;
}

// Reads the words from left to right and lets each option's row change the Parsing, then checks
// the combination. Faults inside a single option are so reported in the order typed, and those
// between options only after all words are read.
Options ParseArgs(int argc, char **argv)
{
    Parsing p;
    p.o.argv0 = argv[0];
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size() && !p.stop; ++i) {
        const std::string &a = args[i];
        // A lone dash is not an option and counts as a wizard's name. Of the words that start with
        // a slash only /? is one, so absolute paths such as /tmp/app.exe stay file names.
        const bool looksLikeOption = (a.size() > 1 && a[0] == '-') || a == "/?";
        if (!looksLikeOption) {
            p.wizards.push_back(a);
            continue;
        }
        // "--name=value": the value is part of the same argument.
        const size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        // Without an equals sign eq is npos and substr takes the whole word. Only words with two
        // dashes are split, so -o=x is looked up as it stands and reported as unknown.
        const std::string name = a.substr(0, eq);
        const OptionRow *row = FindOption(name);
        if (!row)
            Fail(kUsage, "unknown option " + name + " (see --help)");
        std::string value;
        // A flag with a value attached, as in --quiet=1, is refused instead of having the value
        // ignored.
        if (!row->takesValue) {
            if (eq != std::string::npos)
                Fail(kUsage, name + " takes no value, not '" + a.substr(eq + 1) + "'");
        } else if (eq != std::string::npos) {
            // Taken as it is, even when it looks like an option: this is the way to give such a
            // word on purpose. It may be empty, as in --output=, which is left to the option's own
            // check.
            value = a.substr(eq + 1);
        } else {
            if (i + 1 >= args.size())
                Fail(kUsage, name + " needs a value: " + name + " VALUE or " + row->names[0] +
                                 "=VALUE (see --help)");
            // Moves the loop's index past the value, which would otherwise be read again as a
            // wizard or an option.
            value = args[++i];
            RefuseOptionAsValue(name, *row, value);
        }
        // The name goes along as typed, so a message says -o when the user wrote -o.
        row->apply(p, name, value);
    }
    // After --help, --version or --languages the command is already set and no input or output is
    // needed. The checks would refuse such a line with "nothing to do" and then choose another
    // command.
    if (!p.stop)
        CheckTogether(p);
    return p.o;
}

// The liblzma that runs is the shared library found at run time; the one built against is
// named too when it differs, since the encoder's output may depend on the release. Then the
// Debian revisions of what the build made from Debian's sources, written in by the build.
void PrintVersion()
{
    std::printf("stubpack %s\n", STUBPACK_VERSION);
    if (std::strcmp(lzma_version_string(), LZMA_VERSION_STRING) == 0)
        std::printf("liblzma %s\n", lzma_version_string());
    else
        std::printf("liblzma %s (built with %s)\n", lzma_version_string(), LZMA_VERSION_STRING);
    // fputs prints the text as it is, so a percent sign in it has no meaning, and adds no line
    // break; the text has to bring its own.
    std::fputs(kDependencyRevisions, stdout);
}

// Hands the options to the command and passes its status on. Help and Version are answered here
// and return kOk; the others report faults by throwing, which main turns into a message.
int Run(const Options &o)
{
    switch (o.command) {
    case Command::Help:
        // The argument fills the one %s in kHelp. An empty built-in path is shown as none, so that
        // the sentence in the help does not end in empty brackets.
        std::printf(kHelp, *BuiltInTemplate() ? BuiltInTemplate() : "none");
        return kOk;
    case Command::Version: PrintVersion(); return kOk;
    case Command::Languages: return ListLanguages();
    case Command::Pack: return Pack(o);
    case Command::Inspect: return Inspect(o);
    case Command::Extract: return Extract(o);
    case Command::EncodeOnly: return EncodeOnly(o);
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler that checks switches over enums can point out a new Command without a case.
    return kInternal;
}

} // namespace

// Parsing runs inside the try as well, so a usage error takes the same way out as a fault found
// while packing: one message through Say and the status as the exit code.
int main(int argc, char **argv)
{
    try {
        return Run(ParseArgs(argc, argv));
    } catch (const Failure &f) {
        Say(f.message);
        // The status was chosen where the fault was found, for example kUsage in ParseNumber or
        // kBadOutput in WriteOutput; it is only passed on here.
        return f.code;
    } catch (const std::bad_alloc &) {
        // This handler has to stand before the one for std::exception, which is a base of
        // bad_alloc and would take it first with a less helpful text.
        Say("out of memory");
        return kInternal;
    } catch (const std::exception &e) {
        // Takes library exceptions that no command turned into a Failure, such as a
        // filesystem_error. They carry no exit status of their own and so count as internal
        // errors.
        Say(e.what());
        return kInternal;
    }
}
