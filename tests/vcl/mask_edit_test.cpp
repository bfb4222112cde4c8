/*
 * Types, pastes and clicks on a mask field of five digits and checks what it shows, what text it
 * gives, where the focus ends up and how often it complains. The fixture places it beside a button
 * and a second field and, unless scripted is false, replaces the error box and the beep with
 * handlers that fill errors and beeps. Keys go to whatever has the focus, so one string can leave
 * the field and come back. The rule behind the focus tests is that a typed but incomplete entry
 * holds the focus until it is completed or undone with Esc.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "modal.h"
#include "quenlor/vcl/application_title.h"
#include "quenlor/vcl/mask_edit.h"

using quenlor::vcl::MaskEdit;

namespace {

// The field in a small window with a button and another field after it in tab order.
class MaskEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(300, 120);
        edit = new MaskEdit(window.get());
        edit->setGeometry(10, 10, 120, 21);
        button = new QPushButton(QStringLiteral("ADT-Datei einlesen"), window.get());
        button->setGeometry(10, 50, 129, 25);
        other = new QLineEdit(window.get());
        other->setGeometry(150, 10, 100, 21);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        // Without these handlers a refused entry opens the real modal box, which would block a
        // test that has armed no check for it.
        if (scripted) {
            edit->setErrorHandler([this](const std::string& t) { errors.push_back(t); });
            edit->setBeepHandler([this] { ++beeps; });
        }
        window->show();
        window->activateWindow();
        // A widget has the focus only while its window is active, so the wait must come before
        // setFocus and the assertion on it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        edit->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(edit->hasFocus());
    }

    // Keys as typed: plain characters, or {NAME} for a special key.
    void press(const std::string& keys) {
        for (size_t i = 0; i < keys.size(); ++i) {
            // Looked up again for each key, because a Tab inside the string moves the focus.
            QWidget* to = QApplication::focusWidget();
            ASSERT_NE(to, nullptr);
            if (keys[i] != '{') {
                QTest::keyClick(to, keys[i]);
                continue;
            }
            const size_t end = keys.find('}', i);
            const std::string name = keys.substr(i + 1, end - i - 1);
            // Continues after the closing brace. For 2{TAB} the brace opens at 1 and closes at 5,
            // so the name is the three characters from 2.
            i = end;
            static const std::map<std::string, std::pair<Qt::Key, Qt::KeyboardModifiers>> named = {
                {"BS", {Qt::Key_Backspace, Qt::NoModifier}},   {"DEL", {Qt::Key_Delete, Qt::NoModifier}},
                {"LEFT", {Qt::Key_Left, Qt::NoModifier}},      {"RIGHT", {Qt::Key_Right, Qt::NoModifier}},
                {"HOME", {Qt::Key_Home, Qt::NoModifier}},      {"END", {Qt::Key_End, Qt::NoModifier}},
                {"ESC", {Qt::Key_Escape, Qt::NoModifier}},     {"ENTER", {Qt::Key_Return, Qt::NoModifier}},
                {"TAB", {Qt::Key_Tab, Qt::NoModifier}},        {"BACKTAB", {Qt::Key_Backtab, Qt::ShiftModifier}},
                {"S-HOME", {Qt::Key_Home, Qt::ShiftModifier}}, {"S-LEFT", {Qt::Key_Left, Qt::ShiftModifier}},
                {"PASTE", {Qt::Key_V, Qt::ControlModifier}},   {"SPACE", {Qt::Key_Space, Qt::NoModifier}},
            };
            auto it = named.find(name);
            ASSERT_NE(it, named.end()) << name;
            QTest::keyClick(to, it->second.first, it->second.second);
        }
    }

    bool scripted = true;
    // Owns the three widgets below; the plain pointers are valid only as long as it lives.
    std::unique_ptr<QWidget> window;
    MaskEdit* edit = nullptr;
    QPushButton* button = nullptr;
    QLineEdit* other = nullptr;
    std::vector<std::string> errors;
    int beeps = 0;
    int clicks = 0;
};

struct KeysCase {
    const char* name;
    const char* clipboard;
    const char* keys;
    // Five positions, with an underscore for an empty one.
    const char* shown;
    // Gaps before the last digit become spaces and empty positions after it are dropped: 12_45
    // gives 12 45, 123__ gives 123.
    const char* text;
    int beeps;
};

class MaskEditKeys : public MaskEditTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(MaskEditKeys, ShowsAndGives) {
    const KeysCase& c = GetParam();
    if (c.clipboard) QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
    press(c.keys);
    EXPECT_EQ(edit->editText().toStdString(), c.shown);
    EXPECT_EQ(edit->text(), c.text);
    EXPECT_EQ(beeps, c.beeps);
}

// A refused character beeps once and leaves cursor and content alone: in 1a2 the 2 lands in the
// second position. Deleting empties a position without moving the digits after it, and Delete
// leaves the cursor in place, so a second Delete hits the same empty position. Pasting overwrites
// from the cursor, turns a refused character into an empty position and stops at the fifth without
// a beep: 1a345678 gives 1_345.
INSTANTIATE_TEST_SUITE_P(
    Table, MaskEditKeys,
    ::testing::Values(
        KeysCase{"Untouched", nullptr, "", "_____", "", 0},
        KeysCase{"OneDigit", nullptr, "2", "2____", "2", 0},
        KeysCase{"FiveDigits", nullptr, "12015", "12015", "12015", 0},
        KeysCase{"SixthDigitRefused", nullptr, "120156", "12015", "12015", 1},
        KeysCase{"LetterRefused", nullptr, "1a2", "12___", "12", 1},
        KeysCase{"SpaceRefused", nullptr, "1{SPACE}", "1____", "1", 1},
        KeysCase{"SignRefused", nullptr, "-1", "1____", "1", 1},
        KeysCase{"BackspaceEmptiesInPlace", nullptr, "12345{LEFT}{LEFT}{BS}", "12_45", "12 45", 0},
        KeysCase{"BackspaceFromEnd", nullptr, "12345{BS}{BS}", "123__", "123", 0},
        KeysCase{"BackspaceAtStartDoesNothing", nullptr, "{BS}", "_____", "", 0},
        KeysCase{"DeleteEmptiesUnderTheCursorWhichStays", nullptr, "12345{HOME}{DEL}{DEL}", "_2345", " 2345", 0},
        KeysCase{"DeleteAfterMoving", nullptr, "12345{HOME}{DEL}{RIGHT}{DEL}", "__345", "  345", 0},
        KeysCase{"DigitOverwrites", nullptr, "12345{HOME}9", "92345", "92345", 0},
        KeysCase{"GapsBecomeSpaces", nullptr, "1{RIGHT}{RIGHT}4", "1__4_", "1  4", 0},
        KeysCase{"TypingAtEndRefused", nullptr, "{END}5", "_____", "", 1},
        KeysCase{"SelectionEmptied", nullptr, "12345{S-HOME}{DEL}", "_____", "", 0},
        KeysCase{"TypingReplacesSelection", nullptr, "12345{S-LEFT}{S-LEFT}7", "1237_", "1237", 0},
        KeysCase{"EscEmptiesTypedField", nullptr, "12{ESC}", "_____", "", 0},
        KeysCase{"PasteFromStart", "12", "{PASTE}", "12___", "12", 0},
        KeysCase{"PasteStopsAtFifth", "1a345678", "{PASTE}", "1_345", "1 345", 0},
        KeysCase{"PasteFromCursor", "99", "123{PASTE}", "12399", "12399", 0},
        KeysCase{"PasteOverwritesWithEmpty", "x", "12345{HOME}{RIGHT}{PASTE}", "1_345", "1 345", 0}),
    [](const ::testing::TestParamInfo<KeysCase>& p) { return std::string(p.param.name); });

TEST_F(MaskEditTest, TabIsRefusedWhileATypedEntryIsIncomplete) {
    press("2{TAB}");
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->cursorPosition(), 1);
    EXPECT_EQ(beeps, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Ungültiger Eingabewert. Mit der Taste ESC machen Sie die Änderungen rückgängig.");

    press("{BACKTAB}");
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(errors.size(), 2u);

    // The cursor is still behind the 2, so four more digits complete the entry and Tab works
    // without another error.
    press("2015{TAB}");
    EXPECT_TRUE(button->hasFocus());
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(MaskEditTest, UntouchedOrOnlyPastedFieldLetsTheFocusGo) {
    press("{RIGHT}{TAB}");
    EXPECT_TRUE(button->hasFocus());
    edit->setFocus(Qt::OtherFocusReason);
    QGuiApplication::clipboard()->setText(QStringLiteral("12"));
    // Pasted digits do not count as typed: two of five positions are filled and Tab still leaves
    // silently.
    press("{HOME}{PASTE}{TAB}");
    EXPECT_TRUE(button->hasFocus());
    EXPECT_EQ(edit->text(), "12");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(beeps, 0);
}

TEST_F(MaskEditTest, ClickOnAnotherControlIsRefusedAndThatControlDoesNotAct) {
    press("2");
    QTest::mouseClick(button, Qt::LeftButton);
    // The mouse press must be stopped before the button sees it, or the button would act although
    // the focus came back.
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->cursorPosition(), 1);
    EXPECT_EQ(errors.size(), 1u);

    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(errors.size(), 2u);

    // A click into the field itself only moves the cursor.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3, 10));
    EXPECT_EQ(errors.size(), 2u);

    // The click has moved the cursor, so the keys put it back behind the 2 before filling the
    // rest.
    press("{HOME}{RIGHT}2015");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(button->hasFocus());
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(MaskEditTest, EnterRefusesOnlyAnIncompleteTypedEntry) {
    press("{ENTER}");
    EXPECT_TRUE(errors.empty());
    press("12{ENTER}");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(edit->cursorPosition(), 2);
    press("015{ENTER}");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(edit->text(), "12015");
}

TEST_F(MaskEditTest, EmptyingAFullFieldIsRefusedAndEscBringsTheDigitsBack) {
    press("12015{TAB}");
    ASSERT_TRUE(button->hasFocus());
    press("{BACKTAB}");  // coming back by Tab selects all positions
    ASSERT_TRUE(edit->hasFocus());
    // An untouched empty field may be left, but this one was full when the focus came and has been
    // changed since, so it is held.
    press("{DEL}{TAB}");
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->cursorPosition(), 0);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(edit->text(), "");

    // Esc brings back the content from when the focus came, not an empty field, and clears the
    // modified state that held the focus.
    press("{ESC}");
    EXPECT_EQ(edit->editText(), QStringLiteral("12015"));
    EXPECT_FALSE(edit->isModifiedSinceFocus());
    press("{TAB}");
    EXPECT_TRUE(button->hasFocus());
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(MaskEditTest, EscRestoresOnlyWhatChangedSinceTheFocusCame) {
    press("12{TAB}");
    // The first Tab was refused, so these digits continue behind 12 and complete 12015.
    press("015{TAB}");
    ASSERT_TRUE(button->hasFocus());
    edit->setFocus(Qt::OtherFocusReason);
    press("{HOME}9{DEL}{ESC}");
    EXPECT_EQ(edit->text(), "12015");
    press("{ESC}");  // nothing changed any more: stays as it is
    EXPECT_EQ(edit->text(), "12015");
}

TEST_F(MaskEditTest, FocusMovedByTheProgramIsTakenBack) {
    press("2");
    other->setFocus(Qt::OtherFocusReason);
    // The focus may come back only after the event loop has run, hence the wait instead of a
    // direct check.
    EXPECT_TRUE(QTest::qWaitFor([this] { return edit->hasFocus(); }));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(edit->cursorPosition(), 1);
}

class MaskEditRealBox : public MaskEditTest {
protected:
    void SetUp() override {
        // Must be set before the base SetUp, which reads it when installing the handlers.
        scripted = false;
        quenlor::vcl::setApplicationTitle("Quenlor");
        MaskEditTest::SetUp();
    }
};

TEST_F(MaskEditRealBox, RefusedClickShowsTheErrorBoxAndKeepsTheEntry) {
    press("2");
    bool shown = false;
    whenModalShown<QMessageBox>([&](QMessageBox* box) {
        shown = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Quenlor"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), QString::fromUtf8(MaskEdit::kInvalidEntryText));
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(shown);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(QTest::qWaitFor([this] { return edit->hasFocus(); }));
    EXPECT_EQ(edit->cursorPosition(), 1);

    // The box took the focus for a while; the entry still counts as typed.
    shown = false;
    whenModalShown<QMessageBox>([&](QMessageBox* box) {
        shown = true;
        QTest::keyClick(box, Qt::Key_Escape);
    });
    press("{TAB}");
    EXPECT_TRUE(shown);
    EXPECT_TRUE(QTest::qWaitFor([this] { return edit->hasFocus(); }));
    // Esc undoes the 2, so Tab then leaves without another box.
    press("{ESC}{TAB}");
    EXPECT_TRUE(button->hasFocus());
}

}  // namespace
