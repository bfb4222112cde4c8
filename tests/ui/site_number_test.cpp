// The site-number field and bsnr.txt: saving, loading, Enter, the lines as shown.
#include <filesystem>

#include "form_fixture.h"

namespace quenlor::test {
namespace {

using SiteNumberTest = FormTest;

// One window saves the texts in turn, each over the file of the one before, so the shorter ones
// also show that nothing of a longer text remains.
TEST_F(SiteNumberTest, SavingWritesTheFieldsTextExactly) {
    showForm();
    struct Case {
        const char* name;
        std::string field;  // line breaks as CR LF
    } cases[] = {
        {"nine digits, no line end", "123456789"},
        {"empty field gives zero bytes", ""},
        {"two typed lines", "111111111\r\n222"},
        {"a final line break is written back", "123456789\r\n"},
        {"single bytes above 127 pass unchanged", "12\xE4\xA0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->Memo3->setText(c.field);
        form->Button2->click();
        // Checked first because slurp gives an empty string for a missing file too, which would
        // let the empty field pass without a save.
        ASSERT_TRUE(std::filesystem::exists(bsnrPath()));
        EXPECT_EQ(slurp(bsnrPath()), c.field);
        EXPECT_EQ(form->Memo3->text(), c.field) << "the field is not changed";
    }
    EXPECT_TRUE(dialogs.shown.empty()) << "saving shows no message";
}

// Each case has its own folder, database and window, since bsnr.txt is loaded at a window's first
// activation. The text with the zero byte is split into two literals because a backslash zero
// directly before 456 would be read as a longer octal escape; its length, 7, is given so that the
// bytes after the zero are kept.
TEST_F(SiteNumberTest, LoadingTurnsEveryLineEndIntoCrLfAndStopsAtAZeroByte) {
    struct Case {
        const char* name;
        std::string file;
        std::string field;
        std::vector<std::string> lines;
    } cases[] = {
        {"LF line ends", "111\n222", "111\r\n222", {"111", "222"}},
        {"lone CR", "111\r222", "111\r\n222", {"111", "222"}},
        {"final CR LF", "123456789\r\n", "123456789\r\n", {"123456789", ""}},
        {"zero byte ends the text", std::string("123\0" "456", 7), "123", {"123"}},
        {"empty file", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        makePracticeDatabase(folder.path());
        spit(folder.path() / "bsnr.txt", c.file);
        db::PracticeDb other(settings, folder.path());
        other.openAtCreation();
        ScriptedDialogs boxes;
        ui::TForm1 w(other, settings, boxes);
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        EXPECT_EQ(w.Memo3->text(), c.field);
        // A final line break opens an empty last line, while an empty file has no lines at all.
        EXPECT_EQ(w.Memo3->lines(), c.lines);
        // Saving then writes the lines with CR LF.
        w.Button2->click();
        // The file now holds what was loaded: 111, LF, 222 grows from 7 to 8 bytes, and the text
        // with the zero byte shrinks from 7 to 3.
        EXPECT_EQ(slurp(folder.path() / "bsnr.txt"), c.field);
        EXPECT_TRUE(boxes.shown.empty());
    }
}

TEST_F(SiteNumberTest, EnterSavesAndAddsNoLineBreakWhileOtherKeysGoIntoTheField) {
    showForm();
    form->Memo3->setFocus();
    QTest::keyClicks(form->Memo3, "12345a7b9");
    QTest::keyClick(form->Memo3, Qt::Key_Return);
    EXPECT_EQ(slurp(bsnrPath()), "12345a7b9");
    EXPECT_EQ(form->Memo3->text(), "12345a7b9");
    // Return left the cursor at the end of the text, so the 0 makes it 12345a7b90.
    QTest::keyClicks(form->Memo3, "0");
    QTest::keyClick(form->Memo3, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(slurp(bsnrPath()), "12345a7b90");
    EXPECT_EQ(form->Memo3->lines().size(), 1u);
    EXPECT_TRUE(form->Memo3->hasFocus());
}

TEST_F(SiteNumberTest, ATextWiderThanTheFieldWrapsAndItsFirstShownLineIsTheSiteNumber) {
    showForm();
    const std::string wide = "123456789012345678901234567890123456789012345678901234567890";
    form->Memo3->setText(wide);
    const auto lines = form->Memo3->lines();
    ASSERT_GT(lines.size(), 1u) << "the field wraps at its width";
    std::string joined;
    for (const auto& l : lines) joined += l;
    // Joined without separators, the lines give the 60 characters back: wrapping adds nothing to
    // the text.
    EXPECT_EQ(joined, wide);
    EXPECT_EQ(form->Memo3->firstLine(), lines.front());
    EXPECT_LT(lines.front().size(), wide.size());
    form->Button2->click();
    EXPECT_EQ(slurp(bsnrPath()), wide) << "the file holds the text in one piece";
}

TEST_F(SiteNumberTest, AFileThatCannotBeWrittenOrReadShowsTheErrorBoxWithItsPath) {
    // A folder in the file's place can be neither replaced nor read as text.
    std::filesystem::create_directory(bsnrPath());
    // Two quarters, so that a list left at its first row, with count 1, differs from one fetched
    // whole, with count 2.
    addQuarters({"12025", "22025"});
    db->IBQuery5.close();
    db->IBQuery5.open();
    showForm();
    auto errors = dialogs.texts("error");
    ASSERT_EQ(errors.size(), 1u);
    // rfind from position 0 tests for a prefix; the wording after it is left open.
    EXPECT_EQ(errors[0].rfind("Datei " + bsnrPath() + " kann nicht geöffnet werden. ", 0), 0u) << errors[0];
    EXPECT_EQ(form->DBLookupComboBox1->count(), 1) << "the list is not fetched whole then";

    form->Memo3->setText("123");
    form->Button2->click();
    errors = dialogs.texts("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].rfind("Datei \"" + bsnrPath() + "\" kann nicht erstellt werden. ", 0), 0u) << errors[1];
    EXPECT_EQ(form->Memo3->text(), "123");
    // The window stays usable.
    std::filesystem::remove(bsnrPath());
    form->Button2->click();
    EXPECT_EQ(slurp(bsnrPath()), "123");
    EXPECT_EQ(dialogs.texts("error").size(), 2u);
}

}  // namespace
}  // namespace quenlor::test
