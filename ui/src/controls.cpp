/*
 * Implements the window's push button, quarter list, radio group and site-number field on top of
 * Qt widgets. QuarterLookup leaves the choice to its QuarterList: picks, new readings and choose()
 * all end in showChoice(), which sets the combo box from the list and not the other way round.
 * RadioGroup derives its tab stop from the checked button after each toggle. SiteNumberMemo
 * converts between Latin-1 bytes with CR LF and Qt's text, and reads its shown lines from the
 * layout.
 */
#include "quenlor/ui/controls.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextLayout>

namespace quenlor::ui {

namespace {

std::string latin1Bytes(const QString& s) {
    // One byte per character; a character above U+00FF has no Latin-1 byte and does not survive.
    QByteArray b = s.toLatin1();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace

// ---- ActionButton

ActionButton::ActionButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    // Qt's own Return handling needs one of these, and either makes the
    // button a default button.
    setAutoDefault(false);
    setDefault(false);
}

void ActionButton::keyPressEvent(QKeyEvent* e) {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, so that bit is masked out; Ctrl+Return and the like go
    // to the base class.
    if (enter && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A held key starts the action once, as Space does.
        if (!e->isAutoRepeat()) click();
        e->accept();
        return;
    }
    QPushButton::keyPressEvent(e);
}

// ---- QuarterLookup

QuarterLookup::QuarterLookup(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // The signal comes from the user's pick, not from setCurrentIndex(), so showChoice() cannot
    // loop back into this handler.
    connect(this, &QComboBox::activated, this, [this](int index) {
        const auto& entries = list_.entries();
        if (index >= 0 && index < static_cast<int>(entries.size())) list_.choose(entries[static_cast<size_t>(index)]);
        showChoice();
    });
}

void QuarterLookup::setEntries(std::vector<std::string> entries) {
    if (entries != list_.entries()) {
        list_.read(std::move(entries));
        // Refilling moves the current index, as the first item added to an empty combo box becomes
        // current; listeners must not take that for a choice, and showChoice() below corrects it.
        QSignalBlocker quiet(this);
        clear();
        for (const auto& e : list_.entries())
            addItem(QString::fromLatin1(e.data(), static_cast<qsizetype>(e.size())));
    }
    showChoice();
}

void QuarterLookup::choose(const std::string& quarter) {
    list_.choose(quarter);
    showChoice();
}

void QuarterLookup::showChoice() {
    QSignalBlocker quiet(this);
    setCurrentIndex(list_.shownIndex());
}

// ---- RadioGroup

RadioGroup::RadioGroup(const QString& title, const QStringList& items, QWidget* parent) : QGroupBox(title, parent) {
    for (const QString& caption : items) {
        auto* b = new QRadioButton(caption, this);
        items_.push_back(b);
        connect(b, &QRadioButton::toggled, this, [this] { updateTabStop(); });
    }
    updateTabStop();
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    arrange();
}

// The items share the height below the caption evenly, 8 pixels in from the
// left, as in a radio group of the classic toolkit.
void RadioGroup::arrange() {
    const int captionHeight = fontMetrics().height() + 1;
    const int n = std::max(1, count());
    // In a group 145 wide and 81 high with a captionHeight of 14, three items get (81 - 14) / 3 =
    // 22 pixels each, at y = 14, 36 and 58.
    const int rowHeight = std::max(1, (height() - captionHeight) / n);
    for (int i = 0; i < count(); ++i) item(i)->setGeometry(8, captionHeight + i * rowHeight, width() - 16, rowHeight);
}

int RadioGroup::itemIndex() const {
    for (int i = 0; i < count(); ++i)
        if (item(i)->isChecked()) return i;
    return -1;
}

void RadioGroup::setItemIndex(int index) {
    if (index >= 0 && index < count()) item(index)->setChecked(true);
}

void RadioGroup::updateTabStop() {
    const int chosen = itemIndex();
    // With nothing chosen every item takes Tab, otherwise the group could not be reached by
    // keyboard.
    for (int i = 0; i < count(); ++i)
        item(i)->setFocusPolicy(i == chosen || chosen < 0 ? Qt::StrongFocus : Qt::ClickFocus);
}

// ---- SiteNumberMemo

SiteNumberMemo::SiteNumberMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    // One line of text has to fit into 25 pixels with the frame.
    document()->setDocumentMargin(1);
}

std::string SiteNumberMemo::text() const {
    // The raw text: the plain-text form would turn no-break spaces into spaces.
    QString s = document()->toRawText();
    // Both separators lie outside Latin-1, so they must become CR LF before latin1Bytes() runs.
    s.replace(QChar(QChar::ParagraphSeparator), QStringLiteral("\r\n"));
    s.replace(QChar(QChar::LineSeparator), QStringLiteral("\r\n"));
    return latin1Bytes(s);
}

void SiteNumberMemo::setText(const std::string& bytes) {
    QString s = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Pairs go first: replacing single CRs before them would turn each CR LF into two line breaks.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setPlainText(s);
}

std::vector<std::string> SiteNumberMemo::lines() const {
    std::vector<std::string> out;
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        // Qt lays blocks out on demand; without this a block may report no lines and count as one
        // unwrapped line.
        if (layout) layout->ensureBlockLayout(block);
        const QString t = block.text();
        QTextLayout* tl = block.layout();
        if (!tl || tl->lineCount() == 0) {
            out.push_back(latin1Bytes(t));
            continue;
        }
        for (int i = 0; i < tl->lineCount(); ++i) {
            const QTextLine line = tl->lineAt(i);
            out.push_back(latin1Bytes(t.mid(line.textStart(), line.textLength())));
        }
    }
    // An empty field has no lines at all.
    if (out.size() == 1 && out.front().empty()) out.clear();
    return out;
}

// Depends on the field's width: a number that wraps yields only its first piece here, while text()
// returns it whole.
std::string SiteNumberMemo::firstLine() const {
    auto l = lines();
    return l.empty() ? std::string() : l.front();
}

}  // namespace quenlor::ui
