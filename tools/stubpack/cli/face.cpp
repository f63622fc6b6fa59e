/*
 * Turns the face options into checked data, puts that data into a resource tree, and compares the
 * finished setup with it. ReadFace reads the input files and collects warnings, ApplyFace changes
 * the tree and returns the texts it wrote, and CheckWrittenFace needs that same tree and those
 * texts, so the three run in this order. Faults arrive from the resource code as PeError or
 * ResourceInputError and leave as Failure with an exit status, except where an unreadable manifest
 * or caption is an acceptable answer. The wizard's own manifest is read once and serves both the
 * level comparison and the warnings.
 */
#include "face.h"

#include "../../../src/ui/resource_ids.h"
#include "errors.h"
#include "files.h"
#include "manifest_resource.h"
#include "pe_image.h"
#include "utf.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace stubpack {

namespace {

// The level the wizard's own manifest (RT_MANIFEST 1, any language) asks for; unset when it has
// none or none that can be read.
struct WizardManifest {
    // Set before the manifest is read, so it stays true when reading fails. It tells "no manifest"
    // from "a manifest without a known level" in the message for --manifest wizard.
    bool present = false;
    std::optional<ExecutionLevel> level;
    std::string levelText;
    // The message of a ResourceInputError, else empty. When it is set, level is unset, because the
    // throw comes before the assignment.
    std::string fault;
};

// Hands the fault back instead of failing, because the callers differ: ReadFace only warns about a
// bad manifest, while --manifest wizard refuses it.
WizardManifest ReadWizardManifest(const std::vector<uint8_t> &wizard)
{
    WizardManifest m;
    try {
        const ResourceNode root = ReadResources(wizard, ParsePeHeaders(wizard));
        for (const ResourceLeaf &leaf : ListResources(root)) {
            // A path is type, name, language. The language is not compared, so the first manifest
            // listed decides and the break ignores later ones.
            if (leaf.path.size() != 3 || !(leaf.path[0] == ResourceName::Id(kRtManifest)) ||
                !(leaf.path[1] == ResourceName::Id(1)))
                continue;
            m.present = true;
            const ManifestFacts facts = ReadManifest(leaf.node->data);
            m.level = facts.level;
            m.levelText = facts.levelText;
            break;
        }
    } catch (const PeError &) {
        // No resources, or none that can be read: Windows finds no manifest either.
    } catch (const ResourceInputError &e) {
        m.fault = e.what();
    }
    return m;
}

// Tries the three forms in order: a level word, the word wizard, else a file path. Each form
// leaves its level in `level`, so the one comparison at the end covers all of them.
std::vector<uint8_t> ReadManifestOption(const FaceOptions &o, const std::vector<uint8_t> *wizard,
                                        const WizardManifest &own)
{
    std::optional<ExecutionLevel> level = ParseLevel(o.manifest);
    std::vector<uint8_t> manifest;
    if (o.manifest == "wizard") {
        if (!wizard)
            Fail(kUsage, "--manifest wizard takes the level from the wizard's manifest; with "
                         "--resource there is no wizard to read: give the level");
        // This comes before the level check: a fault leaves the level unset too, and the next
        // message would then hide the real cause.
        if (!own.fault.empty())
            Fail(kBadInput, "--manifest wizard: the wizard's manifest " + own.fault);
        if (!own.present || !own.level)
            Fail(kBadInput, std::string("--manifest wizard: the wizard has ") +
                                (own.present ? "a manifest without an execution level Windows knows"
                                             : "no manifest") +
                                " to take the level from; give one of asInvoker, "
                                "highestAvailable, requireAdministrator");
        level = own.level;
    }
    // Both the level words and wizard arrive here with a level, so --dpi-aware works with either.
    if (level) {
        manifest = BuildManifest(*level, o.dpiAware);
    } else {
        if (o.dpiAware)
            Fail(kUsage, "--dpi-aware goes with a level; a manifest file is taken as given, so "
                         "put dpiAware in " +
                             o.manifest + " itself");
        // With an error code, a path that cannot be examined counts as absent. A mistyped level
        // such as asinvoker so gets the list of accepted words, not a read error.
        std::error_code ec;
        if (!std::filesystem::exists(o.manifest, ec))
            Fail(kUsage,
                 "--manifest takes asInvoker, highestAvailable, requireAdministrator, wizard "
                 "or a manifest file; '" +
                     o.manifest + "' is none of them");
        manifest = ReadInput(o.manifest, "manifest", kBadInput, uint64_t(1) << 20);
        try {
            // Read only for checking and for the level; the file's bytes are returned unchanged. A
            // file that names no level passes, and the comparison below is then skipped.
            const ManifestFacts facts = ReadManifest(manifest);
            if (!facts.levelText.empty() && !facts.level)
                Fail(kBadInput, "the manifest " + o.manifest + " asks for the execution level '" +
                                    facts.levelText + "', which Windows does not know");
            level = facts.level;
        } catch (const ResourceInputError &e) {
            Fail(kBadInput, "the manifest " + o.manifest + ": " + e.what());
        }
    }
    // Relies on the order of the ExecutionLevel values. A wizard asking for requireAdministrator
    // with --manifest asInvoker is refused; an equal or higher level passes, and an unset level on
    // either side compares nothing.
    if (own.level && level && *level < *own.level)
        Fail(kUsage,
             "--manifest " + o.manifest + " asks for " + LevelName(*level) +
                 ", below the wizard's own " + LevelName(*own.level) +
                 ": such a setup cannot start it (CreateProcess fails with error 740); give "
                 "--manifest " +
                 LevelName(*own.level) + " or --manifest wizard");
    return manifest;
}

} // namespace

