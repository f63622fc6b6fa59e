// The builders of the setup's face, one table of inputs and outcomes each: the icon file and group,
// the version block, the manifest, the texts and the progress window they go into, and the tree
// they are put in. What Windows reads back is the Wine suite's (tests/wine/e2e_face.py).
#include "code_page.h"
#include "dialog_template.h"
#include "icon_resource.h"
#include "language_id.h"
#include "manifest_resource.h"
#include "pe_image.h"
#include "progress_fit.h"
#include "resource_tree.h"
#include "texts_resource.h"
#include "utf.h"
#include "version_resource.h"

#include <gtest/gtest.h>

#include "face_fixtures.h"
#include "test_util.h"

using namespace stubpack;
using namespace testutil;
using namespace facefixtures;

namespace {

// Runs the callable and turns its outcome into text, so a table can compare acceptance and refusal
// alike. An exception of a type other than the two caught here is not swallowed: it leaves the
// helper and fails the test that called it.
template <typename F>
std::string Refusal(F f)
{
    try {
        f();
    } catch (const ResourceInputError &e) {
        // Bad user input comes back as the bare message, so the expected texts in the tables can
        // be matched as they are.
        return e.what();
    } catch (const PeError &e) {
        // The prefix keeps the two kinds of refusal apart: a test that expects "PeError: ..." also
        // fixes that the fault was laid on the template or its data, not on what the user gave.
        return std::string("PeError: ") + e.what();
    }
    // Stands for "nothing was thrown". It must not be empty, because the tables search for their
    // message with find(), and a text that names no fault has to differ from every expected
    // message.
    return "(accepted)";
}

// Reads the fixture from disk anew on each call, so a test may change its tree freely and still
// take a second, untouched one to compare with. The tree is used after the file's bytes in t are
// gone, so its nodes must not point into them.
ResourceNode FixtureTree()
{
    const std::vector<uint8_t> t = Read(FIXTURE_PLAIN);
    return ReadResources(t, ParsePeHeaders(t));
}

// Tells whether a template that is a build product is there. An empty path counts as not built;
// the callers then skip, or pass on to the next path, instead of failing in Read.
bool Built(const char *path)
{
    return *path && fs::exists(path);
}

// Goes through the three ways a frame's depth can be known: stated by the directory (frame 1),
// taken from the bitmap header (frame 2) or worked out from the PNG's IHDR (frame 3). Then a table
// takes the PNG rule through its colour types.
TEST(IconFile, ReadsEveryFrame)
{
    const std::vector<IconFrame> frames = ParseIcoFile(ThreeFrames());
    // Has to be an ASSERT: the lines below index the frames, and with fewer than three they would
    // read outside the vector.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].width, 16);
    EXPECT_EQ(frames[0].bitCount, 4);
    EXPECT_EQ(frames[0].image, Bitmap(16, 4));
    // Planes and depth the directory leaves 0 come from the bitmap's header and the PNG's IHDR.
    EXPECT_EQ(frames[1].planes, 1);
    EXPECT_EQ(frames[1].bitCount, 32);
    EXPECT_FALSE(frames[1].png);
    EXPECT_TRUE(frames[2].png);
    // The parsed frame keeps the directory's byte as it stands, where 0 means 256, since a byte
    // cannot hold 256. ReadIconGroup gives the width widened, so the group test below expects 256
    // for this same frame.
    EXPECT_EQ(frames[2].width, 0); // 256
    EXPECT_EQ(frames[2].planes, 1);
    EXPECT_EQ(frames[2].bitCount, 32);

    // A PNG frame's depth is its bit depth times its channels, but for a palette's indices.
    // clang-format off
    const struct {
        // The expected count is depth times channels: grey and alpha at 16 bits is 2 x 16 = 32,
        // RGBA at 16 bits is 4 x 16 = 64. A palette image has one index per pixel whatever its
        // colours hold, so 4 bits stay 4 and are not multiplied by three.
        const char *name;
        uint8_t colourType, depth;
        uint16_t bitCount;
    } pngs[] = {
        {"grey", 0, 8, 8},         {"grey, 16 bits", 0, 16, 16}, {"RGB", 2, 8, 24},
        {"palette of 4 bits", 3, 4, 4}, {"palette", 3, 8, 8},    {"grey and alpha", 4, 8, 16},
        {"grey and alpha, 16 bits", 4, 16, 32}, {"RGBA", 6, 8, 32}, {"RGBA, 16 bits", 6, 16, 64},
    };
    // clang-format on
    for (const auto &p : pngs) {
        // Planes and bits are given as 0 in the directory, which forces the reader to take them
        // from the image. With other values there, the checks below could pass without the IHDR
        // being looked at.
        const std::vector<IconFrame> one =
            ParseIcoFile(Ico({{48, 0, 0, Png(48, p.colourType, p.depth)}}));
        EXPECT_EQ(one[0].bitCount, p.bitCount) << p.name;
        EXPECT_EQ(one[0].planes, 1) << p.name;
    }
}

// Each damaged file is the good one with a single field changed or its end cut off, so the refusal
// can only come from that one fault. The messages number frames from 1, while the offsets here
// count entries from 0.
TEST(IconFile, RefusesWhatIsNotASoundIcon)
{
    const std::vector<uint8_t> good = ThreeFrames();
    // Returns a copy of the good file with one little-endian field overwritten, of 2 bytes when
    // width is 2 and of 4 bytes otherwise. The good file itself stays as it was for the next case.
    auto with = [&](size_t at, uint32_t v, int width) {
        std::vector<uint8_t> f = good;
        width == 2 ? Put16(f, at, uint16_t(v)) : Put32(f, at, v);
        return f;
    };
    // This is offset 22. Within an entry the image's size is at +8 and its offset at +12, which is
    // what the cases below change; the first entry starts at 6 and the third at 38.
    const size_t second = 6 + 16; // the second frame's directory entry
    std::vector<uint8_t> notAnImage = good;
    // The second image starts at 54 + 296 = 350, behind the directory and the 16x16 bitmap, so 16
    // bits are enough to read its offset. Overwriting its first byte turns the header size 40 into
    // 88, which is neither a bitmap header's size nor the start of a PNG signature.
    notAnImage[Le16(good, second + 12)] = 'X'; // the bitmap header's size field
    // clang-format off
    const struct {
        // The directory takes 6 + 3 x 16 = 54 bytes, so 53 is both a file one byte short of it and
        // an offset on its last byte. The first image is 296 bytes from 54 to 350, so a size of
        // 297 runs one byte into the second. Offset 0xffffffff plus 4264 bytes would come to 4263
        // in 32 bits, well inside the file, so the sum has to be taken wider.
        const char *name;
        std::vector<uint8_t> file;
        std::string message;
    } cases[] = {
        {"empty", {}, "0 bytes, shorter than the 6-byte icon header"},
        {"five bytes", {0, 0, 1, 0, 1}, "shorter than the 6-byte icon header"},
        {"a cursor", with(2, 2, 2), "a cursor file (type 2), not an icon"},
        {"another type", with(2, 7, 2), "its header is not an icon file's"},
        {"reserved field set", with(0, 1, 2), "its header is not an icon file's"},
        {"no frames", with(4, 0, 2), "it has no frames"},
        {"directory cut off", std::vector<uint8_t>(good.begin(), good.begin() + 6 + 16 * 3 - 1),
         "its directory of 3 frames is cut off at 53 bytes"},
        {"an empty frame", with(second + 8, 0, 4), "frame 2 is empty"},
        {"a frame inside the directory", with(second + 12, 6 + 16 * 3 - 1, 4),
         "frame 2 at offset 53 lies inside the icon directory"},
        {"a frame past the end", with(second + 8, uint32_t(good.size()), 4),
         "frame 2 (" + std::to_string(good.size()) + " bytes at offset"},
        {"a frame one byte too long", with(6 + 16 * 2 + 8, Png(256).size() + 1, 4), "frame 3 ("},
        {"an offset that wraps", with(second + 12, 0xffffffffu, 4), "frame 2 ("},
        {"two frames at one offset", with(second + 12, Le16(good, 6 + 12), 4), "frames 1 and 2 overlap"},
        {"a frame running into the next", with(6 + 8, Le16(good, second + 12) - Le16(good, 6 + 12) + 1, 4),
         "frames 1 and 2 overlap"},
        {"neither PNG nor bitmap", notAnImage, "frame 2 is neither a PNG image nor a bitmap"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Looks for a part of the message only, so a case need not spell out all of its numbers.
        // The second run of the parser is for the failure text: gtest evaluates what is streamed
        // only when the check fails.
        EXPECT_NE(Refusal([&] { ParseIcoFile(c.file); }).find(c.message), std::string::npos)
            << Refusal([&] { ParseIcoFile(c.file); });
    }
}

// The frames become RT_ICON images under the lowest free ids, listed by the template's group in
// its language; the template's own images go, and an image the group does not list stays.
TEST(IconGroup, ListsTheNewFramesInPlaceOfTheTemplates)
{
    if (!Built(FIXTURE_PLAIN))
        GTEST_SKIP() << "the fixture template is not built";
    ResourceNode root = FixtureTree();
    // Put in before the icon is replaced, so that id 2 is taken when the new frames look for ids.
    // It shows both that a foreign image is kept and that the numbering steps over it.
    PutResource(root, kRtIcon, 2, kLangEnUs, {1, 2, 3}); // not the group's
    const std::vector<IconFrame> frames = ParseIcoFile(ThreeFrames());
    ReplaceIcon(root, 1, frames);
    const ResourceNode *group = FindResource(root, kRtGroupIcon, 1, kLangEnUs);
    ASSERT_NE(group, nullptr);
    const std::vector<IconGroupEntry> entries = ReadIconGroup(group->data);
    ASSERT_EQ(entries.size(), 3u);
    // Id 1 is free once the template's own image has gone, 2 is held by the image put in above, so
    // the three frames take 1, 3 and 4, in the order of the file.
    const uint16_t ids[] = {1, 3, 4};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].id, ids[i]);
        // The group entry repeats the image's length, and a loader goes by it, so it must agree
        // with the RT_ICON data found under the entry's id. The image is looked up in the group's
        // own language, since the two have to be found together.
        EXPECT_EQ(entries[i].bytes, frames[i].image.size());
        const ResourceNode *image = FindResource(root, kRtIcon, ids[i], kLangEnUs);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->data, frames[i].image);
    }
    // Reads back as the real width, although the frame and the byte in the group say 0.
    EXPECT_EQ(entries[2].width, 256u);
    EXPECT_EQ((FindResource(root, kRtIcon, 2, kLangEnUs)->data), (std::vector<uint8_t>{1, 2, 3}));

    // Without a group there is no language and no list of old images to go by, so replacing is
    // refused rather than a group made up. It is a PeError because the template lacks something,
    // not the user's icon.
    ResourceNode none = FixtureTree();
    RemoveResource(none, kRtGroupIcon, 1, kLangEnUs);
    EXPECT_EQ(Refusal([&] { ReplaceIcon(none, 1, frames); }),
              "PeError: it has no icon group 1 (RT_GROUP_ICON) to replace");
}

