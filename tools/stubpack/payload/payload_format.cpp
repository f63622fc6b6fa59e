/*
 * Turns payload fields into bytes and back, and puts the setup options into words. FormPayload
 * lays out the header and the stream; the bytes from FormOptionsBlock belong after them, and
 * ParsePayloadHeader reads the result through the stub's own ReadPayloadLayout. FormOptionsBlock
 * checks no word, so SilentWordsFault has to pass them first; both use SilentWordsBytes, so the
 * bytes judged are the bytes written.
 */
#include "payload_format.h"

#include "bytes.h"

#include <algorithm>

namespace stubpack {

namespace {

std::vector<uint8_t> SilentWordsBytes(const std::vector<std::string> &words)
{
    std::vector<uint8_t> bytes;
    for (const std::string &w : words) {
        bytes.insert(bytes.end(), w.begin(), w.end());
        bytes.push_back(0);
    }
    return bytes;
}

} // namespace

std::vector<uint8_t> FormOptionsBlock(uint32_t options, const std::vector<std::string> &silentWords)
{
    std::vector<uint8_t> out;
    if (options & kOptionSilentSwitch) {
        // The count is the words' size in bytes, not their number, taken before the resize makes
        // room for it: "/S" and "/quiet" give 3 + 7 = 10 bytes, the count at offset 10 and the
        // options block at 14.
        out = SilentWordsBytes(silentWords);
        const size_t at = out.size();
        out.resize(at + 4);
        PutSilentWordsCount(out.data() + at, uint32_t(at));
    }
    const size_t at = out.size();
    out.resize(at + kOptionsBlockSize);
    PutOptionsBlock(out.data() + at, options);
    return out;
}

std::string SilentWordsFault(const std::vector<std::string> &words)
{
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w.empty())
            return "a silent switch is a word, not an empty one";
        for (const char c : w) {
            // Unsigned, since a plain char may be signed: 0xE9 would then be negative and be
            // reported as a blank.
            const auto b = uint8_t(c);
            if (b < 0x21 || b > 0x7E || c == '"')
                return "the silent switch '" + w + "' holds " +
                       (b <= 0x20  ? std::string("a blank")
                        : c == '"' ? "a double quote"
                                   : "a byte above 0x7E") +
                       ": a switch is one word of printable ASCII characters, which the setup "
                       "finds between blanks";
        }
        // Given twice where the setup would take it for an earlier word: by the setup's own match.
        const std::vector<uint8_t> earlier =
            SilentWordsBytes(std::vector<std::string>(words.begin(), words.begin() + long(i)));
        // Only the words before this one are searched, so it cannot match itself.
        if (TailHoldsSilentWord(w.c_str(), earlier.data(), uint32_t(earlier.size())))
            return "the silent switch '" + w +
                   "' is given twice (letter case aside, as the "
                   "setup matches it)";
    }
    const std::vector<uint8_t> bytes = SilentWordsBytes(words);
    if (!IsSilentWords(bytes.data(), bytes.size()))
        return "the silent switches take " + std::to_string(bytes.size()) +
               " bytes with a NUL "
               "after each, above the " +
               std::to_string(kSilentWordsLimit) + " a setup carries";
    return "";
}

std::string OptionsText(uint32_t options, const std::vector<std::string> &silentWords)
{
    std::string text;
    if (options & kOptionWizardNameFirst)
        text += " --wizard-name-first";
    if (options & kOptionPassExitCode)
        text += " --pass-exit-code";
    if (options & kOptionSilentSwitch)
        for (const std::string &w : silentWords)
            text += " --silent-switch " + w;
    // Each option was added with a blank in front, and the first blank is cut here. On an empty
    // string substr(1) would throw.
    return text.empty() ? text : text.substr(1);
}

std::optional<uint32_t> SlotKnownOptions(const uint8_t *data, size_t size)
{
    if (!IsEmptySlot(data, size))
        return std::nullopt;
    const uint32_t known = Le32(data + kSlotKnownOptionsAt);
    // The options count only with their complement beside them: 5 needs 0xFFFFFFFA. Zeros in both
    // places fail, so they are not read as a stub that knows no options.
    if (Le32(data + kSlotKnownCheckAt) != ~known)
        return std::nullopt;
    return known;
}

std::optional<PayloadHeader> ParsePayloadHeader(const uint8_t *data, size_t size)
{
    PayloadLayout layout;
    // Only a short input is refused. Properties out of range still give a header, with
    // propertiesInRange false, so that a caller can report the fields.
    if (ReadPayloadLayout(data, size, &layout) == kPayloadShort)
        return std::nullopt;
    PayloadHeader h;
    h.properties = layout.properties;
    h.propertiesInRange = layout.properties < kPropertiesLimit;
    h.split = LcLpPb{layout.split.lc, layout.split.lp, layout.split.pb};
    h.dictionarySize = layout.dictionarySize;
    h.declaredSize = layout.declaredSize;
    h.sizeHigh = layout.sizeHigh;
    h.streamLength = layout.streamLength;
    if (layout.hasBlock)
        h.options = layout.options;
    for (uint32_t at = 0; at < layout.silentWordsSize; ++at) {
        const char *word = reinterpret_cast<const char *>(layout.silentWords) + at;
        h.silentWords.emplace_back(word);
        // Moves to the word's NUL, and the loop's ++at steps over it: for "/S" and "/quiet" in 10
        // bytes, at goes 0, 2, 3, 9, 10.
        at += uint32_t(h.silentWords.back().size());
    }
    return h;
}

std::vector<uint8_t> FormPayload(LcLpPb properties, uint32_t dictionarySize, uint32_t declaredSize,
                                 const std::vector<uint8_t> &stream)
{
    std::vector<uint8_t> out(kPayloadHeaderSize + stream.size());
    out[0] = properties.PropertiesByte();
    Put32(out, 1, dictionarySize);
    Put32(out, 5, declaredSize);
    Put32(out, 9, 0);
    std::copy(stream.begin(), stream.end(), out.begin() + kPayloadHeaderSize);
    return out;
}

} // namespace stubpack
