// The setup's face from the command line: its icon, version block, manifest and texts. Every input
// is read and checked before anything is encoded, then put into the template's resource tree; with
// none of the options the tree is left as it is.
#ifndef STUBPACK_FACE_H
#define STUBPACK_FACE_H

#include "icon_resource.h"
#include "resource_tree.h"
#include "texts_resource.h"
#include "version_resource.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace stubpack {

struct FaceOptions {
    std::string icon;                     // --icon FILE.ico
    std::vector<std::string> versionInfo; // --version-info KEY=VALUE, each
    std::string manifest;                 // --manifest LEVEL|wizard|FILE
    bool dpiAware = false;                // --dpi-aware
    std::vector<std::string> texts;       // --texts FILE, each

    bool Empty() const
    {
        return icon.empty() && versionInfo.empty() && manifest.empty() && !dpiAware &&
               texts.empty();
    }
};

struct Face {
    std::optional<std::vector<IconFrame>> icon;
    std::optional<VersionInfo> version;
    std::optional<std::vector<uint8_t>> manifest;
    std::vector<TextsFile> texts;
    std::vector<std::string> warnings; // for stderr, whatever --quiet says
};

// The files the options name, each with what it is ("icon", "manifest", "texts file").
std::vector<std::pair<std::string, std::string>> FaceFiles(const FaceOptions &o);

// Reads and checks every input: Failure with kUsage for a bad option value or a manifest level
// below the wizard's own, kBadInput for a file that is missing or unsound. `wizard` is the
// wizard's bytes, or null when a ready payload is placed (then `--manifest wizard` is refused).
Face ReadFace(const FaceOptions &o, const std::vector<uint8_t> *wizard);

// Puts the face into the template's tree: Failure with kBadTemplate when the template lacks what
// a part replaces, kBadInput for texts the progress window cannot show. Gives the texts it wrote,
// for CheckWrittenFace.
std::vector<LanguageTexts> ApplyFace(ResourceNode &resources, const Face &face,
                                     const std::string &templatePath);

// A warning when the boxes' English caption in `faced` (which every language without a caption of
// its own takes) is still the template's: the setup would show the stub's own product name.
// "" otherwise.
std::string TemplateCaptionWarning(const ResourceNode &templ, const ResourceNode &faced);

// Reads the written setup's resources again, as the loader and Windows will: every resource of
// `resources` (the tree the face was put in) but the payload must be there with the same bytes,
// and the texts must read back as `texts` says. Failure with kInternal naming the first
// difference: a setup that would not show what it was given is not written.
void CheckWrittenFace(const std::vector<uint8_t> &setup, const ResourceNode &resources,
                      const std::vector<LanguageTexts> &texts);

} // namespace stubpack

#endif