// A loader finds a resource by binary search: named entries first, by name, then ids ascending.
TEST(ResourceTree, PutKeepsTheOrderALoaderSearchesAndRemovePrunes)
{
    if (!Built(FIXTURE_PLAIN))
        GTEST_SKIP() << "the fixture template is not built";
    ResourceNode root = FixtureTree();
    // The types go in as 24, 16, 2, 5 and the dialog's languages as 1031, 1024, so code that
    // merely appended them would leave both levels out of order. The fixture already has a dialog
    // in 1033.
    PutResource(root, kRtManifest, 1, kLangEnUs, {1});
    PutResource(root, kRtVersion, 1, kLangEnUs, {2});
    PutResource(root, 2, 1, kLangEnUs, {3});
    PutResource(root, kRtDialog, 1, 1031, {4});
    PutResource(root, kRtDialog, 1, 1024, {5});
    // Lists the names of one level in their stored order. ToString puts a string name in quotes,
    // which tells the named type MYTYPE from the numeric ones.
    auto ids = [](const ResourceNode &dir) {
        std::vector<std::string> v;
        for (const ResourceNode &c : dir.children)
            v.push_back(c.name.ToString());
        return v;
    };
    // Ids sort as numbers: 10 comes after 6, where sorting them as text would put it before 2. The
    // named type stands first although it was in the fixture before the others were added.
    EXPECT_EQ(ids(root),
              (std::vector<std::string>{"\"MYTYPE\"", "2", "3", "5", "6", "10", "14", "16", "24"}));
    // Follows the list just checked: index 3 at the root is type 5, the dialogs, and its first
    // child is the dialog with id 1, whose children are the languages.
    const ResourceNode &dialogs = root.children[3].children[0];
    EXPECT_EQ(ids(dialogs), (std::vector<std::string>{"1024", "1031", "1033"}));
    // Same type, id and language as before, so the data is exchanged and no second leaf appears;
    // two leaves with one path could not be told apart by a search.
    PutResource(root, kRtVersion, 1, kLangEnUs, {9}); // replaces
    EXPECT_EQ(FindResource(root, kRtVersion, 1, kLangEnUs)->data, std::vector<uint8_t>{9});

    // The version was the only leaf under type 16, so its empty parent directories go with it and
    // 16 is missing from the list below. The second call finds nothing and says so by returning
    // false, without throwing. Type 5 stays, as dialogs in 1024 and 1033 remain.
    EXPECT_TRUE(RemoveResource(root, kRtVersion, 1, kLangEnUs));
    EXPECT_FALSE(RemoveResource(root, kRtVersion, 1, kLangEnUs));
    EXPECT_TRUE(RemoveResource(root, kRtDialog, 1, 1031));
    EXPECT_EQ(ids(root),
              (std::vector<std::string>{"\"MYTYPE\"", "2", "3", "5", "6", "10", "14", "24"}));
    // Index 3 still means the dialogs, because the type that was pruned sorted behind them.
    EXPECT_EQ(ids(root.children[3].children[0]), (std::vector<std::string>{"1024", "1033"}));
}

TEST(VersionInfo, TakesTheStandardKeysAndTheirNumbers)
{
    std::vector<std::string> notes;
    const VersionInfo v =
        ParseVersionInfo({"ProductVersion=2.5", "CompanyName=Acme Ltd", "FileVersion=3.0.1",
                          "PrivateBuild=by hand", "FileDescription=Überall Setup", "Comments=a=b"},
                         &notes);
    EXPECT_EQ(v.fileVersion, (std::array<uint16_t, 4>{3, 0, 1, 0}));
    EXPECT_EQ(v.productVersion, (std::array<uint16_t, 4>{2, 5, 0, 0}));
    // The PrivateBuild string sets this flag; no key sets it directly. Below, SpecialBuild gives
    // 0x20 in the same way, as the version format wants the flag wherever the string is present.
    EXPECT_EQ(v.fileFlags, 0x08u);
    EXPECT_TRUE(notes.empty());
    const std::vector<std::pair<std::string, std::string>> inOrder = {
        {"CompanyName", "Acme Ltd"}, {"FileDescription", "Überall Setup"},
        {"FileVersion", "3.0.1"},    {"ProductVersion", "2.5"},
        {"Comments", "a=b"},         {"PrivateBuild", "by hand"}};
    // "Comments=a=b" shows that an item is split at its first '=' only, so a value may contain
    // more of them.
    EXPECT_EQ(v.strings, inOrder);

    // clang-format off
    const struct {
        // Missing parts count as 0, 65535 is the highest value of a part, and leading zeros are
        // allowed up to five digits: "00012" is 12. Six digits are refused in the next test even
        // where the value is only 1.
        std::string item;
        std::array<uint16_t, 4> fixed;
    } numbers[] = {
        {"FileVersion=7", {7, 0, 0, 0}},
        {"FileVersion=1.2.3.4", {1, 2, 3, 4}},
        {"FileVersion=65535.0.65535.00012", {65535, 0, 65535, 12}},
    };
    // clang-format on
    for (const auto &n : numbers)
        EXPECT_EQ(ParseVersionInfo({n.item}, nullptr).fileVersion, n.fixed) << n.item;

    // A version with other characters than digits and dots is taken as plain text: the string is
    // kept, the fixed number stays 0 and a note tells the user. The notes were empty until here,
    // so the single one counted below comes from this call.
    const VersionInfo text = ParseVersionInfo({"FileVersion=3.0 beta", "SpecialBuild=x"}, &notes);
    EXPECT_EQ(text.fileVersion, (std::array<uint16_t, 4>{}));
    EXPECT_EQ(text.fileFlags, 0x20u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("the fixed file version (which Explorer shows) stays 0.0.0.0"),
              std::string::npos);
}

