/*
 * Passes messages to the box functions and runs both file dialogs through one helper. The helper
 * gets the remembered name by reference, so opening and saving each keep their own, and the owner
 * is read at every call.
 */
#include "quenlor/vcl/qt_dialogs.h"

#include <QFile>
#include <QFileDialog>

#include "box_support.h"
#include "quenlor/vcl/message_boxes.h"

namespace quenlor::vcl {

namespace {

std::optional<std::string> runFileDialog(QWidget* owner, QFileDialog::AcceptMode mode, QString& last) {
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (mode == QFileDialog::AcceptSave) {
        dialog.setDefaultSuffix(QStringLiteral("gdb"));
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    // Empty until the first accepted choice.
    if (!last.isEmpty()) dialog.selectFile(last);
    const int result = dialog.exec();
    giveBackActivation(owner);
    // Cancelling leaves the remembered name untouched.
    if (result != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    last = chosen.front();
    // Returned as the bytes the file system uses, for the system's file calls, while the
    // remembered name stays a QString for the next dialog.
    return QFile::encodeName(last).toStdString();
}

}  // namespace

void QtDialogs::message(const std::string& text) { showMessageBox(owner_, text); }

bool QtDialogs::confirm(const std::string& text) { return showConfirmation(owner_, text); }

void QtDialogs::error(const std::string& text) { showErrorBox(owner_, text); }

void QtDialogs::writerMessage(const std::string& text) { showWriterBox(owner_, text); }

std::optional<std::string> QtDialogs::openFile() {
    return runFileDialog(owner_, QFileDialog::AcceptOpen, lastOpened_);
}

std::optional<std::string> QtDialogs::saveFile() {
    return runFileDialog(owner_, QFileDialog::AcceptSave, lastSaved_);
}

}  // namespace quenlor::vcl
