// Windows language IDs (LANGID: primary language in the low 10 bits, sublanguage above) and the
// tags that name them, such as de-DE.
#ifndef STUBPACK_LANGUAGE_ID_H
#define STUBPACK_LANGUAGE_ID_H

#include <cstdint>
#include <optional>
#include <string>

namespace stubpack {

// A language ID in decimal or 0x hex, or a tag with its region (case and '-' or '_' as one likes)
// from the table of the languages Windows has user interfaces in. nullopt for anything else,
// a primary language of 0 included.
std::optional<uint16_t> ParseLanguage(const std::string &text);

// "de-DE" for 1031; "" when the ID is not in the table.
std::string LanguageTag(uint16_t id);

} // namespace stubpack

#endif
