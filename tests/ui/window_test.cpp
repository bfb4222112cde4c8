// What the user sees of the main window: the design, the tab order, the state
// at the start, and the first activation.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "form_fixture.h"

namespace quenlor::test {
namespace {

struct Control {
    const char* name;
    const char* parent;
    const char* caption;  // nullptr: no caption
    int left, top, width, height;
};

// The design, in its order: places relative to the window's client area or
// to the group box.
const Control kDesign[] = {
    {"Gauge1", "Form1", nullptr, 24, 43, 129, 17},
    {"Label2", "Form1", "Fortschritt", 24, 24, 46, 13},
    {"Label3", "Form1", "BSNR", 208, 24, 30, 13},
    {"BitBtn1", "Form1", "ADT-Datei einlesen", 24, 152, 129, 25},
    {"GroupBox1", "Form1", "Sorvane-Datei exportieren", 208, 112, 185, 169},
    {"Label1", "GroupBox1", "Verfügbare Quartale", 16, 16, 95, 13},
    {"DBLookupComboBox1", "GroupBox1", "", 16, 32, 145, 21},
    {"Button1", "GroupBox1", "Exportieren", 16, 139, 145, 25},
    {"RadioGroup1", "GroupBox1", "Speicherort", 16, 56, 145, 81},
    {"Button2", "Form1", "BSNR speichern", 208, 64, 121, 25},
    {"Memo3", "Form1", "", 208, 40, 121, 25},
    {"Button4", "Form1", "Quartal löschen", 24, 184, 129, 25},
    {"Label4", "Form1", "Quartal eingeben (QJJJJ)", 24, 104, 118, 13},
    {"Edit1", "Form1", "_____", 24, 120, 120, 21},
    {"Button3", "Form1", "Datenbank sichern", 24, 248, 129, 25},
    {"Button5", "Form1", "Datenbank zurückspielen", 24, 288, 129, 25},
};

QString shownCaption(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return {};
}

using WindowTest = FormTest;

TEST_F(WindowTest, EveryControlHasTheCaptionPlaceAndSizeOfTheDesign) {
    showForm();
    EXPECT_EQ(form->windowTitle().toStdString(), "Quenlor Version 3.0 vom 19.03.2015");
    // Outer size and place on the screen (no frame on this platform).
    EXPECT_EQ(form->frameGeometry(), QRect(206, 129, 426, 364));
    EXPECT_EQ(form->font().pointSize(), 8);

    for (const Control& c : kDesign) {
        SCOPED_TRACE(c.name);
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->parentWidget()->objectName().toStdString(), c.parent);
        if (c.caption) {
            EXPECT_EQ(shownCaption(w).toStdString(), c.caption);
        }
        EXPECT_EQ(w->x(), c.left);
        EXPECT_EQ(w->y(), c.top);
        EXPECT_EQ(w->height(), c.height);
        if (auto* l = qobject_cast<QLabel*>(w)) {
            // Labels size themselves to their caption, never below the design.
            EXPECT_GE(l->width(), c.width);
            EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
        } else {
            EXPECT_EQ(w->width(), c.width);
        }
        if (auto* b = qobject_cast<QPushButton*>(w)) {  // the caption is never cut off
            EXPECT_LT(b->fontMetrics().horizontalAdvance(b->text()), b->width() - 4);
        }
    }

    // The target-place group: its items in order, "Desktop" chosen.
    QStringList items;
    for (int i = 0; i < form->RadioGroup1->count(); ++i) {
        QRadioButton* r = form->RadioGroup1->item(i);
        items << r->text();
        EXPECT_TRUE(form->RadioGroup1->rect().contains(r->geometry())) << r->text().toStdString();
    }
    EXPECT_EQ(items.join(QLatin1Char('|')).toStdString(), "Laufwerk A:|Desktop|Beliebiger Speicherort");
    EXPECT_EQ(form->RadioGroup1->itemIndex(), 1);
    EXPECT_EQ(form->Gauge1->value(), 0);
    EXPECT_EQ(form->Edit1->text(), "");
    EXPECT_EQ(form->Memo3->text(), "");
    EXPECT_EQ(form->DBLookupComboBox1->text(), "");
}

TEST_F(WindowTest, TabGoesThroughTheControlsInDesignOrderAndStartsAtTheImportButton) {
    showForm();
    ASSERT_TRUE(form->BitBtn1->hasFocus()) << "first activation puts the focus on the first control";
    const std::vector<std::string> expected = {"DBLookupComboBox1", "Button1", "RadioGroup1", "Button2", "Memo3",
                                               "Button4",           "Edit1",   "Button3",     "Button5", "BitBtn1"};
    std::vector<std::string> visited;
    for (size_t i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        ASSERT_NE(f, nullptr);
        // An item of the group stands for the group; Tab reaches its chosen item only.
        if (qobject_cast<QRadioButton*>(f)) {
            EXPECT_EQ(f, form->RadioGroup1->item(form->RadioGroup1->itemIndex()));
            f = f->parentWidget();
        }
        visited.push_back(f->objectName().toStdString());
    }
    EXPECT_EQ(visited, expected);

    // Another chosen item becomes the group's one tab stop.
    form->RadioGroup1->setItemIndex(2);
    form->Button1->setFocus();
    QTest::keyClick(form->Button1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->RadioGroup1->item(2));
}

TEST_F(WindowTest, FirstActivationLoadsTheSiteNumberAndFetchesAllQuartersOnce) {
    addQuarters({"12025", "22025", "32025"});
    spit(bsnrPath(), "123456789");
    // Like at the start: the view holds its first row when the window is created.
    db->IBQuery5.close();
    db->IBQuery5.open();
    form = std::make_unique<ui::TForm1>(*db, settings, dialogs);
    EXPECT_EQ(form->DBLookupComboBox1->count(), 1);
    EXPECT_EQ(form->Memo3->text(), "");

    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->Memo3->text(), "123456789");
    EXPECT_EQ(form->DBLookupComboBox1->count(), 3);

    // Becoming active again (after a box, another program) does not load again.
    spit(bsnrPath(), "999");
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->Memo3->text(), "123456789");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(WindowTest, NewDiagnosisRowsInTheViewsTakeTheCurrentPatient) {
    showForm();
    form->importer().CurrentPatientId = 42;
    for (ibx::Query* q : {&db->IBQuery3, &db->IBQuery4}) {
        SCOPED_TRACE(q->name());
        q->append();
        EXPECT_EQ(q->fieldByName("PID").asInteger(), 42);
        q->cancel();
    }
}

TEST_F(WindowTest, AnIncompleteQuarterKeepsTheFocusAndTheClickedButtonDoesNotAct) {
    showForm();
    form->Edit1->setBeepHandler([] {});
    form->Edit1->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(form->Edit1, '2');
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(dialogs.texts("error"),
              std::vector<std::string>{"Ungültiger Eingabewert. Mit der Taste ESC machen Sie die Änderungen rückgängig."});
    EXPECT_TRUE(dialogs.texts("message").empty()) << "no import started";
    EXPECT_TRUE(form->Edit1->hasFocus());
}

}  // namespace
}  // namespace quenlor::test