// Refused here is what would otherwise be lost or misread in silence: a key in the wrong case, a
// key given twice even with the same value, an empty value. A version made of digits and dots
// alone must be a valid one; it does not fall back to plain text as "3.0 beta" does.
TEST(VersionInfo, RefusesBadItems)
{
    // clang-format off
    const struct {
        // The items are parsed together, so a fault may lie between two of them. The value of 1025
        // bytes is one more than the limit, and 65536 one more than a 16-bit part can hold.
        std::vector<std::string> items;
        std::string message;
    } cases[] = {
        {{"CompanyName"}, "'CompanyName' is not KEY=VALUE"},
        {{"Company=Acme"}, "unknown key 'Company' (the keys: CompanyName, FileDescription"},
        {{"companyname=Acme"}, "unknown key 'companyname'"},
        {{"CompanyName=Acme", "CompanyName=Acme"}, "CompanyName is given twice"},
        {{"ProductName="}, "ProductName has an empty value"},
        {{"ProductName=\xff\xfe"}, "ProductName's value is not UTF-8"},
        {{"ProductName=" + std::string(1025, 'a')}, "longer than 1024 bytes"},
        {{"FileVersion=1.70000"}, "FileVersion '1.70000' is not one to four numbers of 0 to 65535"},
        {{"FileVersion=65536"}, "is not one to four numbers"},
        {{"ProductVersion=1.2.3.4.5"}, "ProductVersion '1.2.3.4.5' is not one to four numbers"},
        {{"FileVersion=1..2"}, "is not one to four numbers"},
        {{"FileVersion=1."}, "is not one to four numbers"},
        {{"FileVersion=.1"}, "is not one to four numbers"},
        {{"FileVersion=000001"}, "is not one to four numbers"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_NE(Refusal([&] { ParseVersionInfo(c.items, nullptr); }).find(c.message),
                  std::string::npos)
            << c.items[0] << ": " << Refusal([&] { ParseVersionInfo(c.items, nullptr); });
}

// The block's outline read at the format's fixed places, then the whole read back.
TEST(VersionBlock, IsLaidOutAsTheFormatSaysAndReadsBack)
{
    // The product name mixes accented letters with a character above U+FFFF, which takes two
    // UTF-16 units. Lengths counted in characters or UTF-8 bytes instead of units would shift what
    // follows it and break the reading back.
    const VersionInfo v = ParseVersionInfo({"CompanyName=Acme", "FileVersion=1.2.3.4",
                                            "ProductVersion=5.6", "ProductName=Ünïcödé 𝄞"},
                                           nullptr);
    const std::vector<uint8_t> b = BuildVersionResource(v);
    // The first three words of the block are its total length, the length of its value and the
    // kind of value, where 0 means binary. The total must equal the resource's size exactly, with
    // no padding counted or left over.
    EXPECT_EQ(Le16(b, 0), b.size());
    EXPECT_EQ(Le16(b, 2), 52); // the fixed part
    EXPECT_EQ(Le16(b, 4), 0);
    std::u16string key;
    // The key ends at a zero unit and has no length of its own, so it is read unit by unit from
    // behind the 6-byte header.
    for (size_t at = 6; Le16(b, at); at += 2)
        key += char16_t(Le16(b, at));
    EXPECT_EQ(key, u"VS_VERSION_INFO");
    // The key is 15 characters and a terminator, 32 bytes, so it ends at 38 and the value starts
    // at the next multiple of 4.
    const size_t fixed = 40; // 6 + 32 bytes of key, aligned to 4
    EXPECT_EQ(Le32(b, fixed), 0xfeef04bdu);
    EXPECT_EQ(Le32(b, fixed + 8), 0x00010002u); // file version, most significant half
    EXPECT_EQ(Le32(b, fixed + 12), 0x00030004u);
    EXPECT_EQ(Le32(b, fixed + 16), 0x00050006u); // product version
    EXPECT_EQ(Le32(b, fixed + 32), 0x4u);        // VOS__WINDOWS32
    EXPECT_EQ(Le32(b, fixed + 36), 0x1u);        // VFT_APP
    // The names are searched for as raw UTF-16 bytes, because their places depend on the lengths
    // of the strings before them. This compares the host's byte order with the block's, so it
    // holds on a little-endian host.
    const std::string all(b.begin(), b.end());
    for (const std::u16string &s : {std::u16string(u"StringFileInfo"), std::u16string(u"040904B0"),
                                    std::u16string(u"VarFileInfo"), std::u16string(u"Translation")})
        EXPECT_NE(all.find(std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2)),
                  std::string::npos);
    // Language 0x0409 and code page 0x04b0 as two little-endian words. They must name the same
    // pair as the string table's key "040904B0", or a program that looks up the strings by this
    // translation will not find them. The block ends right behind them.
    const std::string translation = "\x09\x04\xb0\x04";
    EXPECT_EQ(all.substr(all.size() - 4), translation);

    const std::optional<VersionInfo> back = ReadVersionResource(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->strings, v.strings);
    EXPECT_EQ(back->fileVersion, v.fileVersion);
    EXPECT_EQ(back->productVersion, v.productVersion);
    // The cuts leave nothing, part of the header, part of the fixed value (which runs from 40 to
    // 92) and all but the last byte. The length word goes on claiming the full size, so a reader
    // that trusted it would run past the end. Whether a damaged block is rejected or partly read
    // is left open.
    for (size_t cut : {size_t(0), size_t(5), size_t(60), b.size() - 1}) {
        std::vector<uint8_t> damaged(b.begin(), b.begin() + long(cut));
        if (cut >= 2)
            Put16(damaged, 0, uint16_t(b.size()));
        const auto r = ReadVersionResource(damaged); // never reads outside
        EXPECT_TRUE(!r || r->strings.size() <= v.strings.size());
    }
}

// Keeps each byte as it is, zeros and bytes that are not UTF-8 included, so the tests can hand
// over malformed text as readily as good text.
std::vector<uint8_t> Bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Builds a manifest for each level with and without DPI awareness and reads it back, then tries
// the reader alone on manifests written in other styles. Only the second part shows that the
// reader goes by namespaces and not by the exact text BuildManifest writes.
TEST(Manifest, ItsLevelAndDpiAwarenessReadBack)
{
    for (ExecutionLevel level : {ExecutionLevel::AsInvoker, ExecutionLevel::HighestAvailable,
                                 ExecutionLevel::RequireAdministrator})
        for (bool dpi : {false, true}) {
            const std::vector<uint8_t> xml = BuildManifest(level, dpi);
            const ManifestFacts f = ReadManifest(xml);
            EXPECT_EQ(f.level, level);
            // The fact kept is the manifest's own text, not a flag: "true" when the element is
            // there and empty when it is left out.
            EXPECT_EQ(f.dpiAware, dpi ? "true" : "");
            const std::string text(xml.begin(), xml.end());
            EXPECT_NE(text.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),
                      std::string::npos); // 10, 11
            EXPECT_NE(text.find("{e2011457-1546-43c5-a5fe-008deee3d3f0}"),
                      std::string::npos); // Vista
            // Windows XP SP2 refuses an element that declares two namespaces.
            for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
                // Takes the text from '<' up to the next '>' as one tag and counts its "xmlns",
                // prefixed or not. That is enough for the manifests built here; it is no general
                // parser, as a '>' inside an attribute value would end the tag too early.
                const std::string tag = text.substr(at, text.find('>', at) - at);
                size_t declared = 0;
                for (size_t x = tag.find("xmlns"); x != std::string::npos;
                     x = tag.find("xmlns", x + 1))
                    ++declared;
                EXPECT_LE(declared, 1u) << tag;
            }
        }
    // A wizard's, as other tools write them: asm.v2 trust info, prefixed names, no level at all.
    EXPECT_EQ(ReadManifest(Read(FIXTURE_ADMIN_MANIFEST)).level,
              ExecutionLevel::RequireAdministrator);
    // The prefixes a and t are arbitrary and the quotes are single ones. Only the namespace
    // addresses tell what the elements are, so a reader that looked for a literal
    // "<requestedExecutionLevel" would miss the level here.
    const ManifestFacts prefixed = ReadManifest(Bytes(
        "<a:assembly xmlns:a='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'>"
        "<t:trustInfo xmlns:t='urn:schemas-microsoft-com:asm.v3'><t:security><t:requestedPrivileges>"
        "<t:requestedExecutionLevel level='highestAvailable'/></t:requestedPrivileges></t:security>"
        "</t:trustInfo></a:assembly>"));
    EXPECT_EQ(prefixed.level, ExecutionLevel::HighestAvailable);
    const ManifestFacts none = ReadManifest(
        Bytes("<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'/>"));
    // No level given is a state of its own, not the same as asInvoker; callers have to test the
    // optional before using it.
    EXPECT_FALSE(none.level);
    const ManifestFacts odd = ReadManifest(Bytes(
        "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'><trustInfo "
        "xmlns='urn:schemas-microsoft-com:asm.v3'><security><requestedPrivileges><requestedExecutionLevel "
        "level='RequireAdministrator'/></requestedPrivileges></security></trustInfo></assembly>"));
    // Level names are matched with their case, so a capital R makes this an unknown level. The
    // text is kept beside the empty level, which lets a caller tell "none given" from "given but
    // not understood" and name the value.
    EXPECT_FALSE(odd.level);
    EXPECT_EQ(odd.levelText, "RequireAdministrator");
    // In the wrong namespace Windows does not see it, and neither do we.
    const ManifestFacts elsewhere = ReadManifest(Bytes(
        "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'><trustInfo>"
        "<security><requestedPrivileges><requestedExecutionLevel level='requireAdministrator'/>"
        "</requestedPrivileges></security></trustInfo></assembly>"));
    // The trustInfo element declares no namespace and so inherits asm.v1 from the assembly
    // element. The spelling of the level is correct here; the namespace alone makes it go unseen.
    EXPECT_FALSE(elsewhere.level);
}