// Uses the same test as ReadManifestOption, so a manifest value is listed only when it would be
// read as a file.
std::vector<std::pair<std::string, std::string>> FaceFiles(const FaceOptions &o)
{
    std::vector<std::pair<std::string, std::string>> files;
    if (!o.icon.empty())
        files.emplace_back(o.icon, "icon");
    if (!o.manifest.empty() && o.manifest != "wizard" && !ParseLevel(o.manifest))
        files.emplace_back(o.manifest, "manifest");
    for (const std::string &t : o.texts)
        files.emplace_back(t, "texts file");
    return files;
}

// Fills only the parts whose option was given; ApplyFace leaves the rest of the tree alone. The
// parts are read in a fixed order, and the first bad one ends the run.
Face ReadFace(const FaceOptions &o, const std::vector<uint8_t> *wizard)
{
    Face face;
    if (!o.icon.empty()) {
        try {
            const std::vector<uint8_t> icon =
                ReadInput(o.icon, "icon", kBadInput, uint64_t(16) << 20);
            static const uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
            if (icon.size() >= sizeof kPng &&
                std::equal(std::begin(kPng), std::end(kPng), icon.begin())) {
                // For art.png the stem is art and the suggested file art.ico. The size test keeps
                // the compare offset in range and leaves a file named just .png whole. The match
                // is case-sensitive, so art.PNG gives art.PNG.ico.
                const std::string stem = o.icon.size() > 4 &&
                                                 o.icon.compare(o.icon.size() - 4, 4, ".png") == 0
                                             ? o.icon.substr(0, o.icon.size() - 4)
                                             : o.icon;
                Fail(kBadInput, "the icon " + o.icon +
                                    " is a PNG image, not an .ico file; wrap it in "
                                    "one, for example with icoutils: icotool -c -o " +
                                    stem + ".ico " + o.icon +
                                    " (a 256x256 image as it is: icotool -c --raw=" + o.icon +
                                    " -o " + stem + ".ico), then give --icon " + stem + ".ico");
            }
            face.icon = ParseIcoFile(icon);
        } catch (const ResourceInputError &e) {
            Fail(kBadInput, "the icon " + o.icon + " is not a sound .ico file: " + e.what());
        }
    }
    if (!o.versionInfo.empty()) {
        try {
            face.version = ParseVersionInfo(o.versionInfo, &face.warnings);
        } catch (const ResourceInputError &e) {
            // A usage error, not bad input, because these values stand on the command line itself.
            Fail(kUsage, std::string("--version-info: ") + e.what());
        }
    }
    // Read even without --manifest, for the warning below. Without a wizard the empty default has
    // no level and no fault, so no check fires.
    const WizardManifest own = wizard ? ReadWizardManifest(*wizard) : WizardManifest{};
    if (!own.fault.empty())
        face.warnings.push_back("the wizard's manifest " + own.fault +
                                ": Windows will refuse to start the wizard");
    if (!o.manifest.empty()) {
        face.manifest = ReadManifestOption(o, wizard, own);
    } else {
        if (own.level && *own.level != ExecutionLevel::AsInvoker)
            face.warnings.push_back(
                std::string("the wizard's manifest asks for ") + LevelName(*own.level) +
                ", and a setup without a manifest starts it only where Windows elevates the setup "
                "for its name; elsewhere CreateProcess fails with error 740 and the setup ends "
                "quietly: give --manifest " +
                LevelName(*own.level) + " (or --manifest wizard)");
    }
    for (const std::string &path : o.texts) {
        try {
            // The path goes along because the catch below adds no file name of its own to the
            // message.
            face.texts.push_back(
                ParseTextsFile(ReadInput(path, "texts file", kBadInput, uint64_t(1) << 20), path));
        } catch (const ResourceInputError &e) {
            Fail(kBadInput, e.what());
        }
    }
    return face;
}

