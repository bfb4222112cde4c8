#pragma once
#include <QLineEdit>
#include <array>
#include <functional>
#include <string>

namespace quenlor::vcl {

// The quarter field: exactly five digit positions (mask "00000;0;_").
// Empty positions show "_". Typing overwrites, Backspace/Delete empty in place,
// pasting fills from the cursor. An entry typed or deleted since the field got
// the focus that still has an empty position may not leave the field (Tab,
// a click on another control, Enter): beep, cursor on the first empty position,
// error box. Esc brings back what the field held when it got the focus.
class MaskEdit : public QLineEdit {
public:
    static constexpr int kPositions = 5;
    static constexpr const char* kInvalidEntryText =
        "Ungültiger Eingabewert. Mit der Taste ESC machen Sie die Änderungen rückgängig.";

    explicit MaskEdit(QWidget* parent = nullptr);
    ~MaskEdit() override;

    // The field's text: empty positions at the end cut off, inner ones as
    // spaces; "" when nothing is entered. (QLineEdit::text() gives the five
    // shown positions.)
    std::string text() const;
    QString editText() const { return QLineEdit::text(); }

    // Typed or deleted in since the field last got the focus.
    bool isModifiedSinceFocus() const { return modified_; }

    // How the refusal is reported; defaults to the error box.
    void setErrorHandler(std::function<void(const std::string&)> handler);
    // How a refused key is signalled; defaults to QApplication::beep().
    void setBeepHandler(std::function<void()> handler);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Positions = std::array<char, kPositions>;  // '\0' = empty

    bool mustStay() const;
    int firstEmpty() const;
    void refuse();
    void beep();
    void typeChar(QChar c);
    void erase(bool backwards);
    void paste();
    void cut();
    bool clearSelection();
    void redisplay(int cursor);
    bool clickWouldTakeFocus(QWidget* target) const;
    void startFocusSession();
    void endFocusSession();

    char& slot(int i) { return positions_[static_cast<std::size_t>(i)]; }
    char slot(int i) const { return positions_[static_cast<std::size_t>(i)]; }

    Positions positions_{};
    Positions atFocus_{};
    bool modified_ = false;
    bool inSession_ = false;
    bool refocusing_ = false;
    bool refusalPending_ = false;
    bool filtering_ = false;
    std::function<void(const std::string&)> errorHandler_;
    std::function<void()> beepHandler_;
};

}  // namespace quenlor::vcl
