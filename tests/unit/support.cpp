/*
 * Gives the unit tests their fixture and helpers. SetUp makes a scratch folder and a fresh fake,
 * then calls Arrange. EndCase and TearDown check the releases before they reset the fake, since
 * the reset would lose what the case left behind. The message catalogue is parsed from the sources
 * once and put into the fake again by StubTest::Arrange for each case.
 */
#include "support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "platform/module.h"
#include "ui/ui.h"

namespace {

std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The string table as the resource compiler sees it: identifiers from the shared header, texts
// with their \n escapes from the script.
const std::map<unsigned, std::string> &Catalogue()
{
    static const std::map<unsigned, std::string> table = [] {
        std::map<std::string, unsigned> ids;
        const std::string header = ReadText(STUB_SOURCE_DIR "/src/ui/resource_ids.h");
        const std::regex define(R"(#define\s+(IDS_\w+)\s+(\d+))");
        for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it)
            ids[(*it)[1]] = static_cast<unsigned>(std::stoul((*it)[2]));

        std::map<unsigned, std::string> texts;
        const std::string script = ReadText(STUB_SOURCE_DIR "/res/stub.rc");
        // An escaped pair is matched as a unit, so a backslash and quote do not end a text. The
        // pattern's own quotes carry a backslash because a bare one behind a closing parenthesis
        // would end the raw string.
        const std::regex entry(R"((IDS_\w+)\s+\"((?:[^\"\\]|\\.)*)\")");
        for (std::sregex_iterator it(script.begin(), script.end(), entry), end; it != end; ++it) {
            std::string raw = (*it)[2], text;
            for (size_t i = 0; i < raw.size(); ++i) {
                // Only \n becomes a line break; another escape, such as \r, keeps its backslash
                // and letter.
                if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
                    text += '\n';
                    ++i;
                } else {
                    text += raw[i];
                }
            }
            texts[ids.at((*it)[1])] = text;
        }
        return texts;
    }();
    return table;
}

} // namespace

std::string CatalogueText(unsigned id)
{
    return Catalogue().at(id);
}

void StubTest::SetUp()
{
    char pattern[] = "/tmp/stub-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    fake::Reset(scratch_);
    Arrange();
}

void StubTest::Arrange()
{
    for (const auto &entry : Catalogue())
        fake::AddString(entry.first, entry.second);
    // These globals belong to the stub, not the fake, and would carry over into the next case. A
    // derived fixture sets its own g_hModule after calling this.
    g_errorText = nullptr;
    g_hModule = nullptr;
}

void StubTest::CheckReleases()
{
    EXPECT_EQ(fake::BadFrees(), 0) << "LocalFree of a block that is not live";
    EXPECT_EQ(fake::BadCloses(), 0) << "CloseHandle of a handle that is not open";
    EXPECT_EQ(fake::OpenFiles(), 0u) << "a file handle left open";
    EXPECT_EQ(fake::Unreleased(), std::vector<std::string>{});
}

void StubTest::EndCase()
{
    CheckReleases();
    fake::Reset(scratch_);
    // The first pattern skips names that begin with a dot; the second takes those but not . and ..
    // themselves. Both globs stand outside the quotes so that the shell expands them.
    const std::string command = "rm -rf '" + scratch_ + "'/* '" + scratch_ + "'/.[!.]*";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "could not empty " << scratch_;
    Arrange();
}

void StubTest::TearDown()
{
    CheckReleases();
    fake::Reset(scratch_);
    const std::string command = "rm -rf '" + scratch_ + "'";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "could not remove " << scratch_;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Overwrites four existing bytes, so `at` + 4 must not pass the end; 0x12345678 is stored as 78 56
// 34 12.
void PutLe32(std::vector<uint8_t> &bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The check is stored as given, not computed, so a test can pass a wrong one.
std::vector<uint8_t> OptionsBlock(uint32_t options, uint32_t check)
{
    std::vector<uint8_t> block = {'S', 'O', 'P', 'T', 0, 0, 0, 0, 0, 0, 0, 0};
    PutLe32(block, 4, options);
    PutLe32(block, 8, check);
    return block;
}

// A folder that cannot be opened gives an empty list, just as an empty folder does.
std::vector<std::string> ListFolder(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Names Sequence(std::initializer_list<Names> parts)
{
    Names all;
    for (const Names &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