// Two layers are checked in turn: first that the text is well-formed XML, then that its root is
// the assembly element in asm.v1 with manifestVersion 1.0. The wording after "it is not
// well-formed XML:" is that of the Expat parser, followed by the line where it stopped.
TEST(Manifest, RefusesWhatWindowsWouldNotStart)
{
    // clang-format off
    const struct {
        const char *name;
        std::string xml;
        std::string message;
    } cases[] = {
        {"empty", "", "it is not well-formed XML: no element found at line 1"},
        {"unclosed", "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'>\n<a>\n",
         "it is not well-formed XML: no element found at line 3"},
        {"mismatched", "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'><a></b></assembly>",
         "it is not well-formed XML: mismatched tag at line 1"},
        {"two roots", "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'/><x/>",
         "junk after document element"},
        {"an empty XML version",
         "<?xml version=''?>\n<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'/>",
         "it is not well-formed XML: XML declaration not well-formed at line 1"},
        {"a duplicate attribute", "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0' a='1' a='2'/>",
         "duplicate attribute"},
        {"undeclared prefix", "<x:assembly manifestVersion='1.0'/>", "unbound prefix"},
        {"another root", "<application xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'/>",
         "its root is not an assembly element in the urn:schemas-microsoft-com:asm.v1 namespace"},
        {"no namespace", "<assembly manifestVersion='1.0'/>", "its root is not an assembly element"},
        {"asm.v3 as the root's", "<assembly xmlns='urn:schemas-microsoft-com:asm.v3' manifestVersion='1.0'/>",
         "its root is not an assembly element"},
        {"no manifestVersion", "<assembly xmlns='urn:schemas-microsoft-com:asm.v1'/>",
         "its assembly element has no manifestVersion=\"1.0\""},
        {"manifestVersion 2.0", "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='2.0'/>",
         "no manifestVersion=\"1.0\""},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = Refusal([&] { ReadManifest(Bytes(c.xml)); });
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
    }
}

// Tags match whatever their case, with '-' or '_' between the parts, and IDs may be decimal or
// hexadecimal. An ID is the primary language plus 1024 times the sublanguage: German is 7, and
// de-DE is 1 x 1024 + 7 = 1031.
TEST(Language, TagsAndIds)
{
    using Ids = std::vector<uint16_t>;
    // clang-format off
    const struct {
        const char *text;
        Ids ids; // empty: refused
        // Compared as a whole and empty for most refusals: only zh and sr explain themselves,
        // since there the language is known and the user has to choose a script. Numbers with a
        // sign, a trailing space or stray letters are refused without a reason, as are 0 and 1024,
        // both of which have primary language 0.
        const char *why;
    } cases[] = {
        {"de-DE", {1031}, ""}, {"DE_de", {1031}, ""}, {"en-US", {1033}, ""}, {"ja-JP", {0x0411}, ""},
        {"pt-BR", {0x0416}, ""}, {"sr-Latn-RS", {0x241a}, ""}, {"zh-TW", {0x0404}, ""}, {"zh-CN", {0x0804}, ""},
        // A language alone: its neutral sublanguage, which every region falls back to ...
        {"de", {0x0007}, ""}, {"FR", {0x000c}, ""}, {"ja", {0x0011}, ""}, {"no", {0x0014}, ""},
        // ... but where that neutral ID is another language's fallback too: each region's ID.
        {"zh-Hans", {0x0804, 0x1004}, ""}, {"zh_hant", {0x0404, 0x0c04, 0x1404}, ""},
        {"hr", {0x041a, 0x101a}, ""}, {"nb", {0x0414}, ""}, {"nn", {0x0814}, ""},
        {"zh", {}, "zh names two scripts: give zh-Hans (Simplified Chinese, shown to zh-CN and zh-SG) or "
                   "zh-Hant (Traditional Chinese, shown to zh-TW, zh-HK and zh-MO)"},
        {"sr", {}, "sr names two scripts: give sr-Latn-RS or sr-Cyrl-RS"},
        {"1031", {1031}, ""}, {"0x0407", {1031}, ""}, {"0X40C", {0x040c}, ""}, {"7", {7}, ""},
        {"0x7c04", {0x7c04}, ""}, {"deu", {}, ""}, {"de-", {}, ""}, {"xx-YY", {}, ""}, {"", {}, ""},
        {"0", {}, ""}, {"1024", {}, ""}, {"65536", {}, ""}, {"0x10000", {}, ""}, {"1031 ", {}, ""},
        {"-1031", {}, ""}, {"10z", {}, ""},
    };
    // clang-format on
    for (const auto &c : cases) {
        const LanguageChoice got = ParseLanguage(c.text);
        EXPECT_EQ(got.ids, c.ids) << "'" << c.text << "'";
        EXPECT_EQ(got.why, c.why) << "'" << c.text << "'";
    }
    // The way back from ID to tag, used in messages. An ID may be usable without having a tag:
    // 0x7c04 is accepted above and gives an empty string here, so callers need the number as well.
    EXPECT_EQ(LanguageTag(1031), "de-DE");
    EXPECT_EQ(LanguageTag(7), "de");
    EXPECT_EQ(LanguageTag(0x0414), "nb-NO");
    EXPECT_EQ(LanguageTag(0x7c04), "");
}

// For texts that are meant to be good: a refusal is not caught, so a mistake in a test's own text
// fails the test loudly. The name matters, as it is the prefix of each message about the file
// ("t.texts:2: ...").
TextsFile File(const std::string &text, const std::string &name = "t.texts")
{
    return ParseTextsFile(Bytes(text), name);
}

// The counterpart of File for checking refusals: the same parse, with the result dropped and only
// the message, or "(accepted)", returned.
std::string Texts(const std::string &file, const std::string &name = "t.texts")
{
    return Refusal([&] { ParseTextsFile(Bytes(file), name); });
}

// One file mixes a byte order mark, both kinds of line ending, blank lines, indented comments and
// spaces around key and value. None of them may end up in a text or throw off the line count.
TEST(TextsFile, ReadsKeysEscapesAndTheLanguage)
{
    const TextsFile f = ParseTextsFile(
        Bytes("\xef\xbb\xbf# a comment\r\n\r\n  caption = Acme %1 Setup  \r\n"
              "corrupt=Broken.\\nTry again, 100% sure. C:\\\\Temp\n"
              "   # indented comment\nlanguage=de-DE\nno-temp-dir=Kein Ordner:\\n\\n%1 (%%)\n"),
        "de.texts");
    EXPECT_EQ(f.languages, std::vector<uint16_t>{1031});
    ASSERT_EQ(f.texts.size(), 3u);
    EXPECT_EQ(f.texts[0], std::make_pair(TextKey::Caption, std::u16string(u"Acme %1 Setup")));
    // In the file a backslash and n make a line break and two backslashes make one. The lone '%'
    // is kept as it is, because this text is not one the stub fills inserts into; in caption it
    // would be refused.
    EXPECT_EQ(f.texts[1].second, u"Broken.\nTry again, 100% sure. C:\\Temp");
    // "%%" stays doubled. Parsing only checks the inserts and leaves them in the text for the stub
    // to fill in.
    EXPECT_EQ(f.texts[2].second, u"Kein Ordner:\n\n%1 (%%)");
    EXPECT_EQ(f.lines, (std::vector<unsigned>{3, 4, 7}));
    // Without a language line the list stays empty rather than holding en-US, so it can still be
    // seen that none was given. ApplyTexts takes such a file for the English texts.
    EXPECT_TRUE(ParseTextsFile(Bytes("progress-text=x"), "en").languages.empty());
}