// Changes the tree in place, one part after another. After a Failure it may hold only some of
// them, so it must not be written.
std::vector<LanguageTexts> ApplyFace(ResourceNode &resources, const Face &face,
                                     const std::string &templatePath)
{
    try {
        if (face.icon)
            ReplaceIcon(resources, IDI_MAIN, *face.icon);
        if (face.version)
            PutResource(resources, kRtVersion, 1, kLangEnUs, BuildVersionResource(*face.version));
        if (face.manifest)
            PutResource(resources, kRtManifest, 1, kLangEnUs, *face.manifest);
        return ApplyTexts(resources, face.texts);
    } catch (const PeError &e) {
        // The exception type decides the blame: PeError means the template, ResourceInputError the
        // user's input.
        FailUnusableTemplate(templatePath, e);
    } catch (const ResourceInputError &e) {
        Fail(kBadInput, e.what());
    }
}

std::string TemplateCaptionWarning(const ResourceNode &templ, const ResourceNode &faced)
{
    auto caption = [](const ResourceNode &root) -> std::optional<std::u16string> {
        try {
            for (const LanguageTexts &lt : ReadTexts(root))
                if (lt.language == kLangEnUs)
                    for (const auto &[key, text] : lt.texts)
                        if (key == TextKey::Caption)
                            return text;
        } catch (const PeError &) {
            // A damaged table: ApplyFace has said so where it matters.
        }
        return std::nullopt;
    };
    const std::optional<std::u16string> before = caption(templ);
    // Silent when the template has no readable English caption. Giving the template's own wording
    // through --texts still counts as unchanged and warns.
    if (!before || caption(faced) != before)
        return "";
    return "the boxes' caption is still the template's '" + Utf16ToUtf8(*before) +
           "', which names the stub's product in every box the setup shows: give yours with --texts "
           "FILE and a line caption=... in it (caption=Acme 3.0 Setup)";
}

// Looks in one direction only: each resource of the tree must be in the setup, but an extra one in
// the setup is not reported.
void CheckWrittenFace(const std::vector<uint8_t> &setup, const ResourceNode &resources,
                      const std::vector<LanguageTexts> &texts)
{
    const std::string failed = "the setup as written does not carry the face it was given: ";
    ResourceNode written;
    try {
        written = ReadResources(setup, ParsePeHeaders(setup));
    } catch (const PeError &e) {
        Fail(kInternal, failed + "its resources cannot be read back: " + e.what());
    }
    for (const ResourceLeaf &leaf : ListResources(resources)) {
        if (leaf.path.size() == 3 && leaf.path[0] == ResourceName::Id(kRtRcData) &&
            leaf.path[1] == ResourceName::Id(IDR_PAYLOAD))
            continue;
        std::string where;
        for (const ResourceName &n : leaf.path)
            where += (where.empty() ? "" : "/") + n.ToString();
        // Goes down one tree level for each part of the path. The break is needed because `found`
        // is null after a miss and the next turn would dereference it.
        const ResourceNode *found = &written;
        for (const ResourceName &n : leaf.path) {
            const auto it = std::find_if(found->children.begin(), found->children.end(),
                                         [&n](const ResourceNode &c) { return c.name == n; });
            found = it == found->children.end() ? nullptr : &*it;
            if (!found)
                break;
        }
        if (!found)
            Fail(kInternal, failed + "resource " + where + " is missing");
        if (found->data != leaf.node->data)
            Fail(kInternal, failed + "resource " + where + " holds other bytes");
    }
    // Equal bytes show only that the tree was written intact. This compares the texts as read back
    // with those ApplyFace reported.
    const std::string why = TextsDiffer(written, texts);
    if (!why.empty())
        Fail(kInternal, failed + why);
}

} // namespace stubpack
