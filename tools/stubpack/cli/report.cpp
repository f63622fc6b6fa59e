/*
 * Prints what the tool tells its user: one-line messages on stderr, a listing of a setup's
 * contents on stdout, and a progress display on a stream the caller picks. PrintSetup walks one
 * parsed file section by section, from headers to payload. Both Say and Line pass their text
 * through Printable, so strings taken from an inspected file cannot break lines or steer the
 * terminal. Damaged icon groups, version blocks, manifests and texts become a line in the listing
 * instead of ending it. Progress stands apart and keeps its own clock and state between calls.
 */
#include "report.h"

#include "code_page.h"
#include "commands.h"
#include "icon_resource.h"
#include "language_id.h"
#include "manifest_resource.h"
#include "payload_check.h"
#include "pe_rewrite.h"
#include "texts_resource.h"
#include "utf.h"
#include "version_resource.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace stubpack {

// Escapes control and text-direction characters and copies other bytes unchanged, malformed and
// four-byte UTF-8 included. Backslashes are not doubled, so the result is for reading, not for
// parsing back; Escaped relies on this, as its own backslashes pass through Line untouched.
std::string Printable(const std::string &text)
{
    std::string out;
    const size_t n = text.size();
    // The cast matters where char is signed: a byte such as 0xe2 would otherwise be negative and
    // fail the range tests below.
    auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = byte(i);
        char buf[16];
        if (b < 0x20 || b == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", b);
            out += buf;
            continue;
        }
        // The code point of a two- or three-byte UTF-8 sequence at i, or 0.
        uint32_t cp = 0;
        size_t length = 0;
        // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII. The
        // length test comes first so that a sequence cut off at the end of the text is not read
        // past it.
        if (b >= 0xc2 && b <= 0xdf && i + 1 < n && (byte(i + 1) & 0xc0) == 0x80) {
            cp = uint32_t(b & 0x1f) << 6 | (byte(i + 1) & 0x3f);
            length = 2;
        } else if (b >= 0xe0 && b <= 0xef && i + 2 < n && (byte(i + 1) & 0xc0) == 0x80 &&
                   (byte(i + 2) & 0xc0) == 0x80) {
            cp = uint32_t(b & 0x0f) << 12 | uint32_t(byte(i + 1) & 0x3f) << 6 |
                 (byte(i + 2) & 0x3f);
            length = 3;
        }
        // These are the C1 controls, the direction marks, the line and paragraph separators, and
        // the direction embeddings, overrides and isolates. A cp of 0 matches none of them, so
        // length is 2 or 3 whenever control is true.
        const bool control = (cp >= 0x80 && cp <= 0x9f) || cp == 0x61c || cp == 0x200e ||
                             cp == 0x200f || (cp >= 0x2028 && cp <= 0x202e) ||
                             (cp >= 0x2066 && cp <= 0x2069);
        if (control) {
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
            out += buf;
            // The loop's own ++i steps over the remaining byte of the sequence.
            i += length - 1;
        } else {
            // Only the lead byte of a harmless sequence is copied here; its continuation bytes
            // match neither lead range and follow one by one.
            out += char(b);
        }
    }
    return out;
}

void Say(const std::string &message)
{
    std::fprintf(stderr, "stubpack: %s\n", Printable(message).c_str());
}

void Warn(const std::string &message)
{
    Say("warning: " + message);
}

std::string SizeText(uint64_t n)
{
    // The rounded figure appears only from ten units up: 10239 prints as bytes alone, 10240 as
    // "10240 bytes (10.0 KiB)".
    char buf[64];
    if (n >= (uint64_t(10) << 20))
        std::snprintf(buf, sizeof buf, "%" PRIu64 " bytes (%.1f MiB)", n, double(n) / (1 << 20));
    else if (n >= (uint64_t(10) << 10))
        std::snprintf(buf, sizeof buf, "%" PRIu64 " bytes (%.1f KiB)", n, double(n) / (1 << 10));
    else
        std::snprintf(buf, sizeof buf, "%" PRIu64 " bytes", n);
    return buf;
}

// A whole of 0 gives "0.0%" instead of a division by zero; a part larger than the whole gives more
// than 100%.
std::string Percent(uint64_t part, uint64_t whole)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
    return buf;
}

