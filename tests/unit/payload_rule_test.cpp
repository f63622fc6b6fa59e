// One table of payload resources, each judged by both callers of the payload rule (format.h): the
// stub's LoadPayload through the fake, and stubpack's check (DecodePayload, and PayloadCheck fed
// the payload in pieces as the encoder writes it). Both must give the table's outcome: the same
// verdict, the same decoded bytes, the same options; the packer's reason names the fault.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/payload.h"
#include "platform/module.h"
#include "support.h"
#include "payload_check.h"
#include "payload_encoder.h"

namespace {

const DWORD kUntouched = 0xDEADBEEF;

// A stream from liblzma's LZMA1 encoder, which always ends with a marker, under a header that
// declares `declared` bytes.
std::vector<uint8_t> WithEndMarker(const std::vector<uint8_t> &data, uint32_t declared)
{
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 6);
    const lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> out(data.size() * 2 + 1024);
    size_t pos = 13;
    EXPECT_EQ(lzma_raw_buffer_encode(f, nullptr, data.data(), data.size(), out.data(), &pos,
                                     out.size()),
              LZMA_OK);
    out.resize(pos);
    out[0] = 0x5d;
    PutLe32(out, 1, o.dict_size);
    PutLe32(out, 5, declared);
    PutLe32(out, 9, 0);
    return out;
}

std::vector<uint8_t> Patched(std::vector<uint8_t> v, size_t at, uint8_t value)
{
    v[at] = value;
    return v;
}

std::vector<uint8_t> Declaring(std::vector<uint8_t> v, uint32_t size)
{
    PutLe32(v, 5, size);
    return v;
}

std::vector<uint8_t> WithDictionaryField(std::vector<uint8_t> v, uint32_t field)
{
    PutLe32(v, 1, field);
    return v;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t> &v, size_t bytes)
{
    return std::vector<uint8_t>(v.begin(), v.end() - static_cast<ptrdiff_t>(bytes));
}

// Whether the stub allocates anything on its way to a refusal.
enum class Allocates { kNo, kYes, kEither };

struct Case {
    const char *name;
    std::vector<uint8_t> resource;
    bool accepted;
    std::vector<uint8_t> decoded; // when accepted
    DWORD options;                // the stub's *optionsOut: kUntouched where it holds no header
    const char *why;              // part of the packer's reason, when refused
    Allocates allocates = Allocates::kEither;
};

class PayloadRuleTest : public StubTest {
protected:
    void Arrange() override
    {
        StubTest::Arrange();
        g_hModule = fake::Module();
    }

    bool Allocated() const
    {
        for (const auto &c : fake::Calls()) {
            if (c.name == "LocalAlloc")
                return true;
        }
        return false;
    }

    void JudgeByTheStub(const Case &c)
    {
        fake::AddResource(10, 1, c.resource);
        DWORD size = kUntouched, options = kUntouched;
        LPBYTE payload = LoadPayload(&size, MAKEINTRESOURCE(1), RT_RCDATA, &options);
        EXPECT_EQ(payload != nullptr, c.accepted) << "the stub's verdict";
        EXPECT_EQ(options, c.options) << "the stub's options";
        if (payload != nullptr) {
            ASSERT_EQ(size, c.decoded.size());
            EXPECT_TRUE(std::equal(c.decoded.begin(), c.decoded.end(), payload));
            EXPECT_EQ(fake::LiveBlocks(), 1u);
            ReleasePayload(payload);
        } else {
            EXPECT_EQ(size, kUntouched) << "the size is not written on a refusal";
            if (c.allocates != Allocates::kEither)
                EXPECT_EQ(Allocated(), c.allocates == Allocates::kYes);
        }
        EXPECT_EQ(fake::LiveBlocks(), 0u) << "nothing is left allocated";

        // Without an options out-parameter the loader decides the same.
        size = kUntouched;
        payload = LoadPayload(&size, MAKEINTRESOURCE(1), RT_RCDATA);
        EXPECT_EQ(payload != nullptr, c.accepted);
        ReleasePayload(payload);
        EXPECT_EQ(fake::LiveBlocks(), 0u);
    }

