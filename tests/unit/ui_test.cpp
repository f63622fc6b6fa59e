#include <cstring>

#include "platform/module.h"
#include "support.h"
#include "texts_resource.h"
#include "ui/ui.h"

namespace {

class UiTest : public StubTest {
protected:
    void Arrange() override
    {
        StubTest::Arrange();
        g_hModule = fake::Module();
    }
};

TEST_F(UiTest, LoadTextFillsTheSharedBuffer)
{
    LPSTR corrupt = LoadText(IDS_PACKAGE_CORRUPT);
    EXPECT_EQ(std::string(corrupt), CatalogueText(IDS_PACKAGE_CORRUPT));
    EXPECT_EQ(fake::Calls().back().args, (std::vector<std::string>{"0x400000", "2", "4096"}));
    // One buffer: the next text replaces it; a missing entry leaves it empty, and so does a
    // failed lookup, which may leave junk without a terminator behind.
    EXPECT_EQ(LoadText(IDS_CAPTION), corrupt);
    EXPECT_STREQ(corrupt, "Quorvane %1 Setup");
    EXPECT_STREQ(LoadText(4), "");
    fake::Fail("LoadStringA", 1);
    EXPECT_STREQ(LoadText(IDS_PACKAGE_CORRUPT), "");
}

TEST_F(UiTest, LoadTextCutsAtTheBufferSize)
{
    fake::AddString(7, std::string(5000, 'x'));
    EXPECT_EQ(std::strlen(LoadText(7)), 4095u);
}

// The longest texts that the packer lets a texts file give (texts_resource.h) come out of the
// stub's buffers whole, also in a double-byte code page where each character may take two bytes;
// two bytes more are cut.
TEST_F(UiTest, TheLongestTextsThePackerTakesFitTheBuffers)
{
    const size_t text = 2 * stubpack::kMaxTextCharacters;
    fake::AddString(7, std::string(text, 'x'));
    EXPECT_EQ(std::strlen(LoadText(7)), text);
    fake::AddString(7, std::string(text + 2, 'x'));
    EXPECT_LT(std::strlen(LoadText(7)), text + 2);
    const std::string caption(2 * stubpack::kMaxCaptionCharacters, 'c');
    for (const std::string &pattern : {caption, caption + "cc"}) {
        fake::AddString(IDS_CAPTION, pattern);
        ShowErrorBox("text");
        ASSERT_EQ(fake::MessageBoxes().size(), 1u);
        EXPECT_EQ(fake::MessageBoxes()[0].caption == pattern, pattern == caption) << pattern.size();
        EndCase();
    }
}

TEST_F(UiTest, FormatTextFillsTheInsertAndHandsOverABlock)
{
    struct {
        const char *what;
        const char *insert;
        std::string expected;
        // clang-format off
    } const cases[] = {
        {"a plain path", "C:\\T\\~KT1.TMP",
         "The Setup could not create a temporary directory:\r\n\r\nC:\\T\\~KT1.TMP\r\n\r\nMake "
         "sure you have the permissions needed and try again."},
        {"percent signs and line breaks in an insert stay as they are", "C:\\%1\\%%\\%n%2\n",
         "The Setup could not create a temporary directory:\r\n\r\nC:\\%1\\%%\\%n%2\n\r\n\r\nMake "
         "sure you have the permissions needed and try again."},
        {"an empty insert leaves four line breaks in a row", "",
         "The Setup could not create a temporary directory:\r\n\r\n\r\n\r\nMake sure you have "
         "the permissions needed and try again."},
    };
    // clang-format on
    const std::string pattern = CatalogueText(IDS_NO_TEMP_DIR);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = fake::LiveBlocks();
        LPSTR text = FormatText(pattern.c_str(), c.insert);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.expected);
        EXPECT_TRUE(fake::IsLive(text)) << "a local-heap block the caller owns";
        EXPECT_EQ(fake::Calls().back().args[0], "0x500") << "FROM_STRING | ALLOCATE_BUFFER only";
        LocalFree(text);
        EXPECT_EQ(fake::LiveBlocks(), before);
    }
}

// The platform may leave anything in the result when it fails; only its count tells.
TEST_F(UiTest, FormatTextGivesNullWhenFormattingFails)
{
    fake::Fail("FormatMessageA", 1);
    EXPECT_EQ(FormatText("x %1", "y"), nullptr);
    EXPECT_EQ(fake::LiveBlocks(), 0u);
}

TEST_F(UiTest, ErrorBoxKeepsASharedBufferTextAndReleasesItsCaption)
{
    LPSTR text = LoadText(IDS_PACKAGE_CORRUPT);
    ShowErrorBox(text);
    ASSERT_EQ(fake::MessageBoxes().size(), 1u);
    const fake::MessageBoxShown &box = fake::MessageBoxes()[0];
    EXPECT_EQ(box.text, CatalogueText(IDS_PACKAGE_CORRUPT));
    EXPECT_EQ(box.text.find('\n'), box.text.find("downloaded it") + std::strlen("downloaded it"));
    EXPECT_FALSE(box.captionNull);
    EXPECT_EQ(box.caption, "Quorvane 1.1.2 Setup");
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONERROR | MB_OK));
    EXPECT_EQ(std::string(text), CatalogueText(IDS_PACKAGE_CORRUPT))
        << "the shared buffer is untouched";
    EXPECT_EQ(fake::LiveBlocks(), 0u) << "the caption is released";
    // The caption pattern went through a buffer of its own size.
    EXPECT_EQ(
        fake::CallNames({"LocalFree"}),
        (std::vector<std::string>{"LoadStringA", "LoadStringA", "FormatMessageA", "MessageBoxA"}));
    EXPECT_EQ(fake::Calls()[1].args, (std::vector<std::string>{"0x400000", "1", "128"}));
}

// A caption pattern that cannot be loaded (junk may be left in its buffer) or formatted gives the
// platform's default caption, and nothing to release.
TEST_F(UiTest, ErrorBoxFallsBackToTheDefaultCaption)
{
    for (const char *fails : {"FormatMessageA", "LoadStringA"}) {
        SCOPED_TRACE(fails);
        fake::Fail(fails, 1);
        ShowErrorBox("text");
        ASSERT_EQ(fake::MessageBoxes().size(), 1u);
        EXPECT_TRUE(fake::MessageBoxes()[0].captionNull);
        EXPECT_EQ(fake::MessageBoxes()[0].text, "text");
        EXPECT_EQ(fake::LiveBlocks(), 0u);
        EndCase();
    }
}

TEST(ProgressDialogProc, ReturnsFalseForEveryMessage)
{
    for (UINT message :
         {UINT(WM_INITDIALOG), UINT(WM_CLOSE), UINT(WM_COMMAND), 0u, 0x0002u, 0x000Fu, 0xFFFFu})
        EXPECT_EQ(ProgressDialogProc(nullptr, message, 1, 2), FALSE) << message;
}

} // namespace