TEST(TextsFile, RefusesNamingTheLine)
{
    const std::string caption64(64, 'c');
    // Each of these letters takes two bytes in UTF-8 but one UTF-16 unit, so the file holds 4096
    // bytes and the message must say 2048 characters. A limit checked on the file's bytes would
    // refuse texts half as long.
    const std::u16string wide2048(2048, u'\u00e4');
    // clang-format off
    const struct {
        // The buffers set the limits: 128 bytes hold 64 double-byte characters, less the
        // terminator 63, and 4096 bytes hold 2047. In caption, no-temp-dir and no-temp-file only
        // %1 and %% may follow a percent sign; "%%%" is a good %% with a lone % behind it, and
        // "%1!d!" is refused for the format it adds to the insert.
        const char *name;
        std::string file;
        std::string message;
    } cases[] = {
        {"no texts", "# nothing\n\n", "t.texts: it gives no texts"},
        {"only a language", "language=1031\n", "t.texts: it gives no texts"},
        {"no equals sign", "caption=A\ncaption A\n", "t.texts:2: no '=' (a line is key=value)"},
        {"unknown key", "\ncaptoin=A\n", "t.texts:2: unknown key 'captoin' (the keys: caption, corrupt, "
                                         "no-temp-dir, no-temp-file, progress-title, progress-text, language)"},
        {"repeated key", "caption=A\r\ncaption=B\r\n", "t.texts:2: caption is given twice"},
        {"repeated language", "language=1031\nlanguage=1031\n", "t.texts:2: language is given twice"},
        {"empty value", "corrupt=   \n", "t.texts:1: corrupt has an empty value"},
        {"not UTF-8", "caption=A\xe4\n", "t.texts:1: the line is not UTF-8"},
        {"an overlong sequence", "caption=A\xc0\xaf\n", "t.texts:1: the line is not UTF-8"},
        {"a surrogate", "caption=A\xed\xa0\x80\n", "t.texts:1: the line is not UTF-8"},
        {"above U+10FFFF", "caption=A\xf4\x90\x80\x80\n", "t.texts:1: the line is not UTF-8"},
        {"a sequence cut off", "caption=A\xe6\x97\n", "t.texts:1: the line is not UTF-8"},
        {"a tab", "corrupt=a\tb\n", "t.texts:1: a control character (0x09) in the value"},
        {"unknown escape", "corrupt=a\\tb\n", "t.texts:1: unknown escape '\\t' (\\n is a line break, \\\\ a backslash)"},
        {"a trailing backslash", "corrupt=a\\\n", "t.texts:1: unknown escape '\\'"},
        {"unknown language", "language=Deutsch\ncaption=A\n",
         "t.texts:1: language 'Deutsch' is neither a Windows language ID (such as 1031) nor a known tag"},
        {"a line break in the caption", "caption=A\\nB\n", "t.texts:1: caption must be one line"},
        {"a line break in the title", "progress-title=A\\nB\n", "t.texts:1: progress-title must be one line"},
        {"%2", "no-temp-dir=%1 and %2\n", "t.texts:1: no-temp-dir: '%2' is an insert the stub does not fill"},
        {"%12", "no-temp-file=%12\n", "'%12' is an insert the stub does not fill"},
        {"%1!d!", "caption=v%1!d!\n", "'%1!' is an insert the stub does not fill"},
        {"%n", "caption=A%nB\n", "'%n' is an insert the stub does not fill"},
        {"%0", "no-temp-dir=A%0\n", "'%0' is an insert"},
        {"a lone % at the end", "caption=100%\n", "'%' is an insert the stub does not fill"},
        {"%%% ", "caption=%%%\n", "'%' is an insert"},
        {"caption of 64", "caption=" + caption64 + "\n",
         "t.texts:1: caption is 64 characters; the stub's caption buffer (128 bytes) holds 63 in a "
         "double-byte code page, where a character may take two bytes"},
        {"text of 2048", "corrupt=" + Utf16ToUtf8(wide2048) + "\n",
         "t.texts:1: corrupt is 2048 characters; the stub's text buffer (4096 bytes) holds 2047"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Evaluated once and kept, so the message checked is the same one that is printed when the
        // check fails.
        const std::string why = Texts(c.file);
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
    }
    // What fits, and what the uninterpreted texts may hold.
    for (const std::string &ok :
         {"caption=" + std::string(63, 'c'), "corrupt=" + std::string(2047, 'x'),
          std::string("corrupt=100% %2 %n"), std::string("progress-text=50% %1"),
          std::string("caption=%1%%"), std::string("no-temp-dir=%%1 is %1")})
        EXPECT_EQ(Texts(ok), "(accepted)") << ok;
}

// Unpacks the first string block of a language into its 16 strings. Block 1 holds ids 0 to 15, so
// a string's id is its index in the result. A language with no such block gives 16 empty strings,
// which a test cannot tell from a block of empty ones.
std::array<std::u16string, 16> Block(const ResourceNode &root, uint16_t language)
{
    const ResourceNode *b = FindResource(root, kRtString, 1, language);
    std::array<std::u16string, 16> out;
    if (!b)
        return out;
    size_t at = 0;
    for (std::u16string &s : out) {
        // A string is stored as its length in UTF-16 units and then the units, without a
        // terminator; an unused id is just a zero length. All 16 lengths must therefore be stepped
        // over in turn to reach a later one.
        const size_t n = Le16(b->data, at);
        for (size_t i = 0; i < n; ++i)
            s += char16_t(Le16(b->data, at + 2 + 2 * i));
        at += 2 + 2 * n;
    }
    return out;
}

// The table behind both builds' verdicts (code_pages.inc, made from Windows' own answers): a
// few characters each code page holds or lacks, and which code page a language has. Wine checks
// the whole table (tests/wine/e2e_face.py, CodePages).
TEST(CodePage, EachLanguageHasItsCodePageAndEachCodePageItsCharacters)
{
    // clang-format off
    const struct {
        // Three outcomes have to be kept apart: a code page, 0 for a language that has none, such
        // as 0x0439, and -1 for a language that is not known. For 0x7c07 the low ten bits give 7,
        // German, and so 1252; 0x03ff leads to no known primary language.
        uint16_t language;
        int codePage; // -1: not known
    } languages[] = {
        {0x0407, 1252}, {0x0007, 1252}, {0x0c07, 1252}, {0x0409, 1252}, {0x0411, 932}, {0x0011, 932},
        {0x0804, 936}, {0x1004, 936}, {0x0404, 950}, {0x0c04, 950}, {0x1404, 950}, {0x7c04, 950},
        {0x0412, 949}, {0x0419, 1251}, {0x0405, 1250}, {0x0408, 1253}, {0x041f, 1254}, {0x040d, 1255},
        {0x0401, 1256}, {0x0425, 1257}, {0x042a, 1258}, {0x041e, 874}, {0x241a, 1250}, {0x281a, 1251},
        {0x0439, 0}, {0x0437, 0},
        {0x7c07, 1252}, // a sublanguage the table lacks: its primary language's default
        {0x03ff, -1},
    };
    // clang-format on
    for (const auto &l : languages) {
        const std::optional<uint16_t> cp = AnsiCodePage(l.language);
        // Maps the missing value to -1, so that it cannot be mistaken for 0, which is a valid
        // answer.
        EXPECT_EQ(cp ? int(*cp) : -1, l.codePage) << std::hex << l.language;
    }
    // clang-format off
    const struct {
        // Code page 0 holds ASCII only. The pairs are picked to lie close together: 1250 has
        // U+00E9 but not U+00E8, and 1258 has the combining grave U+0300 but not the composed
        // U+00F2. The type is char32_t, so a character above U+FFFF can be asked about in one
        // piece.
        uint16_t codePage;
        char32_t c;
        bool held;
    } characters[] = {
        {1252, U'a', true}, {1252, U'\u00e9', true}, {1252, U'\u20ac', true}, {1252, U'\u0142', false},
        {1252, U'\u0100', false}, // best fit gives 'A', which is not the character
        {1250, U'\u0142', true}, {1250, U'\u00e9', true}, {1250, U'\u00e8', false},
        {1251, U'\u0416', true}, {1251, U'\u00fc', false}, {1253, U'\u03a9', true},
        {932, U'\u3042', true}, {932, U'\u6f22', true}, {932, U'\uff71', true}, {932, U'\u00e9', false},
        {932, U'\uac00', false}, {936, U'\u4eec', true}, {950, U'\u4eec', false}, {950, U'\u5011', true},
        {949, U'\uac00', true}, {1258, U'\u0300', true}, {1258, U'\u00f2', false},
        {874, U'\u0e01', true}, {0, U'a', true}, {0, U'\u00e9', false}, {1252, U'\uffff', false},
        {932, U'\uffff', false}, {1252, U'\U0001f600', false},
    };
    // clang-format on
    for (const auto &c : characters)
        EXPECT_EQ(CodePageHolds(c.codePage, c.c), c.held)
            << c.codePage << " U+" << std::hex << unsigned(c.c);
    // The result is an index in UTF-16 units, or npos when the code page holds everything. A
    // character above U+FFFF is reported at its first unit, here 2, and half of a surrogate pair
    // on its own counts as not held.
    EXPECT_EQ(FirstNotHeld(932, u"\u6f22\u5b57 ok"), std::u16string::npos);
    EXPECT_EQ(FirstNotHeld(1252, u"ab\U0001f600"), 2u);
    EXPECT_EQ(FirstNotHeld(1252, std::u16string(u"a") + char16_t(0xdc00)), 1u); // a lone surrogate
}

TEST(TextsFile, RefusesWhatItsCodePageCannotHold)
{
    const std::string shown =
        ": the stub reads its texts through the ANSI calls, which show them through "
        "the system's code page, and there it would be '?' or a look-alike";
    // clang-format off
    const struct {
        const char *name;
        std::string file;
        // Characters are numbered from 1, and the first one not held is named: in the Vietnamese
        // caption the second letter is in code page 1258, so the report is for character 6. A tag
        // that stands for several IDs, such as zh-Hant, is named by the tag alone.
        std::string message; // "": accepted
    } cases[] = {
        {"German in 1252", "language=de\ncaption=Grüße, 5 €\n", ""},
        {"Polish in 1250", "language=pl-PL\ncaption=Łódź\n", ""},
        {"Russian in 1251", "language=ru\nprogress-text=Установка\n", ""},
        {"Japanese in 932", "language=ja\nprogress-text=準備しています ｱｲｳ\n", ""},
        {"Traditional Chinese in 950", "language=zh-Hant\ncaption=準備安裝\n", ""},
        {"English in 1252", "caption=Café Setup\n", ""},
        {"Hindi, ASCII", "language=hi\ncaption=Setup\n", ""},
        {"Polish in the English texts", "\ncaption=Łódź Setup\n",
         "t.texts:2: caption: 'Ł' (U+0141, character 1) is not in code page 1252, the ANSI code page of "
         "en-US" + shown},
        {"a Latin letter in Japanese", "language=ja\n\n\nprogress-text=Café\n",
         "t.texts:4: progress-text: 'é' (U+00E9, character 4) is not in code page 932, the ANSI code page "
         "of 17 (ja)" + shown},
        {"a Western letter in Russian", "progress-title=Über\nlanguage=ru-RU\n",
         "t.texts:1: progress-title: 'Ü' (U+00DC, character 1) is not in code page 1251, the ANSI code "
         "page of 1049 (ru-RU)"},
        {"Simplified in Traditional", "language=zh-Hant\ncorrupt=我们\n",
         "t.texts:2: corrupt: '们' (U+4EEC, character 2) is not in code page 950, the ANSI code page of zh-Hant"},
        {"an emoji", "caption=Setup \xf0\x9f\x98\x80\n", "'\xf0\x9f\x98\x80' (U+1F600, character 7) is not in code page 1252"},
        {"U+FFFF, which a dialog takes for a number", "progress-text=\xef\xbf\xbfx\n",
         "t.texts:1: progress-text: '\xef\xbf\xbf' (U+FFFF, character 1) is not in code page 1252"},
        {"Vietnamese composed", "language=vi\ncaption=Cài đặt\n",
         "'ặ' (U+1EB7, character 6) is not in code page 1258, the ANSI code page of 42 (vi)" + shown +
             " (code page 1258 holds most Vietnamese letters as a base letter and a combining mark: write "
             "them so, decomposed)"},
        {"Hindi", "language=hi-IN\ncaption=सेटअप\n",
         "t.texts:2: caption: 'स' (U+0938, character 1) is not ASCII, and 1081 (hi-IN) has no ANSI code "
         "page: the stub reads its texts through the ANSI calls, which show only ASCII text in it"},
        {"an ID whose code page is unknown", "language=0x03ff\ncaption=Grüße\n",
         "t.texts:2: caption: 'ü' (U+00FC, character 3) is not ASCII, and stubpack does not know the ANSI "
         "code page of language 1023, through which the stub shows its texts: only ASCII is sure to show "
         "as written (stubpack --languages lists the languages it knows)"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = Texts(c.file);
        if (c.message.empty())
            EXPECT_EQ(why, "(accepted)");
        else
            EXPECT_NE(why.find(c.message), std::string::npos) << why;
    }
    // The code page found while checking is kept with the file; with Japanese it is 932.
    EXPECT_EQ(File("language=ja\ncaption=x\n").codePage, 932);
    EXPECT_EQ(File("language=zh-Hans\ncaption=x\n").languages,
              (std::vector<uint16_t>{0x0804, 0x1004}));
}

// The template's own dialog written back is the same bytes: an English file that changes only
// strings leaves the progress window as it was.
TEST(DialogTemplate, ReadsAndWritesTheTemplatesDialogsAlike)
{
    // Both templates are tried and one that is not built is passed over, so this loop may check
    // nothing at all. The extended template below is made in memory and is tested in either case.
    for (const char *path : {FIXTURE_PLAIN, REAL_TEMPLATE}) {
        if (!Built(path))
            continue;
        SCOPED_TRACE(path);
        const std::vector<uint8_t> t = Read(path);
        const ResourceNode root = ReadResources(t, ParsePeHeaders(t));
        const ResourceNode *dialog = FindResource(root, kRtDialog, 1, kLangEnUs);
        ASSERT_NE(dialog, nullptr);
        const DialogTemplate d = ParseDialog(dialog->data);
        // Byte equality is stricter than the same fields read back: padding, the font and the menu
        // and class entries have to come out as they were too.
        EXPECT_EQ(BuildDialog(d), dialog->data);
        EXPECT_EQ(d.style, 0x80c008c0u);
        // The later tests start from these sizes: a window 186 wide and 54 high, with a text
        // control of 172 by 16, which is two lines of 8 units. If the template's dialog changes,
        // their expected heights and widths change with it.
        EXPECT_EQ(d.cx, 186);
        EXPECT_EQ(d.cy, 54);
        EXPECT_EQ(d.typeface, u"MS Sans Serif");
        ASSERT_EQ(d.items.size(), 1u);
        EXPECT_EQ(d.items[0].cx, 172);
        EXPECT_EQ(d.items[0].cy, 16);
        EXPECT_TRUE(d.items[0].windowClass.isOrdinal);
        EXPECT_EQ(d.items[0].windowClass.ordinal, 0x82);
        // Each shortened copy must be refused as cut off, wherever the cut falls: in the header,
        // in a string or in the item. Steps of 7 bytes reach odd offsets as well as even ones.
        for (size_t cut = 0; cut < dialog->data.size(); cut += 7) // never reads outside
            EXPECT_NE(Refusal([&] {
                          ParseDialog(std::vector<uint8_t>(dialog->data.begin(),
                                                           dialog->data.begin() + long(cut)));
                      }).find("cut off"),
                      std::string::npos);
    }
    // An extended template begins with the words 1 and 0xFFFF where a plain one has its style.
    // Those four bytes decide, so the rest can stay zero; parsed as a plain dialog, the fields
    // would all be read from wrong places.
    std::vector<uint8_t> extended(40, 0);
    Put16(extended, 0, 1);
    Put16(extended, 2, 0xffff);
    EXPECT_EQ(
        Refusal([&] { ParseDialog(extended); }),
        "PeError: the dialog is an extended template (DIALOGEX), which stubpack does not rewrite");
}

TEST(Texts, ReplaceTheEnglishOnesAndAddTranslations)
{
    if (!Built(FIXTURE_PLAIN))
        GTEST_SKIP() << "the fixture template is not built";
    const ResourceNode before = FixtureTree();
    ResourceNode root = FixtureTree();
    // All files go in with one call, since they depend on each other: the translations are
    // completed from the English texts, and those may be changed by a file in the same list. The
    // first file has no language line and so stands for en-US.
    ApplyTexts(
        root,
        {File("caption=Acme %1 Setup\nno-temp-file=No file: %1\n", "en"),
         File("language=de-DE\ncorrupt=Kaputt.\nprogress-title=Acme wird vorbereitet\n", "de"),
         File("language=fr-FR\ncaption=Installation d'Acme\n", "fr")});
    const auto en = Block(root, kLangEnUs), de = Block(root, 1031), fr = Block(root, 1036);
    EXPECT_EQ(en[1], u"Acme %1 Setup");
    EXPECT_EQ(en[2], u"Second string"); // the fixture's own
    EXPECT_EQ(en[5], u"No file: %1");
    // A translation takes the English texts, as replaced, for the keys it leaves out.
    EXPECT_EQ(de[1], u"Acme %1 Setup");
    EXPECT_EQ(de[2], u"Kaputt.");
    EXPECT_EQ(de[5], u"No file: %1");
    EXPECT_EQ(fr[1], u"Installation d'Acme");
    EXPECT_EQ(fr[2], u"Second string");
    // Only the German file gives a progress text or title, so only it gets a dialog of its own;
    // the English one is the template's, byte for byte.
    EXPECT_EQ(FindResource(root, kRtDialog, 1, kLangEnUs)->data,
              FindResource(before, kRtDialog, 1, kLangEnUs)->data);
    // The French file gives only a caption, which is in the string table. A French user then gets
    // the English dialog, by the usual fallback, so no copy is written.
    ASSERT_NE(FindResource(root, kRtDialog, 1, 1031), nullptr);
    EXPECT_EQ(FindResource(root, kRtDialog, 1, 1036), nullptr);
    const DialogTemplate german = ParseDialog(FindResource(root, kRtDialog, 1, 1031)->data);
    EXPECT_EQ(german.title, u"Acme wird vorbereitet");
    // The German file gives a title but no text, so the text is filled in from the template's
    // English dialog. A dialog is written whole; a single missing text could not fall back on its
    // own.
    EXPECT_EQ(german.items[0].title.text, u"Please wait.");
    // The second string block (ids 16..31) is not the catalogue's, and stays English only.
    EXPECT_EQ(FindResource(root, kRtString, 2, 1031), nullptr);

    // Read from the tree alone, with English first. The German entry runs from the caption to the
    // progress text because that language has both a string block and a dialog.
    const std::vector<LanguageTexts> shown = ReadTexts(root);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].language, kLangEnUs);
    EXPECT_EQ(shown[1].language, 1031);
    EXPECT_EQ(shown[1].texts.front(),
              std::make_pair(TextKey::Caption, std::u16string(u"Acme %1 Setup")));
    EXPECT_EQ(shown[1].texts.back(),
              std::make_pair(TextKey::ProgressText, std::u16string(u"Please wait.")));

    // Files are compared by language ID, not by how it is written: 1031 and de-DE clash. So do a
    // file with no language and one that says en-US. The message starts with the later file and
    // names the earlier one.
    ResourceNode twice = FixtureTree();
    EXPECT_EQ(Refusal([&] {
                  ApplyTexts(twice, {File("language=1031\ncaption=A\n", "a"),
                                     File("language=de-DE\ncaption=B\n", "b")});
              }),
              "b: a second texts file for language 1031 (de-DE), after a");
    EXPECT_NE(
        Refusal([&] {
            ApplyTexts(twice, {File("caption=A\n", "a"), File("language=en-US\ncaption=B\n", "b")});
        }).find("b: a second texts file for language 1033 (en-US), after a"),
        std::string::npos);
}