    static void JudgeByThePacker(const Case &c)
    {
        std::string why;
        const auto decoded = stubpack::DecodePayload(c.resource.data(), c.resource.size(), &why);
        EXPECT_EQ(decoded.has_value(), c.accepted) << "the packer's verdict: " << why;
        if (decoded)
            EXPECT_EQ(*decoded, c.decoded);
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << why;

        // Fed as it is written, in pieces of any size (none: all at the end), the check gives
        // the same verdict and reason (worded otherwise where it was fed a block that the stream
        // runs on into, payload_check.h).
        using Outcome = stubpack::PayloadCheck::Outcome;
        for (const size_t piece : {size_t(0), size_t(1), size_t(7), size_t(4096), SIZE_MAX}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            stubpack::PayloadCheck check(c.decoded.data(), c.decoded.size());
            for (size_t at = 0; piece != 0 && at < c.resource.size(); at += piece)
                check.Feed(c.resource.data() + at, std::min(piece, c.resource.size() - at));
            std::string checkWhy;
            EXPECT_EQ(check.Finish(c.resource.data(), c.resource.size(), &checkWhy),
                      c.accepted ? Outcome::Same : Outcome::Refused);
            if (!c.accepted &&
                checkWhy != "the stream runs on past its end, into the options block")
                EXPECT_EQ(checkWhy, why);
        }

        // The options as --inspect reads them: those of an intact block.
        const auto header = stubpack::ParsePayloadHeader(c.resource.data(), c.resource.size());
        if (c.options == kUntouched) {
            EXPECT_FALSE(header);
        } else if (c.options == kOptionsUnreadable) {
            EXPECT_FALSE(header->options);
        } else {
            EXPECT_EQ(header->options.value_or(0), c.options);
        }
    }
};

