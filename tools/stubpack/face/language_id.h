// Windows language IDs (LANGID: primary language in the low 10 bits, sublanguage above) and the
// tags that name them: a language with its region (de-DE, one ID) or a language alone (de).
//
// Windows picks a resource for the user's language by the exact ID, then by the ID of the
// primary language with the neutral sublanguage (0x0007 for every German region), so a language
// alone gives that neutral ID. Where one primary ID stands for languages or scripts that must not
// share texts, a language alone gives the ID of each of its regions instead: Chinese (0x0004
// reaches zh-TW and zh-HK users as well as zh-CN ones, and 0x7C04, zh-Hant, is reached by none),
// Croatian (0x001A also reaches Serbian and Bosnian users) and Norwegian Bokmal and Nynorsk,
// which share 0x0014 (the tag `no`).
#ifndef STUBPACK_LANGUAGE_ID_H
#define STUBPACK_LANGUAGE_ID_H

#include <cstdint>
#include <string>
#include <vector>

namespace stubpack {

struct LanguageChoice {
    std::vector<uint16_t> ids; // the IDs the texts go under; empty when refused
    std::string why;           // why it was refused, when there is more to say than "unknown"
};

// A language ID in decimal or 0x hex (taken as it is), or a tag from the table (case and '-' or
// '_' as one likes). Refused: anything else, a primary language of 0 included.
LanguageChoice ParseLanguage(const std::string &text);

// The tag for an ID of the table ("de-DE" for 1031, "de" for 7); "" for another.
std::string LanguageTag(uint16_t id);

// The table, for --languages: each tag with its IDs.
struct LanguageEntry {
    const char *tag;
    std::vector<uint16_t> ids;
};
const std::vector<LanguageEntry> &Languages();

} // namespace stubpack

#endif
