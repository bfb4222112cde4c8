/*
 * Builds the modal boxes and runs them until they are closed. Each show function fills a box
 * through prepare(), adds its buttons, blocks in exec() and then hands the activation back to the
 * owner's window. Boxes with a single button share showOkBox(), whose template argument decides
 * between a box centred on the screen and Qt's own placement. boxText() also serves the startup
 * box, and giveBackActivation() the file dialogs.
 */
#include "quenlor/vcl/message_boxes.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "box_support.h"
#include "quenlor/vcl/application_title.h"

namespace quenlor::vcl {

namespace {

// A message box that stands in the middle of the screen with its buttons
// centred under the text (QMessageBox itself already wraps the text at no more
// than half the screen's width).
class CentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        if (auto* buttons = findChild<QDialogButtonBox*>()) buttons->setCenterButtons(true);
        QMessageBox::showEvent(event);
        QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        if (!s) return;
        // Measured only after the base handler has run, since the frame's size must be settled
        // before its centre can be placed.
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
};

void prepare(QMessageBox& box, const QString& caption, QMessageBox::Icon icon, const std::string& text) {
    box.setWindowTitle(caption);
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);  // texts may hold '<' from the database
    box.setText(boxText(text));
    box.setWindowModality(Qt::ApplicationModal);
}

void okBox(QMessageBox& box) {
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // Makes Esc and closing by the frame count as OK.
    box.setEscapeButton(ok);
}

QString titleCaption() { return QString::fromUtf8(applicationTitle()); }

}  // namespace

QString boxText(const std::string& text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // A lone CR or LF stays as it is.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

void giveBackActivation(QWidget* owner) {
    if (!owner) return;
    QWidget* w = owner->window();
    // A hidden window is left alone, and one that is already active is not activated again.
    if (w->isVisible() && !w->isActiveWindow()) w->activateWindow();
}

std::string withErrorFullStop(std::string text) {
    // The cast matters for UTF-8: "ü" ends in byte 0xBC, which is negative where char is signed
    // and would get no full stop.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

namespace {
// A box with the application title and one OK button.
template <class Box>
void showOkBox(QWidget* owner, QMessageBox::Icon icon, const std::string& text) {
    Box box(owner);
    prepare(box, titleCaption(), icon, text);
    okBox(box);
    box.exec();
    giveBackActivation(owner);
}
}  // namespace

void showMessageBox(QWidget* owner, const std::string& text) { showOkBox<CentredBox>(owner, QMessageBox::NoIcon, text); }

bool showConfirmation(QWidget* owner, const std::string& text) {
    CentredBox box(owner);
    prepare(box, QString::fromUtf8("Bestätigung"), QMessageBox::Question, text);
    QPushButton* yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);  // also what closing by the frame means
    box.exec();
    giveBackActivation(owner);
    // The buttons belong to the box, so the comparison must come before it goes out of scope.
    return box.clickedButton() == yes;
}

void showErrorBox(QWidget* owner, const std::string& text) {
    showOkBox<QMessageBox>(owner, QMessageBox::Critical, withErrorFullStop(text));
}

void showWriterBox(QWidget* owner, const std::string& text) { showOkBox<QMessageBox>(owner, QMessageBox::NoIcon, text); }

}  // namespace quenlor::vcl
