// The export as the window runs it: while the archive is written the wait
// pointer shows, pending window messages are handled, and no other action starts.
#include <QCursor>
#include <QTimer>
#include <filesystem>

#include "form_fixture.h"

namespace quenlor::test {
namespace {

TEST_F(FormTest, TheWindowStaysAliveWhileTheArchiveIsWritten) {
    // The database as an import leaves it: upgraded, one quarter.
    for (const char* sql : {"ALTER TABLE PATIENTEN ADD GENDAT VARCHAR(5) COLLATE WIN1251",
                            "ALTER TABLE BESNR ADD SID INTEGER", "ALTER TABLE BESNR ADD SIDGENDAT VARCHAR(5) COLLATE WIN1251"}) {
        db->IBQuery1.setSQL(sql);
        db->IBQuery1.execSQL();
    }
    db->commitRetaining();
    addQuarters({"12026"});
    db->IBQuery5.close();
    db->IBQuery5.open();
    showForm();
    emit form->DBLookupComboBox1->activated(0);  // as the user picks the quarter
    ASSERT_EQ(form->DBLookupComboBox1->text(), "12026");
    form->RadioGroup1->setItemIndex(2);
    const std::string archive = dir.folder() + "export.30";
    dialogs.saveAnswers.push_back(dir.folder() + "export");

    // Nothing else lets window messages be handled during the export: this runs
    // only from inside the writer's progress reports.
    bool ran = false, waitPointer = false, running = false, archiveThere = true;
    QTimer::singleShot(0, form.get(), [&] {
        ran = true;
        waitPointer = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        running = form->actionRunning();
        archiveThere = std::filesystem::exists(archive);
        form->Button4Click();  // would say "Bitte das zu löschende Quartal eingeben"
        form->Button1Click();  // would open the save dialog again
    });
    form->Button1->click();
    ASSERT_TRUE(ran) << "no window message was handled while the archive was written";
    EXPECT_TRUE(waitPointer);
    EXPECT_TRUE(running);
    EXPECT_FALSE(archiveThere) << "the archive appears only when it is whole";
    EXPECT_EQ(dialogs.texts("save").size(), 1u);
    EXPECT_TRUE(dialogs.texts("message").empty());
    EXPECT_TRUE(dialogs.texts("writer").empty());
    EXPECT_TRUE(dialogs.texts("error").empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the pointer is back";
    EXPECT_TRUE(std::filesystem::exists(archive));
    EXPECT_FALSE(form->actionRunning());
}

}  // namespace
}  // namespace quenlor::test