TEST_F(PayloadRuleTest, TheStubAndThePackerJudgeEveryPayloadAlike)
{
    const std::vector<uint8_t> data = RandomBytes(20000, 3);
    stubpack::EncodeOptions encode;
    encode.properties = stubpack::LcLpPb{};
    const std::vector<uint8_t> good = stubpack::EncodePayload(data.data(), data.size(), encode);
    const std::vector<uint8_t> none;

    const uint32_t both = kOptionWizardNameFirst | kOptionPassExitCode;
    const std::vector<uint8_t> block = OptionsBlock(both, ~both);
    auto blockDamagedAt = [&](size_t at) {
        std::vector<uint8_t> v = Joined(good, block);
        v[good.size() + at] ^= 0x20;
        return v;
    };
    auto withOptions = [&](uint32_t options) {
        return Joined(good, OptionsBlock(options, ~options));
    };

    // A range coder whose first bit says "match": nothing precedes it to copy from.
    std::vector<uint8_t> matchFirst(good.begin(), good.begin() + 13);
    matchFirst.insert(matchFirst.end(), {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Nothing declared: whatever follows the header is no stream anybody reads.
    const std::vector<uint8_t> empty = {0x5D, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::vector<uint8_t> unknownSize = good;
    PutLe32(unknownSize, 5, 0xFFFFFFFF);
    PutLe32(unknownSize, 9, 0xFFFFFFFF);
    const DWORD unreadable = kOptionsUnreadable;

    // The silent switch's words before the block: "/S", a NUL, their count (3), then the block.
    const DWORD silent = kOptionSilentSwitch | kOptionPassExitCode;
    const std::vector<uint8_t> silentBlock = OptionsBlock(silent, ~silent);
    auto silentTail = [&](std::vector<uint8_t> words, uint32_t count) {
        std::vector<uint8_t> v = Joined(good, words);
        v.resize(v.size() + 4);
        PutLe32(v, v.size() - 4, count);
        return Joined(v, silentBlock);
    };
    const std::vector<uint8_t> slashS = {'/', 'S', 0};
    const std::vector<uint8_t> twoWords = {'/', 'S', 0, '/', 'q', 'u', 'i', 'e', 't', 0};
    const uint8_t lc5 = 5 + 45 * 2, lc4lp1 = 4 + 9 * 1 + 45 * 2;
    const Allocates no = Allocates::kNo, yes = Allocates::kYes;

    // clang-format off
    const Case cases[] = {
        // Accepted: a stream that ends at the declared size, then nothing, spare bytes that are
        // not a block's room, or one intact options block.
        {"the stream alone", good, true, data, 0, ""},
        {"and a block: wizard name first", withOptions(kOptionWizardNameFirst), true, data,
         kOptionWizardNameFirst, ""},
        {"and a block: pass exit code", withOptions(kOptionPassExitCode), true, data,
         kOptionPassExitCode, ""},
        {"and a block: both", Joined(good, block), true, data, both, ""},
        {"and a block with none set", withOptions(0), true, data, 0, ""},
        {"a spare byte", Joined(good, {0xAA}), true, data, 0, ""},
        {"five spare bytes of junk", Joined(good, {0x00, 0xFF, 0x13, 0x37, 0x00}), true, data, 0,
         ""},
        {"11 spare zeros", Joined(good, std::vector<uint8_t>(11, 0)), true, data, 0, ""},
        {"13 spare zeros", Joined(good, std::vector<uint8_t>(13, 0)), true, data, 0, ""},
        {"64 spare zeros", Joined(good, std::vector<uint8_t>(64, 0)), true, data, 0, ""},
        {"64 spare random bytes", Joined(good, RandomBytes(64, 9)), true, data, 0, ""},
        {"a block cut by a byte: 11 spare bytes", Cut(Joined(good, block), 1), true, data, 0, ""},
        {"a byte after the block: 13 spare bytes", Joined(Joined(good, block), {0}), true, data, 0,
         ""},
        {"an end marker right after the last byte", WithEndMarker(data, uint32_t(data.size())),
         true, data, 0, ""},
        // The dictionary field limits nothing: the whole payload is the window.
        {"dictionary field 0", WithDictionaryField(good, 0), true, data, 0, ""},
        {"dictionary field 4096", WithDictionaryField(good, 4096), true, data, 0, ""},
        {"dictionary field all ones", WithDictionaryField(good, 0xFFFFFFFF), true, data, 0, ""},
        {"declared size 0, junk after the header", empty, true, none, 0, ""},
        {"declared size 0 and a block", Joined(empty, OptionsBlock(2, ~2u)), true, none, 2, ""},
        {"silent words /S", silentTail(slashS, 3), true, data, silent, ""},
        {"silent words /S and /quiet", silentTail(twoWords, 10), true, data, silent, ""},
        {"silent words as stubpack writes them",
         Joined(good, stubpack::FormOptionsBlock(silent, {"/S", "/quiet"})), true, data, silent,
         ""},
        {"declared size 0 and silent words",
         Joined(empty, stubpack::FormOptionsBlock(silent, {"/S"})), true, none, silent, ""},

        // Refused before anything is allocated: the header.
        {"empty", {}, false, none, kUntouched, "header", no},
        {"shorter than the header", Cut(good, good.size() - 12), false, none, kUntouched, "header",
         no},
        {"properties byte 225", Patched(good, 0, 225), false, none, 0, "below 225", no},
        {"properties byte 0xff (the template's empty slot)", Patched(good, 0, 0xFF), false, none, 0,
         "below 225", no},
        {"the size's high half set", Patched(good, 12, 1), false, none, 0, "high half", no},
        {"the all-ones size of unstated length", unknownSize, false, none, 0, "high half", no},
        {"declared size 0, high half set", Patched(Declaring(good, 0), 9, 1), false, none, 0,
         "high half", no},
        {"properties 225 before an intact block", Patched(Joined(good, block), 0, 225), false, none,
         both, "below 225", no},

        // Refused by the decoder's limit, whatever the declared size.
        {"lc + lp = 5", Patched(good, 0, lc5), false, none, 0, "lc + lp", yes},
        {"lc 4 lp 1", Patched(good, 0, lc4lp1), false, none, 0, "lc + lp", yes},
        {"properties 224 (lc 8 lp 4 pb 4)", Patched(good, 0, 224), false, none, 0, "lc + lp", yes},
        {"declared size 0, lc + lp = 5", Patched(Declaring(good, 0), 0, lc5), false, none, 0,
         "lc + lp", yes},
        {"declared size 0, properties 224", Patched(Declaring(good, 0), 0, 224), false, none, 0,
         "lc + lp", yes},

        // Refused: a stream that does not end exactly at the declared size.
        {"the header alone", Cut(good, good.size() - 13), false, none, 0, "the stream ends", yes},
        {"cut in its middle", Cut(good, good.size() / 2), false, none, 0, "the stream ends", yes},
        {"cut by its last byte", Cut(good, 1), false, none, 0, "the stream ends", yes},
        {"cut by 4 bytes", Cut(good, 4), false, none, 0, "the stream ends", yes},
        {"declared size one higher", Declaring(good, uint32_t(data.size() + 1)), false, none, 0,
         "the stream ends", yes},
        {"declared size one lower", Declaring(good, uint32_t(data.size() - 1)), false, none, 0,
         "does not end at the declared size", yes},
        {"declared size lowered to 1000", Declaring(good, 1000), false, none, 0,
         "does not end at the declared size", yes},
        {"an end marker one byte early", WithEndMarker(data, uint32_t(data.size() + 1)), false,
         none, 0, "end marker", yes},
        {"an end marker 100 bytes early", WithEndMarker(data, uint32_t(data.size() + 100)), false,
         none, 0, "end marker", yes},
        {"the first symbol a match", matchFirst, false, none, 0, "damaged", yes},
        {"the first stream byte not 0", Patched(good, 13, 0x01), false, none, 0, "damaged", yes},
        {"a damaged stream before an intact block", Joined(Cut(good, 1), block), false, none, both,
         "the stream", yes},

        // Refused: what follows the stream is damaged, or stands where it must not.
        {"12 spare zeros: a block's room", Joined(good, std::vector<uint8_t>(12, 0)), false, none,
         unreadable,
         "the 12 bytes after the stream are no intact setup options block: the "
         "package is damaged"},
        {"12 spare bytes of 0xAA", Joined(good, std::vector<uint8_t>(12, 0xAA)), false, none,
         unreadable, "no intact setup options block"},
        {"a block's marker damaged", blockDamagedAt(0), false, none, unreadable, "no intact"},
        {"a block's marker's last byte damaged", blockDamagedAt(3), false, none, unreadable,
         "no intact"},
        {"a block's options damaged", blockDamagedAt(4), false, none, unreadable, "no intact"},
        {"a block's check damaged", blockDamagedAt(11), false, none, unreadable, "no intact"},
        {"a block with an option no stub knows", withOptions(both | 8), false, none, unreadable,
         "no intact"},
        {"a byte between the stream and the block", Joined(Joined(good, {0}), block), false, none,
         both, "1 bytes after the stream are not the options block, which follows them"},
        {"two blocks", Joined(Joined(good, block), block), false, none, both,
         "12 bytes after the stream are not the options block"},

        // Refused: silent words that are not intact, or bytes before them.
        {"silent words counted one too many", silentTail(slashS, 4), false, none, unreadable,
         "silent switches"},
        {"silent words counted as 0", silentTail(slashS, 0), false, none, unreadable,
         "silent switches"},
        {"silent words counted past the resource", silentTail(slashS, 0x7FFFFFFF), false, none,
         unreadable, "silent switches"},
        {"silent words counted one too few: a byte before them", silentTail(slashS, 2), false,
         none, silent, "1 bytes after the stream are not the options block"},
        {"silent words without their last NUL", silentTail({'/', 'S', 'x'}, 3), false, none,
         unreadable, "silent switches"},
        {"an empty silent word", silentTail({'/', 'S', 0, 0}, 4), false, none, unreadable,
         "silent switches"},
        {"a silent word with a blank", silentTail({'/', ' ', 'S', 0}, 4), false, none, unreadable,
         "silent switches"},
        {"a silent word with a quote", silentTail({'"', 'S', 0}, 3), false, none, unreadable,
         "silent switches"},
        {"a silent word above 0x7E", silentTail({'/', 0xD3, 0}, 3), false, none, unreadable,
         "silent switches"},
        {"the switch's bit, no words and no count", Joined(good, silentBlock), false, none,
         unreadable, "silent switches"},
        {"declared size 0, silent words damaged",
         Joined(Declaring(good, 0), Joined({'/', 'S', 'x', 3, 0, 0, 0}, silentBlock)), false,
         none, unreadable, "silent switches"},
        // A block whose words are damaged may have asked for the exit code, whichever fault of
        // the header or the stream is judged first.
        {"silent words damaged, properties out of range",
         Patched(silentTail({'/', 'S', 'x'}, 3), 0, 225), false, none, unreadable, "not below 225"},
        {"silent words damaged, lc + lp = 5", Patched(silentTail({'/', 'S', 'x'}, 3), 0, lc5),
         false, none, unreadable, "lc + lp"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JudgeByTheStub(c);
        JudgeByThePacker(c);
        EndCase();
    }
}

} // namespace