// Every text the real template shows can be given in a texts file: each of its strings (in every
// block of its string table) and each text of its progress window is replaced when every key is
// given. A string id or a control added to the stub without a key of its own fails here.
TEST(Texts, EveryTextOfTheRealTemplateHasItsKey)
{
    if (!Built(REAL_TEMPLATE))
        GTEST_SKIP() << "the target build's stub.exe is not there";
    const std::vector<uint8_t> t = Read(REAL_TEMPLATE);
    ResourceNode root = ReadResources(t, ParsePeHeaders(t));
    // Gives each key its own name with '@' in front, such as "caption=@caption", so a text that
    // was not replaced shows by the missing mark. The loop relies on the TextKey values running
    // from 0 without a gap and on ProgressText being the last; a key placed behind it would be
    // left out.
    std::string file;
    for (int k = 0; k <= int(TextKey::ProgressText); ++k)
        file += std::string(TextKeyName(TextKey(k))) + "=@" + TextKeyName(TextKey(k)) + "\n";
    ApplyTexts(root, {File(file)});
    // An empty text passes, because a string block has 16 places and the unused ones are empty.
    auto marked = [](const std::u16string &s) { return s.empty() || s[0] == u'@'; };
    size_t strings = 0;
    for (const ResourceLeaf &leaf : ListResources(root)) {
        if (!(leaf.path[0] == ResourceName::Id(kRtString)))
            continue;
        ASSERT_FALSE(leaf.path[1].isString);
        const std::vector<uint8_t> &b = leaf.node->data;
        // Walks all blocks, not only the first, and stops at the end of the data or after 16
        // strings. A string's id is (block - 1) x 16 + its place: place 5 of block 1 is id 5,
        // place 0 of block 2 is id 16.
        for (size_t at = 0, i = 0; i < 16 && at + 2 <= b.size(); ++i) {
            std::u16string s;
            for (size_t n = Le16(b, at), c = 0; c < n; ++c)
                s += char16_t(Le16(b, at + 2 + 2 * c));
            at += 2 + 2 * s.size();
            strings += !s.empty();
            EXPECT_TRUE(marked(s)) << "string id " << (leaf.path[1].id - 1) * 16 + i << " ("
                                   << Utf16ToUtf8(s) << ") has no texts key";
        }
    }
    // Guards against an empty success: had the loop found no string table, each check in it would
    // have passed by not running. A fifth string added to the stub also shows up here.
    EXPECT_EQ(strings, 4u); // the catalogue's, all replaced
    const DialogTemplate d = ParseDialog(FindResource(root, kRtDialog, 1, kLangEnUs)->data);
    EXPECT_TRUE(marked(d.title)) << Utf16ToUtf8(d.title);
    // A control whose title is a number refers to a resource and has no text to replace, so it
    // needs no key.
    for (const DialogItem &item : d.items)
        EXPECT_TRUE(item.title.isOrdinal || marked(item.title.text))
            << "the progress window's control " << Utf16ToUtf8(item.title.text)
            << " has no texts key";
}

