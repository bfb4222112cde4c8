// The buttons' actions as the window runs them: the quarter list's text, the
// import end to end with its progress, the guard against a second action,
// errors in the error box, and closing the window during an import.
#include <QTimer>
#include <filesystem>

#include "form_fixture.h"
#include "quenlor/ui/quarter_list.h"

namespace quenlor::test {
namespace {

// The list keeps the choice and the last reading apart, and text() gives the choice only while
// that reading contains it. The steps share one list, so their order matters: 22025 is chosen
// once, in the second step, and the last step gets it back without a new choice.
TEST(QuarterListRules, TheTextIsTheChosenQuarterWhileTheLastReadingHoldsIt) {
    ui::QuarterList list;
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string text;
    } steps[] = {
        {"nothing chosen", [&] { list.read({"12025", "22025"}); }, ""},
        {"an entry picked", [&] { list.choose("22025"); }, "22025"},
        {"a reading without it", [&] { list.read({"12025"}); }, ""},
        {"the view closed", [&] { list.read({}); }, ""},
        {"a reading that holds it again", [&] { list.read({"32025", "22025"}); }, "22025"},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(list.text(), s.text) << s.what;
    }
    // The last reading was 32025, 22025, so the chosen quarter stands at index 1, counted from
    // zero.
    EXPECT_EQ(list.shownIndex(), 1);
    EXPECT_EQ(list.chosen(), std::optional<std::string>("22025")) << "the choice itself stays";
}

class ActionsTest : public FormTest {
protected:
    // Quarter typed into the field, site number saved, the KBV file chosen.
    void prepareImport(const char* quarter) {
        showForm();
        form->Edit1->setFocus();
        QTest::keyClicks(form->Edit1, quarter);
        form->Memo3->setText("123456789");
        form->Button2->click();
        // click() leaves the focus where it is, unlike a mouse click, so Edit1 has to lose it
        // here. The later check that the focus is back on BitBtn1 after an import rests on this
        // line too.
        form->BitBtn1->setFocus();
        dialogs.openAnswers.push_back(kbvTestFile());
    }
    // Expects a statement that gives one row with one number; field(1) is its first column. It
    // runs on IBQuery1, which addQuarters also uses, and closes it again before the next statement
    // is set.
    int count(const std::string& sql) {
        db->IBQuery1.setSQL(sql);
        db->IBQuery1.open();
        int n = static_cast<int>(db->IBQuery1.field(1).asInteger());
        db->IBQuery1.close();
        return n;
    }
    // Sends the quarter's place among the list's entries: with 12025 and 22025 listed, 22025 goes
    // out as index 1. If the quarter is not listed, ASSERT_NE marks the test as failed but leaves
    // only this helper, and the calling test goes on.
    void pick(const std::string& quarter) {
        const auto& entries = form->DBLookupComboBox1->list().entries();
        auto it = std::find(entries.begin(), entries.end(), quarter);
        ASSERT_NE(it, entries.end());
        emit form->DBLookupComboBox1->activated(static_cast<int>(it - entries.begin()));  // as the user picks
    }
};

// Follows one choice through a deletion, a closed view and two new readings.
TEST_F(ActionsTest, TheQuarterListKeepsADeletedQuarterUntilItIsReadAnew) {
    addQuarters({"12025", "22025"});
    // The view is read again before the window is created, so that it includes the rows just
    // inserted.
    db->IBQuery5.close();
    db->IBQuery5.open();
    showForm();
    EXPECT_EQ(form->DBLookupComboBox1->count(), 2);
    EXPECT_EQ(form->DBLookupComboBox1->text(), "");
    pick("22025");
    EXPECT_EQ(form->DBLookupComboBox1->text(), "22025");
    EXPECT_EQ(form->DBLookupComboBox1->currentText().toStdString(), "22025");

    // Deleted: still listed and chosen, with its text.
    form->Edit1->setFocus();
    QTest::keyClicks(form->Edit1, "22025");
    dialogs.confirmAnswers.push_back(true);
    form->Button4->click();
    EXPECT_EQ(dialogs.texts("message"), std::vector<std::string>{"Fertig"});
    EXPECT_EQ(form->DBLookupComboBox1->count(), 2);
    EXPECT_EQ(form->DBLookupComboBox1->text(), "22025");

    // A hard commit closes the view: empty text until it is read again.
    db->hardCommit();
    form->Button2->click();
    EXPECT_EQ(form->DBLookupComboBox1->count(), 0);
    EXPECT_EQ(form->DBLookupComboBox1->text(), "");
    db->openViews();
    form->FormActivate();
    EXPECT_EQ(form->DBLookupComboBox1->count(), 1);
    EXPECT_EQ(form->DBLookupComboBox1->text(), "") << "the new reading lacks the chosen quarter";
    EXPECT_EQ(form->DBLookupComboBox1->currentText().toStdString(), "");

    // A later reading that holds it again brings the text back.
    addQuarters({"22025"});
    // 22025 is inserted again but not picked again, so its text can come back only through the
    // choice kept since pick().
    db->reopenViewsAfterImport();
    form->FormActivate();
    EXPECT_EQ(form->DBLookupComboBox1->text(), "22025");
}

// The steps build on each other: the first import stores the quarter, the second meets it already
// stored, and the export needs it in the list to pick it.
TEST_F(ActionsTest, TheImportRunsEndToEndWithItsProgressAndMessages) {
    prepareImport("12026");
    form->BitBtn1->click();
    EXPECT_EQ(dialogs.texts("message"), std::vector<std::string>{"Fertig"});
    EXPECT_TRUE(dialogs.texts("error").empty());
    EXPECT_EQ(form->Gauge1->value(), 100);
    EXPECT_GT(count("select count(*) from PATIENTEN"), 0);
    EXPECT_GT(count("select count(*) from DIAGNOSEN where QUARTAL = '12026'"), 0);
    EXPECT_EQ(count("select count(*) from BESNR where BSNR = '123456789'"), 1) << "site number from the field";
    // The list is read anew at the end of the import.
    EXPECT_EQ(form->DBLookupComboBox1->list().entries(), std::vector<std::string>{"12026"});

    // The same quarter again: the message, then the closing steps.
    dialogs.shown.clear();
    dialogs.openAnswers.push_back(kbvTestFile());
    form->BitBtn1->click();
    EXPECT_EQ(dialogs.texts("message"),
              (std::vector<std::string>{"Dieses Quartal wurde bereits eingelesen, Einleseprozedur wird beendet",
                                        "Fertig"}));

    // The export of the imported quarter to a chosen place.
    pick("12026");
    form->RadioGroup1->setItemIndex(2);
    dialogs.saveAnswers.push_back(dir.folder() + "export");
    form->Button1->click();
    // The dialog's answer has no ending; the export adds .30, so export becomes export.30.
    EXPECT_TRUE(std::filesystem::exists(dir.folder() + "export.30"));
    EXPECT_FALSE(std::filesystem::exists(dir.folder() + "PATIENTEN.TXT"));
}

// Makes second attempts from inside the running import. The hook runs when the file dialog opens
// and sets a timer of zero milliseconds; the timer's function runs once the import handles pending
// events, and there tries the other actions.
TEST_F(ActionsTest, NoOtherActionStartsWhileTheImportRuns) {
    prepareImport("12026");
    const std::string saved = slurp(bsnrPath());
    // Set but not saved, so field and file now differ: if Return saved during the import, bsnr.txt
    // would change from 123456789 to 987654321.
    form->Memo3->setText("987654321");
    std::vector<bool> enabledDuring;
    bool ranDuring = false;
    dialogs.onOpen = [&] {
        // Runs inside the import, when it lets pending messages be handled.
        QTimer::singleShot(0, form.get(), [&] {
            // Stays false if the timer fires only after the import, when the checks below would
            // prove nothing.
            ranDuring = form->actionRunning();
            for (QPushButton* b : {form->BitBtn1, form->Button1, form->Button2, form->Button3, form->Button4,
                                   form->Button5})
                enabledDuring.push_back(b->isEnabled());
            QTest::keyClick(form->Memo3, Qt::Key_Return);  // would save the site number
            // Calling the handlers directly goes past the disabled buttons, so the refusal has to
            // come from the handlers themselves.
            form->BitBtn1Click();                          // would open the file dialog again
            form->Button4Click();                          // would say "Bitte das zu löschende ..."
            form->Button1Click();                          // would say "Kein Quartal ausgewählt"
            form->Button3Click();
            form->Button5Click();
        });
    };
    form->BitBtn1->click();
    ASSERT_TRUE(ranDuring) << "the second attempts came while the import ran";
    EXPECT_EQ(enabledDuring, std::vector<bool>(6, false));
    EXPECT_EQ(dialogs.texts("open").size(), 1u);
    EXPECT_TRUE(dialogs.texts("save").empty());
    EXPECT_TRUE(dialogs.texts("confirm").empty());
    EXPECT_EQ(dialogs.texts("message"), std::vector<std::string>{"Fertig"});
    EXPECT_EQ(slurp(bsnrPath()), saved);
    // Afterwards every action is open again, and the focus is back on the button.
    EXPECT_FALSE(form->actionRunning());
    for (QPushButton* b : {form->BitBtn1, form->Button1, form->Button2, form->Button3, form->Button4, form->Button5})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(form->BitBtn1->hasFocus());
    // Edit1 still holds 12026, so deleting gets as far as its question. No confirm box had
    // appeared before, so the one counted comes from this click.
    form->Button4->click();
    EXPECT_EQ(dialogs.texts("confirm").size(), 1u);
}

TEST_F(ActionsTest, AnErrorEndsOnlyItsHandlerAndShowsTheErrorBox) {
    prepareImport("12026");
    // Drops the KBV file queued by prepareImport, so that the missing file is the answer given.
    dialogs.openAnswers.clear();
    dialogs.openAnswers.push_back(dir.folder() + "missing.con");
    form->BitBtn1->click();
    const auto errors = dialogs.texts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(dir.folder() + "missing.con"), std::string::npos) << errors[0];
    EXPECT_FALSE(form->actionRunning());
    // The window goes on: the next import runs.
    dialogs.openAnswers.push_back(kbvTestFile());
    form->BitBtn1->click();
    // The boxes were not cleared in between: a single Fertig for two attempts shows that the
    // failed one gave none, and the lack of a message about a quarter already read in shows that
    // it left none stored.
    EXPECT_EQ(dialogs.texts("message"), std::vector<std::string>{"Fertig"});
}

