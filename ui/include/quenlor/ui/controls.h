#pragma once
// The main window's own kinds of control: the quarter list, the target-place
// group and the site-number field.
#include <QComboBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <string>
#include <vector>

#include "quenlor/ui/quarter_list.h"

namespace quenlor::ui {

// A push button that is never the window's default: Return and keypad Enter
// start it while it has the focus, as Space does.
class ActionButton : public QPushButton {
public:
    explicit ActionButton(const QString& caption, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// Drop-down list of the stored quarters. Shows the chosen quarter while the
// last reading holds it and nothing otherwise.
class QuarterLookup : public QComboBox {
public:
    explicit QuarterLookup(QWidget* parent = nullptr);

    void setEntries(std::vector<std::string> entries);
    // The shown text: the quarter the export writes, "" when none is shown.
    std::string text() const { return list_.text(); }
    const QuarterList& list() const { return list_; }
    void choose(const std::string& quarter);

private:
    void showChoice();
    QuarterList list_;
};

// A titled group of radio buttons of which exactly one is chosen. The Tab key
// reaches the group once, at its chosen item; arrow keys move inside it.
class RadioGroup : public QGroupBox {
public:
    RadioGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr);

    int itemIndex() const;
    void setItemIndex(int index);
    QRadioButton* item(int index) const { return items_.at(static_cast<size_t>(index)); }
    int count() const { return static_cast<int>(items_.size()); }
    // Places the items in the group's current size (also done on every resize).
    void arrange();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateTabStop();
    std::vector<QRadioButton*> items_;
};

// A multi-line field one text line high that wraps at its width, without
// scroll bars. Its text keeps only the typed line breaks, as CR LF; its lines
// are the lines as shown, wraps included. Text passes as single bytes.
class SiteNumberMemo : public QPlainTextEdit {
public:
    explicit SiteNumberMemo(QWidget* parent = nullptr);

    std::string text() const;                   // bytes, line breaks as CR LF
    void setText(const std::string& bytes);     // line breaks given as CR LF
    std::vector<std::string> lines() const;     // as shown
    std::string firstLine() const;              // the first shown line, "" when empty
};

}  // namespace quenlor::ui