namespace {

// printf into a string.
std::string Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs a copy taken before it.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // n excludes the terminator, which the second pass writes over the string's own closing null,
    // hence size() + 1 there. A formatting error (negative n) yields an empty string.
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// One line of the listing: the listing's line breaks are these, and nothing in `text` adds any.
void Line(const std::string &text = "")
{
    std::fputs(Printable(text).c_str(), stdout);
    std::fputc('\n', stdout);
}

std::string TypeName(const ResourceName &n)
{
    if (n.isString)
        return n.ToString();
    // An entry's position is its type id, so the nullptr gaps must stay. 24 gives "24
    // (RT_MANIFEST)", while 13 and anything beyond the table give the bare number.
    static const char *names[] = {nullptr,  "CURSOR",       "BITMAP",       "ICON",  "MENU",
                                  "DIALOG", "STRING",       "FONTDIR",      "FONT",  "ACCELERATOR",
                                  "RCDATA", "MESSAGETABLE", "GROUP_CURSOR", nullptr, "GROUP_ICON",
                                  nullptr,  "VERSION",      "DLGINCLUDE",   nullptr, "PLUGPLAY",
                                  "VXD",    "ANICURSOR",    "ANIICON",      "HTML",  "MANIFEST"};
    if (n.id < sizeof names / sizeof *names && names[n.id])
        return std::to_string(n.id) + " (RT_" + names[n.id] + ")";
    return std::to_string(n.id);
}

void PrintHeaders(const std::string &path, const std::vector<uint8_t> &file, const PeHeaders &h)
{
    // The PE checksum does not count its own field, so the calculation needs the field's offset. h
    // must therefore have been parsed from this same file.
    const uint32_t computed = ComputePeChecksum(file.data(), file.size(), h.checkSumOffset);
    Line(Format("%s: %s, %s, machine 0x%04x, %zu sections, checksum 0x%08x (%s)", path.c_str(),
                SizeText(file.size()).c_str(), h.pe32Plus ? "PE32+" : "PE32", h.machine,
                h.sections.size(), h.checkSum,
                h.checkSum == computed ? "matches" : "computed differs"));
    if (h.Directory(kDirSecurity).size)
        Line(Format("certificate table: %u bytes", h.Directory(kDirSecurity).size));
}

void PrintResources(const ResourceNode &root)
{
    Line();
    Line("resources:");
    Line(Format("  %-20s %-20s %-8s %10s", "type", "name", "language", "size"));
    for (const ResourceLeaf &leaf : ListResources(root)) {
        // A path may be shorter or longer than type, name and language: missing levels leave their
        // column blank, and levels beyond the third are joined to the language with slashes.
        std::string type = leaf.path.size() > 0 ? TypeName(leaf.path[0]) : "";
        std::string name = leaf.path.size() > 1 ? leaf.path[1].ToString() : "";
        std::string lang;
        for (size_t i = 2; i < leaf.path.size(); ++i)
            lang += (i > 2 ? "/" : "") + leaf.path[i].ToString();
        Line(Format("  %-20s %-20s %-8s %10zu", type.c_str(), name.c_str(), lang.c_str(),
                    leaf.node->data.size()));
    }
}

// The data entries of one type and name, any language.
std::vector<ResourceLeaf> Leaves(const ResourceNode &root, uint16_t type, uint16_t name)
{
    std::vector<ResourceLeaf> out;
    // Only three-level paths are accepted, which is what lets callers hand the results to
    // LanguageOf.
    for (const ResourceLeaf &l : ListResources(root))
        if (l.path.size() == 3 && l.path[0] == ResourceName::Id(type) &&
            l.path[1] == ResourceName::Id(name))
            out.push_back(l);
    return out;
}

std::string Language(uint16_t id)
{
    const std::string tag = LanguageTag(id);
    return std::to_string(id) + (tag.empty() ? "" : " (" + tag + ")");
}

// Needs a path of at least three levels, since path[2] is read unchecked; Leaves and the test in
// PrintIcons see to that.
std::string LanguageOf(const ResourceLeaf &l)
{
    return l.path[2].isString ? l.path[2].ToString() : Language(l.path[2].id);
}

void PrintIcons(const ResourceNode &root)
{
    for (const ResourceLeaf &l : ListResources(root)) {
        if (l.path.size() != 3 || !(l.path[0] == ResourceName::Id(kRtGroupIcon)))
            continue;
        Line();
        const std::string group = Format(
            "icon group %s, language %s:", l.path[1].ToString().c_str(), LanguageOf(l).c_str());
        // The group is read before its heading is printed, so a damaged one takes a single line,
        // and the loop goes on to the next. Frame sizes come from the group's own data; the
        // RT_ICON entries are not looked up.
        try {
            const std::vector<IconGroupEntry> entries = ReadIconGroup(l.node->data);
            Line(group + Format(" %zu frames", entries.size()));
            for (const IconGroupEntry &e : entries)
                Line(Format("  %ux%u, %u bits per pixel, %u bytes (RT_ICON %u)", e.width, e.height,
                            e.bitCount, e.bytes, e.id));
        } catch (const PeError &e) {
            Line(group + " damaged: " + e.what());
        }
    }
}

void PrintVersion(const ResourceNode &root)
{
    for (const ResourceLeaf &l : Leaves(root, kRtVersion, 1)) {
        Line();
        Line("version block, language " + LanguageOf(l) + ":");
        const std::optional<VersionInfo> v = ReadVersionResource(l.node->data);
        if (!v) {
            Line("  damaged");
            continue;
        }
        Line(Format("  %-18s %s (fixed)", "file version", VersionText(v->fileVersion).c_str()));
        Line(Format("  %-18s %s (fixed)", "product version",
                    VersionText(v->productVersion).c_str()));
        // The strings are stored separately from the fixed numbers above and may disagree with
        // them, so both are shown.
        for (const auto &[key, value] : v->strings)
            Line(Format("  %-18s %s", key.c_str(), value.c_str()));
    }
}

void PrintManifest(const ResourceNode &root)
{
    for (const ResourceLeaf &l : Leaves(root, kRtManifest, 1)) {
        Line();
        const std::string head = "manifest, language " + LanguageOf(l) + ": ";
        // Caught per manifest, so an unusable one does not hide those in other languages.
        try {
            const ManifestFacts m = ReadManifest(l.node->data);
            Line(head + "execution level " + (m.levelText.empty() ? "none" : m.levelText) +
                 ", DPI aware " + (m.dpiAware.empty() ? "no" : m.dpiAware));
        } catch (const ResourceInputError &e) {
            Line(head + "unusable: " + e.what());
        }
    }
}

// As a texts file writes it: a line feed as \n, a backslash as \\ (any other control character,
// which no texts file holds, as Printable escapes it).
std::string Escaped(const std::u16string &text)
{
    std::string out;
    // Working byte by byte is sound because neither character occurs inside a multi-byte UTF-8
    // sequence. This must happen before Line, which would show a line feed as \x0a.
    for (char c : Utf16ToUtf8(text))
        out += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

void PrintTexts(const ResourceNode &root)
{
    // ReadTexts finishes before the first language is printed, so damage it finds replaces the
    // whole section rather than cutting it short.
    try {
        for (const LanguageTexts &lt : ReadTexts(root)) {
            // The stub reads them through the ANSI calls: as written only in the language's code
            // page.
            const std::optional<uint16_t> cp = AnsiCodePage(lt.language);
            // No value means the language is not known here; 0 means it is known but has no ANSI
            // code page.
            const std::string shown =
                !cp ? "its code page unknown to stubpack"
                : *cp == 0
                    ? "shown as written in ASCII only (no ANSI code page)"
                    : "shown as written where the system's code page is " + std::to_string(*cp);
            Line();
            Line("texts, language " + Language(lt.language) + ", " + shown + ":");
            for (const auto &[key, text] : lt.texts)
                Line(std::string("  ") + TextKeyName(key) + "=" + Escaped(text));
        }
    } catch (const PeError &e) {
        Line();
        Line(std::string("texts: damaged: ") + e.what());
    }
}

void PrintPayloadHeader(const std::vector<uint8_t> &p)
{
    Line(Format("payload (RT_RCDATA 1, language 1033): %s", SizeText(p.size()).c_str()));
    // Tested before the header is parsed: the slot's 0xff is 255, which would otherwise be listed
    // as an invalid properties byte.
    if (IsEmptySlot(p.data(), p.size())) {
        Line("  no wizard packed yet: the stub template's empty slot (properties byte 0xff, no "
             "stream);");
        Line("  make a setup of it with stubpack WIZARD.exe -o SETUP.exe --stub THIS.exe");
        return;
    }
    const auto header = ParsePayloadHeader(p.data(), p.size());
    if (!header) {
        Line("  shorter than its 13-byte header");
        return;
    }
    // The byte packs (pb * 5 + lp) * 9 + lc, with lc below 9 and lp and pb below 5, hence the
    // limit of 225. Example: 0x5d = 93 = (2 * 5 + 0) * 9 + 3, so lc=3 lp=0 pb=2.
    if (header->propertiesInRange)
        Line(Format("  properties byte   0x%02x (lc=%u lp=%u pb=%u)", header->properties,
                    header->split.lc, header->split.lp, header->split.pb));
    else
        Line(Format("  properties byte   0x%02x (not below 225: no valid lc/lp/pb)",
                    header->properties));
    Line(Format("  dictionary field  %u", header->dictionarySize));
    Line(Format("  declared size     %u", header->declaredSize));
    if (header->sizeHigh)
        Line(Format("  size, high half   %u (must be 0)", header->sizeHigh));
    Line(Format("  stream length     %zu", header->streamLength));
    // Three cases: no options block, a block with a nonzero value, and a block whose value is
    // zero.
    Line(std::string("  setup options     ") +
         (!header->options   ? "none (the wizard gets the argument tail; exit code 0)"
          : *header->options ? OptionsText(*header->options, header->silentWords)
                             : "a block with none set"));
    Line("  ratio             " + Percent(p.size(), header->declaredSize) +
         " (payload / declared size)");
    // Must precede the trial decode, so that an oversized declaration is never acted on. A size
    // exactly at the limit is still decoded.
    if (header->declaredSize > kMaxWizardSize) {
        Line("  check             not decoded: it declares more than the " +
             SizeText(kMaxWizardSize) + " of wizard a stub can unpack");
        return;
    }
    std::string why;
    // The lines above only repeat what the header declares; this is the step that tests the stream
    // itself.
    if (DecodePayload(p.data(), p.size(), &why))
        Line("  check             decodes as the stub decodes it");
    else
        Line("  check             CORRUPT: " + why);
}

void PrintPayload(const ResourceNode &root)
{
    Line();
    const ResourceNode *slot = PayloadSlot(root);
    if (slot)
        PrintPayloadHeader(slot->data);
    else
        Line("payload: none (no RT_RCDATA 1 in language 1033)");
    // Listed whether or not the expected slot exists.
    for (const ResourceLeaf &other : OtherPayloads(root))
        Line("  other payload     " + PayloadEntryName(other) + ": " +
             SizeText(other.node->data.size()) + ", REFUSED: the stub could run it instead");
}

} // namespace

void PrintSetup(const std::string &path, const std::vector<uint8_t> &file, const PeHeaders &h,
                const ResourceNode &root)
{
    PrintHeaders(path, file, h);
    PrintResources(root);
    PrintIcons(root);
    PrintVersion(root);
    PrintManifest(root);
    PrintTexts(root);
    PrintPayload(root);
    // Pushes the buffered listing out before any later message on stderr.
    std::fflush(stdout);
}

// ProgressMode::Always overrides quiet and makes the first report due at once. The parameter now
// has been moved from, so start_ calls the member now_; the class must declare now_ before start_,
// and start_ before next_, because members are initialised in declaration order.
Progress::Progress(ProgressMode mode, bool quiet, bool terminal, std::FILE *out,
                   std::function<Clock::time_point()> now)
    : enabled_(mode == ProgressMode::Always || (mode == ProgressMode::Auto && !quiet)),
      terminal_(terminal), out_(out), now_(std::move(now)), start_(now_()),
      next_(mode == ProgressMode::Always ? start_
            : terminal                   ? start_ + Clock::duration(std::chrono::seconds(1))
                                         : start_ + Clock::duration(kPlainEvery))
{}

// Erases the terminal's progress line so that later output starts on a clean one; lines written to
// a log stay.
Progress::~Progress()
{
    if (shown_ && terminal_)
        std::fputs("\r\033[K", out_);
}

void Progress::operator()(uint64_t done, uint64_t total)
{
    // Short runs stay quiet (unless asked to always show it); a terminal's line appears once the
    // run has lasted a second, a log's lines every few seconds, so that a build log shows the pack
    // is alive without filling up.
    const Clock::time_point now = now_();
    // A total of 0 would divide by zero below. On a terminal next_ is never moved on, so once it
    // has passed, every call redraws the line.
    if (!enabled_ || total == 0 || now < next_)
        return;
    const double percent = 100.0 * double(done) / double(total);
    if (terminal_) {
        // The carriage return overwrites the previous figure, and the fixed width keeps " 10.0" as
        // long as "100.0", so no old characters remain.
        std::fprintf(out_, "\rstubpack: compressing %5.1f%%", percent);
    } else {
        const long long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
        std::fprintf(out_, "stubpack: compressing, %.1f%% after %lld s\n", percent, seconds);
        // Counted from now rather than from the old next_, so a long gap between calls is not
        // followed by a burst of lines.
        next_ = now + kPlainEvery;
    }
    // The terminal line has no line feed, so without a flush it could sit in the buffer.
    std::fflush(out_);
    shown_ = true;
}

} // namespace stubpack