TEST_F(ActionsTest, ClosingTheWindowDuringTheImportLetsItFinishFirst) {
    prepareImport("12026");
    // Starts as true so that the test also fails when the timer never runs during the import.
    bool closedDuring = true;
    dialogs.onOpen = [&] {
        QTimer::singleShot(0, form.get(), [&] {
            form->close();
            closedDuring = !form->isVisible();
        });
    };
    form->BitBtn1->click();
    EXPECT_FALSE(closedDuring);
    EXPECT_EQ(dialogs.texts("message"), std::vector<std::string>{"Fertig"});
    EXPECT_EQ(count("select count(*) from QUARTALE where QUARTAL = '12026'"), 1);
    EXPECT_FALSE(form->isVisible()) << "the window closes once the import has returned";
}

// The cases run in order on one database and folder: the first three lack their input and give a
// hint, the fourth writes the backup, the fifth is refused because that file now exists, and the
// sixth restores from it.
TEST_F(ActionsTest, EachButtonReachesItsAction) {
    addQuarters({"12025"});
    db->commitRetaining();  // the backup copies the file as committed
    showForm();
    const std::string backup = dir.folder() + "sicherung.gdb";
    struct Case {
        const char* button;
        std::function<void()> script;
        std::vector<std::string> messages;
    } cases[] = {
        {"BitBtn1", [] {}, {"Bitte das einzulesende Quartal eingeben"}},
        {"Button4", [] {}, {"Bitte das zu löschende Quartal eingeben"}},
        {"Button1", [] {}, {"Kein Quartal ausgewählt"}},
        {"Button3", [&] { dialogs.saveAnswers.push_back(backup); }, {"Datenbank wurde erfolgreich gesichert"}},
        {"Button3", [&] { dialogs.saveAnswers.push_back(backup); },
         {"Datenbank konnte nicht gesichert werden (z.B. weil die Datei bereits existiert)"}},
        {"Button5",
         [&] {
             dialogs.confirmAnswers.push_back(true);
             dialogs.openAnswers.push_back(backup);
         },
         {"Die Datenbank wurde erfolgreich eingespielt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        dialogs.shown.clear();
        c.script();
        form->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        EXPECT_EQ(dialogs.texts("message"), c.messages);
        EXPECT_TRUE(dialogs.texts("error").empty()) << (dialogs.texts("error").empty() ? "" : dialogs.texts("error")[0]);
    }
    // After the restore the list holds the restored database's quarters.
    EXPECT_EQ(form->DBLookupComboBox1->list().entries(), std::vector<std::string>{"12025"});
}

// Six buttons with three keys give 18 runs. Each run must have exactly one effect, a box or a
// written bsnr.txt, so an action that opened its box twice would fail the count.
TEST_F(ActionsTest, ReturnEnterAndSpaceOnAFocusedButtonStartItsAction) {
    showForm();
    form->Memo3->setText("123456789");
    struct Case {
        const char* button;
        ScriptedDialogs::Shown first;  // kind "file": bsnr.txt written, no box
    } cases[] = {
        {"BitBtn1", {"message", "Bitte das einzulesende Quartal eingeben"}},
        {"Button1", {"message", "Kein Quartal ausgewählt"}},
        {"Button2", {"file", "123456789"}},
        {"Button4", {"message", "Bitte das zu löschende Quartal eingeben"}},
        {"Button3", {"save", ""}},
        {"Button5", {"confirm", "ACHTUNG! Alle Daten werden gelöscht und mit der Sicherung überschrieben. "
                                "Möchten Sie wirklich fortfahren?"}},
    };
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_Space, Qt::NoModifier}};
    for (const Case& c : cases) {
        auto* b = form->findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(b, nullptr) << c.button;
        for (const auto& [key, modifiers] : keys) {
            SCOPED_TRACE(std::string(c.button) + " key " + std::to_string(key));
            dialogs.shown.clear();
            // A file left by the run before would otherwise look like a new save.
            std::filesystem::remove(bsnrPath());
            b->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), b);
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            std::vector<ScriptedDialogs::Shown> seen = dialogs.shown;
            // Saving shows no box, so the written file is added as an entry of its own. For
            // Button2 it is the one entry expected; for the other buttons it would be one too
            // many.
            if (std::filesystem::exists(bsnrPath())) seen.insert(seen.begin(), {"file", slurp(bsnrPath())});
            ASSERT_EQ(seen.size(), 1u) << "started once, nothing else";
            EXPECT_EQ(seen[0].kind, c.first.kind);
            EXPECT_EQ(seen[0].text, c.first.text);
            // Neither the key nor the focus made the button a default one.
            EXPECT_FALSE(b->isDefault());
            EXPECT_FALSE(b->autoDefault());
        }
    }
}

}  // namespace
}  // namespace quenlor::test