// Two lines fit the template's window; a longer text grows it by whole lines (8 dialog units
// each, window and control alike); a word wider than a line, or more than 8 lines, is refused.
TEST(Texts, TheProgressWindowGrowsForALongerText)
{
    if (!Built(FIXTURE_PLAIN))
        GTEST_SKIP() << "the fixture template is not built";
    const std::string sentence = "Please wait while the Setup Wizard prepares all neccessary data.";
    // clang-format off
    const struct {
        const char *name;
        std::string text;
        // Both heights grow by 8 for each line above two: three lines give 54 + 8 = 62 and 16 + 8
        // = 24, eight give 54 + 48 = 102 and 16 + 48 = 64. An empty line between two breaks counts
        // as a line.
        int cy, controlCy; // the dialog's and the control's height; 0: refused
        std::string message;
    } cases[] = {
        {"the template's text", sentence, 54, 16, ""},
        {"one short line", "Wait.", 54, 16, ""},
        {"two lines by a break", "Wait.\\nPlease.", 54, 16, ""},
        {"three lines by breaks", "a\\n\\nb", 62, 24, ""},
        {"twice the template's", sentence + " " + sentence, 62, 24, ""},
        {"eight lines", "1\\n2\\n3\\n4\\n5\\n6\\n7\\n8", 102, 64, ""},
        {"nine lines", "1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9", 0, 0,
         "t.texts:2: progress-text: it takes about 9 lines in the progress window; at most 8 fit"},
        {"a word too wide", "Bitte " + std::string(60, 'W') + " warten", 0, 0,
         "t.texts:2: progress-text: the word '" + std::string(60, 'W') +
             "' is wider than a line of the progress window (172 dialog units), which would cut it off"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResourceNode root = FixtureTree();
        const TextsFile f = File("# the window's text\nprogress-text=" + c.text + "\n");
        if (c.cy == 0) {
            EXPECT_EQ(Refusal([&] { ApplyTexts(root, {f}); }), c.message);
            continue;
        }
        ApplyTexts(root, {f});
        const DialogTemplate d = ParseDialog(FindResource(root, kRtDialog, 1, kLangEnUs)->data);
        EXPECT_EQ(d.cy, c.cy);
        EXPECT_EQ(d.items[0].cy, c.controlCy);
        // Only the heights may change. The width and the control's position stay, because the line
        // count was worked out for a control of this width.
        EXPECT_EQ(d.cx, 186);
        EXPECT_EQ(d.items[0].x, 7);
        EXPECT_EQ(d.items[0].y, 19);
    }
}

// A dialog in a code page that MS Sans Serif has no glyphs for takes MS Shell Dlg, which Windows
// maps to a font of the user's language, and is fitted with that font's widths; every other
// dialog keeps the template's font, the English one its bytes. A language of several regions
// writes its texts under each of them.
TEST(Texts, ALanguageMsSansSerifCannotShowGetsMsShellDlg)
{
    if (!Built(FIXTURE_PLAIN))
        GTEST_SKIP() << "the fixture template is not built";
    const ResourceNode before = FixtureTree();
    ResourceNode root = FixtureTree();
    // ApplyTexts returns what it wrote for each language, with the texts taken over from English
    // filled in. The files are given neither in the order of their IDs nor with the same keys, so
    // order and content of the result can both be checked.
    const std::vector<LanguageTexts> meant =
        ApplyTexts(root, {File("language=ja\nprogress-text=準備しています\n", "ja"),
                          File("language=de\nprogress-title=Vorbereitung\n", "de"),
                          File("language=zh-Hant\ncaption=安裝\nprogress-title=準備\n", "zh"),
                          File("language=vi\ncaption=Cai\n", "vi")});
    EXPECT_EQ(FindResource(root, kRtDialog, 1, kLangEnUs)->data,
              FindResource(before, kRtDialog, 1, kLangEnUs)->data);
    const struct {
        uint16_t language;
        // 0x0804 gets none because zh-Hant covers only the three regions with traditional
        // characters, and 0x002a because its file gives no progress text or title.
        const char16_t *typeface; // nullptr: no dialog of its own
    } dialogs[] = {
        {0x0011, u"MS Shell Dlg"}, {0x0007, u"MS Sans Serif"}, {0x0404, u"MS Shell Dlg"},
        {0x0c04, u"MS Shell Dlg"}, {0x1404, u"MS Shell Dlg"},  {0x0804, nullptr},
        {0x002a, nullptr},
    };
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.language);
        const ResourceNode *dialog = FindResource(root, kRtDialog, 1, d.language);
        // Requires a dialog exactly where one is expected, so that an unwanted copy fails as well
        // as a missing one.
        ASSERT_EQ(dialog != nullptr, d.typeface != nullptr);
        if (!dialog)
            continue;
        const DialogTemplate t = ParseDialog(dialog->data);
        EXPECT_EQ(t.typeface, d.typeface);
        EXPECT_EQ(t.pointSize, 8);
    }
    for (uint16_t zh : {0x0404, 0x0c04, 0x1404})
        EXPECT_EQ(Block(root, zh)[1], u"安裝");
    EXPECT_EQ(Block(root, 0x002a)[1], u"Cai");
    // What each written language is to read back as, in the order ApplyTexts wrote them.
    std::vector<uint16_t> languages;
    for (const LanguageTexts &m : meant)
        languages.push_back(m.language);
    // Ascending by language ID, whatever the order of the files. It is the order in which the
    // tree's entries have to stand, and the indices used below depend on it.
    EXPECT_EQ(languages, (std::vector<uint16_t>{0x0007, 0x0011, 0x002a, 0x0404, 0x0c04, 0x1404}));
    // The Japanese file gives only the window's text, so its entry holds the two texts of the
    // dialog and none from the string table. The title is the fixture's, as the dialog needs one.
    EXPECT_EQ(meant[1].texts, (std::vector<std::pair<TextKey, std::u16string>>{
                                  {TextKey::ProgressTitle, u"Fixture"},
                                  {TextKey::ProgressText, u"準備しています"}}));
    EXPECT_EQ(meant[2].texts.front(), std::make_pair(TextKey::Caption, std::u16string(u"Cai")));
    EXPECT_EQ(meant[2].texts.size(), 4u); // the string table only
}

