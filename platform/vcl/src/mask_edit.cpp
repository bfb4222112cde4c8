/*
 * A line edit that shows a fixed row of digit positions and holds the focus while a changed entry
 * still has gaps. The row in positions_ is the real content, with '\0' for an empty position; the
 * edits here change the row and then call redisplay(), which rebuilds the shown text from it. Time
 * with the focus is a session: its start takes a copy of the row for Esc and puts a filter on the
 * application. Enter, Tab, clicks that would move the focus and focus moves by the program ask
 * mustStay() and end in refuse() when it says so.
 */
#include "quenlor/vcl/mask_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include "quenlor/vcl/message_boxes.h"

namespace quenlor::vcl {

namespace {

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Focus changes that come and go with the window's activation (a box opening,
// another program in front) do not end the field's time with the focus.
bool isActivationReason(Qt::FocusReason r) {
    return r == Qt::ActiveWindowFocusReason || r == Qt::PopupFocusReason || r == Qt::MenuBarFocusReason;
}

QWidget* topLevelOf(QWindow* window) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window) return w;
    return nullptr;
}

}  // namespace

MaskEdit::MaskEdit(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(kPositions);
    // Dropped text and input-method text would reach the line edit without passing
    // keyPressEvent(), so both ways in are closed.
    setAcceptDrops(false);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);  // its actions would bypass the mask
    setAttribute(Qt::WA_InputMethodEnabled, false);
    errorHandler_ = [this](const std::string& text) { showErrorBox(window(), text); };
    beepHandler_ = [] { QApplication::beep(); };
    redisplay(0);
}

MaskEdit::~MaskEdit() {
    if (filtering_) qApp->removeEventFilter(this);
}

// Gaps inside stay as spaces and trailing ones are cut: '1', empty, '3', empty gives "1 3". With
// no digit the search finds nothing, npos + 1 is 0, and the whole string is erased.
std::string MaskEdit::text() const {
    std::string out;
    for (char c : positions_) out += c ? c : ' ';
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

void MaskEdit::setErrorHandler(std::function<void(const std::string&)> handler) {
    errorHandler_ = std::move(handler);
}

void MaskEdit::setBeepHandler(std::function<void()> handler) { beepHandler_ = std::move(handler); }

// An incomplete entry that was not changed in this session may be left; one the user has emptied
// by deleting may not.
bool MaskEdit::mustStay() const { return modified_ && firstEmpty() < kPositions; }

int MaskEdit::firstEmpty() const {
    int i = 0;
    while (i < kPositions && slot(i)) ++i;
    return i;
}

void MaskEdit::beep() {
    if (beepHandler_) beepHandler_();
}

// The pending flag goes first so that a queued check does not refuse a second time. refocusing_
// tells focusInEvent() to continue the session, and the handler comes last because a modal box
// runs its own event loop.
void MaskEdit::refuse() {
    refusalPending_ = false;
    beep();
    if (!hasFocus()) {
        refocusing_ = true;
        setFocus(Qt::OtherFocusReason);
        refocusing_ = false;
    }
    setCursorPosition(firstEmpty());
    if (errorHandler_) errorHandler_(kInvalidEntryText);
}

void MaskEdit::redisplay(int cursor) {
    QString shown;
    for (char c : positions_) shown += c ? QChar::fromLatin1(c) : QLatin1Char('_');
    QLineEdit::setText(shown);
    // setText() moves the cursor to the end, so it is placed afterwards.
    setCursorPosition(cursor);
}

// Empties the selected positions without closing the gap, so digits to the right keep their
// places. modified_ is left to the callers.
bool MaskEdit::clearSelection() {
    if (!hasSelectedText()) return false;
    const int start = selectionStart();
    const int end = std::min<int>(start + static_cast<int>(selectedText().size()), kPositions);
    for (int i = start; i < end; ++i) slot(i) = '\0';
    redisplay(start);
    return true;
}

void MaskEdit::typeChar(QChar c) {
    if (!isDigit(c)) {
        beep();
        return;
    }
    if (clearSelection()) modified_ = true;
    const int at = cursorPosition();
    if (at >= kPositions) {
        beep();
        return;
    }
    slot(at) = static_cast<char>(c.unicode());
    modified_ = true;
    redisplay(at + 1);
}

// With the cursor at 2 in "1234", Backspace gives "1_34" and cursor 1, Delete gives "12_4" and
// cursor 2.
void MaskEdit::erase(bool backwards) {
    if (clearSelection()) {
        modified_ = true;
        return;
    }
    int at = cursorPosition();
    if (backwards) {
        if (at == 0) return;
        --at;
    } else if (at >= kPositions) {
        return;
    }
    slot(at) = '\0';
    modified_ = true;
    redisplay(at);
}

// Characters overwrite from the cursor on, and a non-digit empties its position: "1a2" gives 1,
// empty, 2. Whatever exceeds the row is dropped.
void MaskEdit::paste() {
    const QString pasted = QGuiApplication::clipboard()->text();
    if (pasted.isEmpty()) return;
    clearSelection();
    int at = cursorPosition();
    for (QChar c : pasted) {
        if (at >= kPositions) break;
        slot(at++) = isDigit(c) ? static_cast<char>(c.unicode()) : '\0';
    }
    redisplay(at);
}

void MaskEdit::cut() {
    if (!hasSelectedText()) return;
    copy();
    clearSelection();
    modified_ = true;
}

void MaskEdit::keyPressEvent(QKeyEvent* event) {
    // These come before the switch because cut may be bound to Shift+Delete, which the Delete case
    // would take.
    if (event->matches(QKeySequence::Paste)) {
        paste();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        cut();
        return;
    }
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        QLineEdit::keyPressEvent(event);  // moving and selecting only
        return;
    case Qt::Key_Backspace:
        erase(true);
        return;
    case Qt::Key_Delete:
        erase(false);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mustStay()) refuse();
        return;
    case Qt::Key_Escape:
        // Unchanged, Esc is passed on, so that a surrounding dialog can use it.
        if (!modified_) {
            event->ignore();
            return;
        }
        positions_ = atFocus_;
        modified_ = false;
        redisplay(0);
        return;
    default:
        break;
    }
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        event->ignore();
        return;
    }
    const QString typed = event->text();
    if (typed.isEmpty() || !typed.front().isPrint()) {
        event->ignore();
        return;
    }
    for (QChar c : typed) typeChar(c);
}

void MaskEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) return;  // no pasting of the X selection past the mask
    QLineEdit::mouseReleaseEvent(event);
}

void MaskEdit::startFocusSession() {
    inSession_ = true;
    modified_ = false;
    atFocus_ = positions_;
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
}

void MaskEdit::endFocusSession() {
    inSession_ = false;
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
}

void MaskEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Starting anew here would reset modified_, and a half-filled entry could then be left.
    if (!inSession_ || (!isActivationReason(event->reason()) && !refocusing_)) startFocusSession();
}

void MaskEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (isActivationReason(event->reason())) return;
    if (!mustStay()) {
        endFocusSession();
        return;
    }
    // Tab and clicks are stopped before the focus moves; this catches the
    // rest (focus moved by the program) and takes the focus back.
    if (!refusalPending_) {
        refusalPending_ = true;
        // Waits until the focus change is over, then tests again, as the focus may have come back
        // or the entry may have changed meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (refusalPending_ && mustStay() && !hasFocus()) refuse();
            refusalPending_ = false;
        });
    }
}

bool MaskEdit::focusNextPrevChild(bool next) {
    if (hasFocus() && mustStay()) {
        refuse();
        return true;
    }
    return QLineEdit::focusNextPrevChild(next);
}

bool MaskEdit::clickWouldTakeFocus(QWidget* target) const {
    // Walk up as the application does when it hands out focus on a click.
    for (QWidget* w = target; w; w = w->parentWidget()) {
        QWidget* f = w;
        while (f->focusProxy()) f = f->focusProxy();
        // A click on the field itself, or on a widget that hands its focus to it, passes.
        if (f == this) return false;
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus &&
            (f->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus)
            return true;
        if (w->isWindow() || f->hasFocus()) return false;
    }
    return false;
}

bool MaskEdit::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) || !mustStay())
        return QLineEdit::eventFilter(watched, event);

    // A click is stopped where it enters the window, before the application
    // moves the focus, so the clicked control neither gets the focus nor acts.
    QWidget* target = nullptr;
    if (auto* win = qobject_cast<QWindow*>(watched)) {
        QWidget* top = topLevelOf(win);
        // Only clicks in the field's own window count; otherwise the OK button of the error box
        // could not be clicked.
        if (top && top == window()) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            target = top->childAt(at);
            if (!target) target = top;
        }
    } else if (watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->window() == window()) target = w;
    }
    if (target && clickWouldTakeFocus(target)) {
        refuse();
        return true;
    }
    return QLineEdit::eventFilter(watched, event);
}

}  // namespace quenlor::vcl
