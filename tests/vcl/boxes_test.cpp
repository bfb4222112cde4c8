/*
 * Shows the real message boxes and file dialogs and checks their contents, their keys and the
 * answers they hand back; the title and full-stop rules are checked as plain function calls. A
 * dialog test first arms a check with whenModalShown and then makes the blocking call. The check
 * runs inside that call's event loop, inspects the window and closes it, and only then does the
 * call return a value to compare. Arming after the call would be too late, since the call waits
 * for the window to close. In the box tests a local flag proves that a box appeared at all.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "modal.h"
#include "quenlor/vcl/application_title.h"
#include "quenlor/vcl/message_boxes.h"
#include "quenlor/vcl/qt_dialogs.h"
#include "quenlor/vcl/startup_error.h"

using namespace quenlor::vcl;

namespace {

QStringList buttonTexts(QMessageBox* box) {
    QStringList out;
    for (QAbstractButton* b : box->buttons()) out << b->text();
    return out;
}

TEST(ApplicationTitleTest, FromProgramPath) {
    struct Case { const char* path; const char* title; };
    // The folder is dropped, the rest is cut at its first dot and everything after the first
    // letter is lowered: adt.import.bin gives adt, QUENLOR.EXE gives Quenlor. The first letter
    // keeps its case, so qUENLOR becomes quenlor. A name that starts with a dot leaves an empty
    // title, and lowering has to work beyond ASCII, as ÄRZTE shows.
    for (Case c : {Case{"/opt/praxis/Quenlor", "Quenlor"},
                   Case{"/opt/ADT.Tools/QUENLOR.EXE", "Quenlor"},
                   Case{"/opt/tools/adt.import.bin", "adt"},
                   Case{"/opt/tools/qUENLOR", "quenlor"},
                   Case{"Quenlor", "Quenlor"},
                   Case{"/opt/tools/.hidden", ""},
                   Case{"/opt/tools/ÄRZTE", "Ärzte"}}) {
        EXPECT_EQ(applicationTitle(c.path), c.title) << c.path;
    }
    // Only the first 255 characters of the path count.
    const std::string longPath = "/" + std::string(250, 'd') + "/Quenlor";
    // Two slashes and 250 letters use up 252 characters, so only three letters of the name fit
    // before the limit of 255.
    EXPECT_EQ(applicationTitle(longPath), "Que");
}

TEST(ErrorFullStopTest, AddedAfterBytesAboveTheFullStop) {
    struct Case { std::string text, shown; };
    // The last byte decides: a full stop, 0x2E, is added only if that byte is greater. Letters,
    // digits, the colon and the slash, 0x2F, qualify; the space, bracket, exclamation mark, comma
    // and hyphen lie below it and the text stays as it is. The ä ends in byte 0xA4, which is
    // greater only when bytes are compared unsigned. Empty text stays empty.
    for (const Case& c : {Case{"", ""}, Case{"Fehler", "Fehler."}, Case{"Code 7", "Code 7."},
                          Case{"Datei:", "Datei:."}, Case{"Größe \xc3\xa4", "Größe \xc3\xa4."},
                          Case{"Ende.", "Ende."}, Case{"Ende ", "Ende "}, Case{"(x)", "(x)"},
                          Case{"Halt!", "Halt!"}, Case{"a,", "a,"}, Case{"a-", "a-"},
                          Case{"a/", "a/."}}) {
        EXPECT_EQ(withErrorFullStop(c.text), c.shown) << c.text;
    }
}

TEST(StartupErrorTest, TextLines) {
    // The module name is the application title taken from the path, and the message gets the full
    // stop it lacks; one already there is not doubled.
    EXPECT_EQ(startupErrorText("EIBClientError", "/opt/praxis/Quenlor",
                               "InterBase-DLL gds32.dll wurde im Pfad nicht gefunden"),
              "Exception EIBClientError in Modul Quenlor bei 00000000.\r\n"
              "InterBase-DLL gds32.dll wurde im Pfad nicht gefunden.\r\n");
    EXPECT_EQ(startupErrorText("E", "Quenlor", "Tabelle fehlt."),
              "Exception E in Modul Quenlor bei 00000000.\r\nTabelle fehlt.\r\n");
    // A closing bracket gets a full stop here, while withErrorFullStop leaves (x) unchanged, so
    // the startup text cannot share that function's rule.
    EXPECT_EQ(startupErrorText("E", "Quenlor", "Tabelle (QUARTALE)"),
              "Exception E in Modul Quenlor bei 00000000.\r\nTabelle (QUARTALE).\r\n");
    EXPECT_EQ(startupErrorText("E", "Quenlor", ""), "Exception E in Modul Quenlor bei 00000000.\r\n\r\n");
}

TEST(StartupErrorTest, BoxHasOnlyOkAndNoOwner) {
    bool shown = false;
    whenModalShown<QMessageBox>([&](QMessageBox* box) {
        shown = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Anwendungsfehler"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(buttonTexts(box), QStringList{QStringLiteral("OK")});
        EXPECT_EQ(box->parentWidget(), nullptr);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        // The box shows plain line feeds where startupErrorText gives carriage return and line
        // feed.
        EXPECT_EQ(box->text(), QStringLiteral("Exception EIBClientError in Modul Quenlor bei 00000000.\n"
                                              "InterBase-DLL gds32.dll wurde im Pfad nicht gefunden.\n"));
        QTest::keyClick(box, Qt::Key_Return);
    });
    showStartupError("EIBClientError", "/opt/praxis/Quenlor", "InterBase-DLL gds32.dll wurde im Pfad nicht gefunden");
    EXPECT_TRUE(shown);
}

class BoxTest : public ::testing::Test {
protected:
    void SetUp() override { setApplicationTitle("Quenlor"); }
    QtDialogs dialogs;
};

// Measures the whole window, frame included, against the usable part of its screen. Horizontal and
// vertical offsets are added up, so one pixel off in both directions passes and two by one does
// not.
void expectCentredOnScreen(QWidget* box) {
    const QPoint centre = box->screen()->availableGeometry().center();
    const QPoint at = box->frameGeometry().center();
    EXPECT_LE((at - centre).manhattanLength(), 2) << at.x() << "," << at.y();
}

TEST_F(BoxTest, PlainMessageClosesWithEnterAndEsc) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        bool shown = false;
        whenModalShown<QMessageBox>([&](QMessageBox* box) {
            shown = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Quenlor"));
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->text(), QStringLiteral("Fertig"));
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(buttonTexts(box), QStringList{QStringLiteral("OK")});
            expectCentredOnScreen(box);
            QTest::keyClick(box, key);
            EXPECT_FALSE(box->isVisible());
        });
        dialogs.message("Fertig");
        EXPECT_TRUE(shown);
    }
}

TEST_F(BoxTest, LongTextIsWrappedWithinHalfTheScreenAndButtonsCentred) {
    std::string text;
    // Sixty times 38 characters make 2280 without a line break, so only word wrapping can keep the
    // label narrow.
    for (int i = 0; i < 60; ++i) text += "Datenbank wurde erfolgreich gesichert ";
    bool shown = false;
    whenModalShown<QMessageBox>([&](QMessageBox* box) {
        shown = true;
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // A failing ASSERT leaves only the lambda; whenModalShown then closes the box and
        // message() can return.
        ASSERT_NE(label, nullptr);
        EXPECT_LE(label->width(), box->screen()->availableGeometry().width() / 2);
        auto* buttons = box->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_TRUE(buttons->centerButtons());
        expectCentredOnScreen(box);
        QTest::keyClick(box, Qt::Key_Return);
    });
    dialogs.message(text);
    EXPECT_TRUE(shown);
}

TEST_F(BoxTest, ConfirmationAnswers) {
    const std::string question = "Sind Sie sicher, dass alle Daten zu Quartal 12015 gelöscht werden sollen?";
    struct Case {
        const char* how;
        std::function<void(QMessageBox*)> act;
        bool confirmed;
    };
    auto button = [](QMessageBox* box, const char* text) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QLatin1String(text)) return b;
        return static_cast<QAbstractButton*>(nullptr);
    };
    // Esc and closing the window must count as No, so only Enter, which presses the default
    // button, and the Ja button confirm.
    const std::vector<Case> cases = {
        {"Enter", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, true},
        {"Ja", [&](QMessageBox* b) { button(b, "&Ja")->click(); }, true},
        {"Nein", [&](QMessageBox* b) { button(b, "&Nein")->click(); }, false},
        {"Esc", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
        {"frame", [](QMessageBox* b) { b->close(); }, false},
    };
    for (const Case& c : cases) {
        bool shown = false;
        whenModalShown<QMessageBox>([&](QMessageBox* box) {
            shown = true;
            EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Bestätigung"));
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_EQ(box->text(), QString::fromUtf8(question));
            EXPECT_EQ(buttonTexts(box), (QStringList{QStringLiteral("&Ja"), QStringLiteral("&Nein")}));
            ASSERT_NE(box->defaultButton(), nullptr);
            EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("&Ja"));
            ASSERT_NE(box->escapeButton(), nullptr);
            EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("&Nein"));
            expectCentredOnScreen(box);
            // Comes last because it closes the box, whose default and escape buttons are inspected
            // above.
            c.act(box);
        });
        EXPECT_EQ(dialogs.confirm(question), c.confirmed) << c.how;
        EXPECT_TRUE(shown) << c.how;
    }
}

TEST_F(BoxTest, ErrorBoxAddsTheFullStop) {
    struct Case { const char* text; const char* shown; };
    // The text goes through the full-stop rule: the bracket in the second case gets none, while >
    // lies above the full stop and gets one. Line ends become plain line feeds, and <2> has to
    // appear literally.
    for (Case c : {Case{"Datei nicht gefunden", "Datei nicht gefunden."},
                   Case{"Fehler (Code 5)", "Fehler (Code 5)"},
                   Case{"Zeile 1\r\nZeile <2>", "Zeile 1\nZeile <2>."}}) {
        bool shown = false;
        whenModalShown<QMessageBox>([&](QMessageBox* box) {
            shown = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Quenlor"));
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_EQ(box->text(), QString::fromUtf8(c.shown));
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(buttonTexts(box), QStringList{QStringLiteral("OK")});
            QTest::keyClick(box, Qt::Key_Return);
        });
        dialogs.error(c.text);
        EXPECT_TRUE(shown) << c.text;
    }
}

TEST_F(BoxTest, WriterBoxShowsItsTextAsItIs) {
    bool shown = false;
    whenModalShown<QMessageBox>([&](QMessageBox* box) {
        shown = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Quenlor"));
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        // An error box would add a full stop after this last letter; here nothing is added.
        EXPECT_EQ(box->text(), QStringLiteral("Drive a:\\ is NOT defined"));
        EXPECT_EQ(buttonTexts(box), QStringList{QStringLiteral("OK")});
        QTest::keyClick(box, Qt::Key_Escape);
    });
    dialogs.writerMessage("Drive a:\\ is NOT defined");
    EXPECT_TRUE(shown);
}

// Types a name into the shown file dialog and accepts it.
void choose(QFileDialog* dialog, const QString& name) {
    // Finds the name field of Qt's own dialog by its object name, so a native dialog would not do.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
    // accept() is protected in QFileDialog, so it is called by name; the direct connection runs it
    // before this line returns.
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
}

TEST_F(BoxTest, OpenDialogTakesAMissingFileAndStartsWithTheLastName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is never created, yet openFile has to return its name.
    const QString missing = dir.filePath(QStringLiteral("Z01123456699.con"));
    whenModalShown<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(d->defaultSuffix().isEmpty());
        choose(d, missing);
    });
    EXPECT_EQ(dialogs.openFile(), std::optional<std::string>(missing.toStdString()));

    whenModalShown<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QStringLiteral("Z01123456699.con"));
        d->reject();
    });
    EXPECT_EQ(dialogs.openFile(), std::nullopt);
}

TEST_F(BoxTest, SaveDialogAddsGdbAndTakesAnExistingFileWithoutAsking) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    whenModalShown<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        // Without this option accept() would raise a second box to confirm the existing file used
        // below.
        EXPECT_TRUE(d->testOption(QFileDialog::DontConfirmOverwrite));
        choose(d, dir.filePath(QStringLiteral("sicherung")));
    });
    EXPECT_EQ(dialogs.saveFile(), std::optional<std::string>(dir.filePath(QStringLiteral("sicherung.gdb")).toStdString()));

    const QString existing = dir.filePath(QStringLiteral("alt.gdb"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    whenModalShown<QFileDialog>([&](QFileDialog* d) {
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QStringLiteral("sicherung.gdb"));
        choose(d, existing);
    });
    EXPECT_EQ(dialogs.saveFile(), std::optional<std::string>(existing.toStdString()));
}

}  // namespace
