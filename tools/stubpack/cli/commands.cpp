#include "commands.h"

#include "../../../src/ui/resource_ids.h"
#include "code_page.h"
#include "files.h"
#include "language_id.h"
#include "payload_check.h"
#include "pe_image.h"
#include "pe_rewrite.h"
#include "report.h"
#include "resource_tree.h"
#include "template_search.h"
#include "wizard_hints.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#define STUBPACK_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define STUBPACK_ISATTY(fd) isatty(fd)
#endif

namespace stubpack {

namespace {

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

std::vector<uint8_t> Encode(const std::vector<uint8_t> &in, const Options &o,
                            PayloadCheck *check = nullptr)
{
    EncodeOptions opts = o.encode;
    opts.memoryBudget = MemoryBudget(opts.memoryBudget);
    Progress progress(o.progress, o.quiet, STUBPACK_ISATTY(2));
    opts.progress = [&progress](uint64_t done, uint64_t total) { progress(done, total); };
    try {
        return EncodePayload(in.data(), in.size(), opts, nullptr, check);
    } catch (const std::invalid_argument &e) {
        Fail(kUsage, e.what());
    }
}

// A setup executable (or template) read whole, with its headers and resource tree.
struct Setup {
    std::vector<uint8_t> file;
    PeHeaders headers;
    ResourceNode resources;
};

Setup ReadSetup(const std::string &path)
{
    Setup setup;
    setup.file = ReadInput(path, "setup file", kBadTemplate);
    try {
        setup.headers = ParsePeHeaders(setup.file);
        setup.resources = ReadResources(setup.file, setup.headers);
    } catch (const PeError &e) {
        Fail(kBadTemplate, path + ": " + e.what());
    }
    return setup;
}

// The template rewritten with `resources` (its own tree when null) and the payload.
std::vector<uint8_t> Rewrite(const std::vector<uint8_t> &templ, const std::string &templatePath,
                             const ResourceNode *resources, const std::vector<uint8_t> &payload,
                             RewriteReport *report = nullptr)
{
    try {
        return resources ? ReplaceResources(templ, *resources, payload, report)
                         : ReplacePayload(templ, payload, report);
    } catch (const PeError &e) {
        FailUnusableTemplate(templatePath, e);
    }
}

// The template's resource tree with the face put in, and the texts it is to read back with.
struct FacedTree {
    ResourceNode resources;
    std::vector<LanguageTexts> texts;
    std::string captionWarning;
};

FacedTree FacedResources(const std::vector<uint8_t> &templ, const std::string &templatePath,
                         const Face &face)
{
    FacedTree faced;
    try {
        faced.resources = ReadResources(templ, ParsePeHeaders(templ));
    } catch (const PeError &e) {
        FailUnusableTemplate(templatePath, e);
    }
    const ResourceNode before = faced.resources;
    faced.texts = ApplyFace(faced.resources, face, templatePath);
    faced.captionWarning = TemplateCaptionWarning(before, faced.resources);
    return faced;
}

// A wizard that is itself a setup (or the bare template) packs without complaint but rarely as
// meant: the new setup would start the old one, which unpacks its own wizard.
void WarnIfStub(const std::string &path, const std::vector<uint8_t> &file)
{
    try {
        const PeHeaders headers = ParsePeHeaders(file);
        const ResourceNode resources = ReadResources(file, headers);
        if (!FindResource(resources, kRtDialog, IDD_PREPARING, kLangEnUs))
            return;
        const ResourceNode *slot = PayloadSlot(resources);
        if (!slot)
            return;
        if (IsEmptySlot(slot->data.data(), slot->data.size()))
            Warn("the wizard " + path +
                 " is a bare stub template, with no wizard in it: its "
                 "setup would only report a corrupt package");
        else
            Warn("the wizard " + path +
                 " is already a setup (it carries a payload): the new "
                 "setup would start it, and it would unpack its own wizard; to pack that wizard, "
                 "take it out first: stubpack --extract " +
                 path + " -o WIZARD.exe");
    } catch (const PeError &) {
        // Not readable as a template: an ordinary program.
    }
}

// A setup without options carries no block, so that its bytes and its stub's calls stay as they
// were.
std::vector<uint8_t> WithOptions(std::vector<uint8_t> payload, const Options &o)
{
    if (o.setupOptions != 0) {
        const std::vector<uint8_t> block = FormOptionsBlock(o.setupOptions, o.silentWords);
        payload.insert(payload.end(), block.begin(), block.end());
    }
    return payload;
}

// A stub made before the silent switch takes its block for no block, the words for spare bytes,
// and runs the setup without any of its options, window and boxes shown: only a template whose
// slot says that its stub knows the switch takes it.
void RefuseSilentSwitchUnknownTo(const std::vector<uint8_t> &templ, const std::string &path)
{
    const ResourceNode resources = ReadResources(templ, ParsePeHeaders(templ));
    const ResourceNode *slot = PayloadSlot(resources);
    const std::optional<uint32_t> known =
        slot ? SlotKnownOptions(slot->data.data(), slot->data.size()) : std::nullopt;
    if (!known || !(*known & kOptionSilentSwitch))
        Fail(kBadTemplate, "the stub template " + path +
                               " does not know --silent-switch (its "
                               "empty slot does not say so): its setup would ignore every setup "
                               "option and show its window and boxes; use the template this "
                               "stubpack came with");
}

void WarnOfSilentFailures(const Options &o)
{
    if ((o.setupOptions & kOptionSilentSwitch) && !(o.setupOptions & kOptionPassExitCode))
        Warn("--silent-switch without --pass-exit-code: a silent run that fails shows no box "
             "and exits 0, so its failure reaches nobody");
}

// The payload must decode back to the wizard by the stub's own rule before a setup carries it: a
// fault in the encoder must not ship as a setup that refuses to start or starts something else.
// The check has decoded the stream while it was encoded; what is left is the end, and the options
// block.
void CheckPayload(PayloadCheck &check, const std::vector<uint8_t> &payload)
{
    std::string why;
    switch (check.Finish(payload.data(), payload.size(), &why)) {
    case PayloadCheck::Outcome::Same: return;
    case PayloadCheck::Outcome::Refused:
        Fail(kInternal, "the encoded payload does not decode as the stub decodes it: " + why);
    case PayloadCheck::Outcome::Other:
        Fail(kInternal, "the encoded payload decodes to other bytes than the wizard");
    }
}

std::vector<uint8_t> ReadWizard(const Options &o)
{
    std::vector<uint8_t> wizard = ReadInput(o.wizard, "wizard", kBadInput, kMaxWizardSize,
                                            std::string(": ") + kWizardSizeReason);
    if (wizard.empty())
        Fail(kBadInput, "the wizard " + o.wizard + " is empty");
    if (!o.allowAnyPayload) {
        const std::string why = WhyNotAWindowsProgram(wizard);
        if (!why.empty())
            Fail(kBadInput, "the wizard " + o.wizard + " is not a Windows program: " + why +
                                " (--allow-any-payload takes it anyway)");
    }
    WarnIfStub(o.wizard, wizard);
    for (const std::string &hint : WizardHints(o.wizard, wizard, o.setupOptions))
        Warn(hint);
    return wizard;
}

} // namespace

int Pack(const Options &o)
{
    std::string origin;
    const std::string templatePath = FindTemplate(o.stub, o.argv0, &origin);
    RefuseOutputOverInput(o.output, o.resource.empty() ? o.wizard : o.resource,
                          o.resource.empty() ? "wizard" : "payload resource");
    RefuseOutputOverInput(o.output, templatePath, "stub template");
    for (const auto &[path, what] : FaceFiles(o.face))
        RefuseOutputOverInput(o.output, path, what);
    // The template and every input are checked before minutes go into compression.
    std::vector<uint8_t> templ;
    try {
        templ = ReadInput(templatePath, "stub template", kBadTemplate);
        Rewrite(templ, templatePath, nullptr, {});
        if (o.setupOptions & kOptionSilentSwitch)
            RefuseSilentSwitchUnknownTo(templ, templatePath);
    } catch (Failure &f) {
        f.message += " (" + origin + ")";
        throw;
    }
    const std::vector<uint8_t> wizard = o.resource.empty() ? ReadWizard(o) : std::vector<uint8_t>();
    WarnOfSilentFailures(o);
    const Face face = ReadFace(o.face, o.resource.empty() ? &wizard : nullptr);
    std::optional<FacedTree> faced;
    if (!o.face.Empty())
        faced = FacedResources(templ, templatePath, face);
    for (const std::string &w : face.warnings)
        Warn(w);
    if (faced && !faced->captionWarning.empty())
        Warn(faced->captionWarning);

    std::vector<uint8_t> payload;
    if (!o.resource.empty()) {
        payload = ReadInput(o.resource, "payload resource", kBadInput, UINT32_MAX);
        // A payload encoded with the switch earlier needs such a template just the same.
        const auto header = ParsePayloadHeader(payload.data(), payload.size());
        if (header && header->options && (*header->options & kOptionSilentSwitch))
            RefuseSilentSwitchUnknownTo(templ, templatePath);
    } else {
        PayloadCheck check(wizard.data(), wizard.size());
        payload = WithOptions(Encode(wizard, o, &check), o);
        CheckPayload(check, payload);
    }

    RewriteReport report;
    const std::vector<uint8_t> setup =
        Rewrite(templ, templatePath, faced ? &faced->resources : nullptr, payload, &report);
    if (faced)
        CheckWrittenFace(setup, faced->resources, faced->texts);
    WriteOutput(o.output, setup, true);
    if (report.droppedCertificate)
        Warn("dropped the template's certificate table (" + std::to_string(report.certificateSize) +
             " bytes); sign " + o.output + " again");
    if (o.quiet)
        return kOk;
    if (o.resource.empty())
        Say(o.output + ": wizard " + SizeText(wizard.size()) + ", payload " +
            SizeText(payload.size()) + " (" + Percent(payload.size(), wizard.size()) + "), setup " +
            SizeText(setup.size()));
    else
        Say(o.output + ": payload " + SizeText(payload.size()) + " placed as given, setup " +
            SizeText(setup.size()));
    return kOk;
}

namespace {

// A setup holding another RT_RCDATA 1 beside its payload could run that one: refused, after
// --inspect has listed it.
void RefuseOtherPayloads(const std::string &path, const Setup &setup)
{
    try {
        RefuseOtherPayloads(setup.resources);
    } catch (const PeError &e) {
        Fail(kBadTemplate, path + ": " + e.what());
    }
}

} // namespace

int Inspect(const Options &o)
{
    const Setup setup = ReadSetup(o.inspect);
    PrintSetup(o.inspect, setup.file, setup.headers, setup.resources);
    RefuseOtherPayloads(o.inspect, setup);
    return kOk;
}

int Extract(const Options &o)
{
    RefuseOutputOverInput(o.output, o.extract, "setup");
    const Setup setup = ReadSetup(o.extract);
    const ResourceNode *slot = PayloadSlot(setup.resources);
    if (!slot)
        Fail(kBadTemplate, o.extract + ": it has no payload (RT_RCDATA 1, language 1033)");
    RefuseOtherPayloads(o.extract, setup);
    if (IsEmptySlot(slot->data.data(), slot->data.size()))
        Fail(kBadInput, o.extract +
                            " has no wizard packed yet: it is a bare stub template (make a "
                            "setup with stubpack WIZARD.exe -o SETUP.exe --stub " +
                            o.extract + ")");
    const auto header = ParsePayloadHeader(slot->data.data(), slot->data.size());
    if (header && header->declaredSize > kMaxWizardSize)
        Fail(kBadInput, o.extract + ": the payload declares " + SizeText(header->declaredSize) +
                            ", above the " + SizeText(kMaxWizardSize) +
                            " of wizard a stub can "
                            "unpack (" +
                            kWizardSizeReason + "); not decoded");
    std::string why;
    const auto wizard = DecodePayload(slot->data.data(), slot->data.size(), &why);
    if (!wizard)
        Fail(kBadInput, o.extract + ": the payload is corrupt: " + why);
    WriteOutput(o.output, *wizard, true); // a program, executable as the setup that carried it
    if (!o.quiet)
        Say(o.output + ": payload " + SizeText(slot->data.size()) + " -> " +
            SizeText(wizard->size()));
    return kOk;
}

int ListLanguages()
{
    std::printf("%-12s %-44s %-10s %s\n", "tag", "language IDs", "code page", "dialog font");
    for (const LanguageEntry &l : Languages()) {
        std::string ids;
        for (const uint16_t id : l.ids) {
            char one[24];
            std::snprintf(one, sizeof one, "%s%u (0x%04x)", ids.empty() ? "" : ", ", unsigned(id),
                          unsigned(id));
            ids += one;
        }
        const std::optional<uint16_t> cp = AnsiCodePage(l.ids.front());
        const std::string page = !cp ? "unknown" : *cp == 0 ? "none" : std::to_string(*cp);
        std::printf("%-12s %-44s %-10s %s\n", l.tag, ids.c_str(), page.c_str(),
                    cp && NeedsShellFont(*cp) ? "MS Shell Dlg" : "MS Sans Serif");
    }
    return kOk;
}

int EncodeOnly(const Options &o)
{
    RefuseOutputOverInput(o.output, o.encodeOnly, "input");
    const std::vector<uint8_t> in = ReadInput(o.encodeOnly, "input", kBadInput, UINT32_MAX,
                                              " (the payload header records 32-bit sizes)");
    WarnOfSilentFailures(o);
    const std::vector<uint8_t> payload = WithOptions(Encode(in, o), o);
    WriteOutput(o.output, payload);
    if (!o.quiet)
        Say(o.output + ": " + SizeText(in.size()) + " -> " + SizeText(payload.size()) + " (" +
            Percent(payload.size(), in.size()) + ")");
    return kOk;
}

} // namespace stubpack