// The progress window's title is estimated in the caption font (Wine's widths, a fifth more) and
// must leave the caption its margin: 186 - 6 dialog units; refused with the width it may take.
TEST(Texts, TheProgressTitleFitsTheCaption)
{
    if (!Built(FIXTURE_PLAIN))
        GTEST_SKIP() << "the fixture template is not built";
    // Seventeen ideographs, the most that fit the caption; the refused case adds one more.
    const std::u16string kanji20(17, u'\u6f22');
    // clang-format off
    const struct {
        const char *name;
        // A pixel comes to 0.8 dialog units with the fifth added, and the sum is rounded up. An
        // 'i' of 4 pixels takes 3.2: 56 take 179.2 and fit in 180, 57 take 182.4 and are reported
        // as 183. An ideograph of 13 pixels takes 10.4: 17 take 176.8, 18 take 187.2, reported as
        // 188.
        std::string file;
        std::string message; // "": accepted
    } cases[] = {
        // W: 11 pixels, 8.8 dialog units with the fifth: 20 take 176, 21 take 185.
        {"20 W", "progress-title=" + std::string(20, 'W'), ""},
        {"21 W", "progress-title=" + std::string(21, 'W'),
         "t.texts:1: progress-title: it takes about 185 dialog units in the progress window's caption, "
         "which has room for 180 (the window is 186 wide): shorten it, or it is cut off"},
        {"56 i", "progress-title=" + std::string(56, 'i'), ""},
        {"57 i", "progress-title=" + std::string(57, 'i'), "it takes about 183 dialog units"},
        {"a long German title", "language=de\nprogress-title=Acme 3.0 wird vorbereitet - bitte warten "
                                     "Sie einen Augenblick",
         "t.texts:2: progress-title: it takes about 286 dialog units in the progress window's caption, which "
         "has room for 180"},
        // In MS Shell Dlg's caption font a wide character is 13 pixels: 17 fit, 18 do not.
        {"17 ideographs in Japanese", "language=ja\nprogress-title=" + Utf16ToUtf8(kanji20), ""},
        {"18 ideographs in Japanese", "language=ja\nprogress-title=" + Utf16ToUtf8(kanji20 + u"\u6f22"),
         "it takes about 188 dialog units"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResourceNode root = FixtureTree();
        const std::string why = Refusal([&] { ApplyTexts(root, {File(c.file + "\n")}); });
        if (c.message.empty())
            EXPECT_EQ(why, "(accepted)");
        else
            EXPECT_NE(why.find(c.message), std::string::npos) << why;
    }
    // A translation that gives only its text keeps the English title, judged in its own font:
    // 20 W fit the English caption, and in MS Shell Dlg's caption font as well (11 pixels each).
    ResourceNode root = FixtureTree();
    EXPECT_EQ(Refusal([&] {
                  ApplyTexts(root, {File("progress-title=" + std::string(20, 'W') + "\n", "en"),
                                    File("language=ja\nprogress-text=x\n", "ja")});
              }),
              "(accepted)");
    ResourceNode ascii = FixtureTree();
    EXPECT_EQ(
        Refusal([&] {
            ApplyTexts(ascii, {File("progress-title=" + std::string(56, 'i') + "\n", "en"),
                               File("language=ja\nprogress-text=x\n", "ja")});
        }),
        "progress-title of en:1: progress-title: it takes about 314 dialog units in the progress "
        "window's caption, which has room for 180 (the window is 186 wide): shorten it, or it is cut off");
    // The estimate on its own: five W take exactly 44, and one ideograph takes 10.4, rounded up to
    // 11. Rounding is done once for the whole title; rounding each character would make 45 of the
    // five W.
    EXPECT_EQ(TitleWidth(u"WWWWW"), 44u);
    EXPECT_EQ(TitleWidth(u"\u6f22", DialogFont::MsShellDlg), 11u);
}

// What stubpack reads back before it calls a setup done: the texts as meant, or the first one
// that differs, such as a progress text that a dialog takes for a number.
TEST(Texts, ReadBackFindsATextThatDoesNotSurviveTheTemplate)
{
    if (!Built(FIXTURE_PLAIN))
        GTEST_SKIP() << "the fixture template is not built";
    ResourceNode root = FixtureTree();
    const std::vector<LanguageTexts> meant =
        ApplyTexts(root, {File("caption=Acme\nprogress-text=Wait.\n"),
                          File("language=de\ncorrupt=Kaputt.\n", "de")});
    // An empty result means that the tree holds what was meant; otherwise the text is a message
    // about the first difference.
    EXPECT_EQ(TextsDiffer(root, meant), "");
    // The control's text written as 0xFFFF and a number, as a text starting with U+FFFF would be.
    DialogTemplate d = ParseDialog(FindResource(root, kRtDialog, 1, kLangEnUs)->data);
    // Marked as a text, not a number, so BuildDialog writes the unit 0xFFFF first. In a dialog
    // template that unit announces a number in the next one, so the reader takes the 'x' for an
    // ordinal and finds no text.
    d.items[0].title = DialogName{false, 0, std::u16string(1, char16_t(0xffff)) + u"x"};
    PutResource(root, kRtDialog, 1, kLangEnUs, BuildDialog(d));
    std::vector<LanguageTexts> changed = meant;
    // The expectation is changed to match what was written. The difference reported is then the
    // loss in the template's format, not merely that the dialog was edited behind the list's back.
    // The progress text is the last of the English texts.
    changed[0].texts.back().second = d.items[0].title.text;
    EXPECT_EQ(
        TextsDiffer(root, changed),
        "its progress-text in language 1033 (en-US) reads back as '', not as '\xef\xbf\xbfx'");
    // The same files applied to a fresh tree, then a whole string block removed. Comparing with
    // the list from the first tree is valid because both were given the same texts. The message
    // expects 'Acme' since the German file took its caption from the English one.
    ResourceNode lost = FixtureTree();
    ApplyTexts(lost, {File("caption=Acme\nprogress-text=Wait.\n"),
                      File("language=de\ncorrupt=Kaputt.\n", "de")});
    ASSERT_TRUE(RemoveResource(lost, kRtString, 1, 0x0007));
    EXPECT_EQ(TextsDiffer(lost, meant),
              "its caption in language 7 (de) reads back as '', not as 'Acme'");
}

TEST(ProgressFit, CountsLinesAsTheControlBreaksThem)
{
    // clang-format off
    const struct {
        // The width is in dialog units, and 172 of them are 301 pixels, so 10 are 17.5. There
        // "iii" takes 9.9 and fits, but two of them do not, which gives two lines. An ideograph
        // takes 15.4 pixels: 19 come to 292.6 and fit, 20 come to 308 and wrap.
        std::u16string text;
        unsigned width, lines;
        // Holds the first word that cannot fit on a line by itself, and is empty when all fit.
        // Such a word is not broken and still counts as one line, so a caller must look here and
        // not only at the number of lines. Ideographs and Hangul may break between any two, so a
        // run of them wraps instead.
        std::u16string tooWide;
        DialogFont font = DialogFont::MsSansSerif;
    } cases[] = {
        {u"", 172, 1, u""},
        {u"Please wait while the Setup Wizard prepares all neccessary data.", 172, 2, u""},
        {u"a\n\nb", 172, 3, u""},
        {u"\n", 172, 2, u""},
        // 91 of 'i' (3 pixels, a tenth more) fill 300.3 of a 172-unit line's 301 pixels; 92 do not.
        {std::u16string(91, u'i'), 172, 1, u""},
        {std::u16string(92, u'i'), 172, 1, std::u16string(92, u'i')},
        {u"iii iii", 10, 2, u""},
        // Each ideograph is a word of its own, 2 base units and a tenth wide: 19 fill a line.
        {std::u16string(19, u'\u6f22'), 172, 1, u""},
        {std::u16string(20, u'\u6f22'), 172, 2, u""},
        // Hangul syllables too, the first and the last of them; Jamo as well.
        {std::u16string(19, u'\uac00'), 172, 1, u""},
        {std::u16string(20, u'\uac00'), 172, 2, u""},
        {std::u16string(20, u'\ud7a3'), 172, 2, u""},
        {std::u16string(20, u'\u1100'), 172, 2, u""},
        {u"\u00e4\u00f6\u00fc \u0416\u0416", 172, 1, u""},
        // Hangul is East Asian wide too.
        {std::u16string(20, u'\uac00'), 172, 2, u""},
        // In MS Shell Dlg (fixed-pitch for Japanese under Wine) an 'i' is a whole base unit and a tenth:
        // 39 fill a line.
        {std::u16string(39, u'i'), 172, 1, u"", DialogFont::MsShellDlg},
        {std::u16string(40, u'i'), 172, 1, std::u16string(40, u'i'), DialogFont::MsShellDlg},
        {std::u16string(19, u'\u6f22'), 172, 1, u"", DialogFont::MsShellDlg},
    };
    // clang-format on
    for (const auto &c : cases) {
        // The font is part of the question: 91 of 'i' fill a line in MS Sans Serif but only 39 in
        // MS Shell Dlg, so a text has to be measured in the font its dialog will use.
        const TextFit fit = FitText(c.text, c.width, c.font);
        EXPECT_EQ(fit.lines, c.lines) << Utf16ToUtf8(c.text);
        EXPECT_EQ(fit.tooWide, c.tooWide) << Utf16ToUtf8(c.text);
    }
}

} // namespace
