#include "report.h"

#include "code_page.h"
#include "icon_resource.h"
#include "language_id.h"
#include "manifest_resource.h"
#include "payload_check.h"
#include "texts_resource.h"
#include "utf.h"
#include "version_resource.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace stubpack {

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

namespace {

std::string TypeName(const ResourceName &n)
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

void PrintHeaders(const std::string &path, const std::vector<uint8_t> &file, const PeHeaders &h)
{
    const uint32_t computed = ComputePeChecksum(file.data(), file.size(), h.checkSumOffset);
    std::printf("%s: %s, %s, machine 0x%04x, %zu sections, checksum 0x%08x (%s)\n",
                path.c_str(), SizeText(file.size()).c_str(), h.pe32Plus ? "PE32+" : "PE32",
                h.machine, h.sections.size(), h.checkSum,
                h.checkSum == computed ? "matches" : "computed differs");
    if (h.Directory(kDirSecurity).size)
        std::printf("certificate table: %u bytes\n", h.Directory(kDirSecurity).size);
}

void PrintResources(const ResourceNode &root)
{
    std::printf("\nresources:\n  %-20s %-20s %-8s %10s\n", "type", "name", "language", "size");
    for (const ResourceLeaf &leaf : ListResources(root)) {
        std::string type = leaf.path.size() > 0 ? TypeName(leaf.path[0]) : "";
        std::string name = leaf.path.size() > 1 ? leaf.path[1].ToString() : "";
        std::string lang;
        for (size_t i = 2; i < leaf.path.size(); ++i)
            lang += (i > 2 ? "/" : "") + leaf.path[i].ToString();
        std::printf("  %-20s %-20s %-8s %10zu\n", type.c_str(), name.c_str(), lang.c_str(),
                    leaf.node->data.size());
    }
}

// The data entries of one type and name, any language.
std::vector<ResourceLeaf> Leaves(const ResourceNode &root, uint16_t type, uint16_t name)
{
    std::vector<ResourceLeaf> out;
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

std::string LanguageOf(const ResourceLeaf &l)
{
    return l.path[2].isString ? l.path[2].ToString() : Language(l.path[2].id);
}

void PrintIcons(const ResourceNode &root)
{
    for (const ResourceLeaf &l : ListResources(root)) {
        if (l.path.size() != 3 || !(l.path[0] == ResourceName::Id(kRtGroupIcon)))
            continue;
        std::printf("\nicon group %s, language %s:", l.path[1].ToString().c_str(), LanguageOf(l).c_str());
        try {
            const std::vector<IconGroupEntry> entries = ReadIconGroup(l.node->data);
            std::printf(" %zu frames\n", entries.size());
            for (const IconGroupEntry &e : entries)
                std::printf("  %ux%u, %u bits per pixel, %u bytes (RT_ICON %u)\n", e.width,
                            e.height, e.bitCount, e.bytes, e.id);
        } catch (const PeError &e) {
            std::printf(" damaged: %s\n", e.what());
        }
    }
}

void PrintVersion(const ResourceNode &root)
{
    for (const ResourceLeaf &l : Leaves(root, kRtVersion, 1)) {
        std::printf("\nversion block, language %s:\n", LanguageOf(l).c_str());
        const std::optional<VersionInfo> v = ReadVersionResource(l.node->data);
        if (!v) {
            std::printf("  damaged\n");
            continue;
        }
        std::printf("  %-18s %s (fixed)\n  %-18s %s (fixed)\n", "file version",
                    VersionText(v->fileVersion).c_str(), "product version",
                    VersionText(v->productVersion).c_str());
        for (const auto &[key, value] : v->strings)
            std::printf("  %-18s %s\n", key.c_str(), value.c_str());
    }
}

void PrintManifest(const ResourceNode &root)
{
    for (const ResourceLeaf &l : Leaves(root, kRtManifest, 1)) {
        std::printf("\nmanifest, language %s: ", LanguageOf(l).c_str());
        try {
            const ManifestFacts m = ReadManifest(l.node->data);
            std::printf("execution level %s", m.levelText.empty() ? "none" : m.levelText.c_str());
            std::printf(", DPI aware %s\n", m.dpiAware.empty() ? "no" : m.dpiAware.c_str());
        } catch (const ResourceInputError &e) {
            std::printf("unusable: %s\n", e.what());
        }
    }
}

// As a texts file writes it: a line feed as \n, a backslash as \\.
std::string Escaped(const std::u16string &text)
{
    std::string out;
    for (char c : Utf16ToUtf8(text))
        out += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

void PrintTexts(const ResourceNode &root)
{
    try {
        for (const LanguageTexts &lt : ReadTexts(root)) {
            // The stub reads them through the ANSI calls: as written only in the language's code page.
            const std::optional<uint16_t> cp = AnsiCodePage(lt.language);
            const std::string shown = !cp       ? "its code page unknown to stubpack"
                                      : *cp == 0 ? "shown as written in ASCII only (no ANSI code page)"
                                                 : "shown as written where the system's code page is " +
                                                       std::to_string(*cp);
            std::printf("\ntexts, language %s, %s:\n", Language(lt.language).c_str(), shown.c_str());
            for (const auto &[key, text] : lt.texts)
                std::printf("  %s=%s\n", TextKeyName(key), Escaped(text).c_str());
        }
    } catch (const PeError &e) {
        std::printf("\ntexts: damaged: %s\n", e.what());
    }
}

void PrintPayload(const ResourceNode &root)
{
    const ResourceNode *slot = FindResource(root, kRtRcData, 1, kLangEnUs);
    if (!slot) {
        std::printf("\npayload: none (no RT_RCDATA 1 in language 1033)\n");
        return;
    }
    const std::vector<uint8_t> &p = slot->data;
    std::printf("\npayload (RT_RCDATA 1, language 1033): %s\n", SizeText(p.size()).c_str());
    if (IsEmptySlot(p.data(), p.size())) {
        std::printf("  no wizard packed yet: the stub template's empty slot (properties byte "
                    "0xff, no stream);\n  make a setup of it with stubpack WIZARD.exe -o SETUP.exe "
                    "--stub THIS.exe\n");
        return;
    }
    const auto header = ParsePayloadHeader(p.data(), p.size());
    if (!header) {
        std::printf("  shorter than its 13-byte header\n");
        return;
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
    std::printf("  setup options     %s\n",
                !header->options    ? "none (the wizard gets the argument tail; exit code 0)"
                : *header->options ? OptionsText(*header->options).c_str()
                                   : "a block with none set");
    std::printf("  ratio             %s (payload / declared size)\n",
                Percent(p.size(), header->declaredSize).c_str());
    std::string why;
    if (DecodePayload(p.data(), p.size(), &why))
        std::printf("  check             decodes as the stub decodes it\n");
    else
        std::printf("  check             CORRUPT: %s\n", why.c_str());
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
}

Progress::Progress(ProgressMode mode, bool quiet, bool terminal, std::FILE *out,
                   std::function<Clock::time_point()> now)
    : enabled_(mode == ProgressMode::Always || (mode == ProgressMode::Auto && !quiet)),
      terminal_(terminal), out_(out), now_(std::move(now)), start_(now_()),
      next_(mode == ProgressMode::Always ? start_
            : terminal                   ? start_ + Clock::duration(std::chrono::seconds(1))
                                         : start_ + Clock::duration(kPlainEvery))
{
}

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
    if (!enabled_ || total == 0 || now < next_)
        return;
    const double percent = 100.0 * double(done) / double(total);
    if (terminal_) {
        std::fprintf(out_, "\rstubpack: compressing %5.1f%%", percent);
    } else {
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
        std::fprintf(out_, "stubpack: compressing, %.1f%% after %lld s\n", percent, seconds);
        next_ = now + kPlainEvery;
    }
    std::fflush(out_);
    shown_ = true;
}

} // namespace stubpack
