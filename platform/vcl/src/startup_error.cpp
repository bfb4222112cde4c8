/*
 * Composes the text for an error that ends the start and shows it in a box that needs no existing
 * window.
 */
#include "quenlor/vcl/startup_error.h"

#include <QMessageBox>
#include <QPushButton>

#include "box_support.h"
#include "quenlor/shell/error.h"

namespace quenlor::vcl {

std::string startupErrorText(const std::string& kind, const std::string& programFile,
                             const std::string& text) {
    // Without a slash the search gives npos, npos + 1 wraps to 0, and the whole name is kept.
    std::string module = programFile.substr(programFile.find_last_of('/') + 1);
    // The code position means nothing here; the line keeps its usual shape.
    std::string out = format("Exception %s in Modul %s bei %08X.\r\n", kind.c_str(), module.c_str(), 0u);
    out += text;
    // Unlike withErrorFullStop(), this adds a stop after any other last character: "Halt!" becomes
    // "Halt!.".
    if (!text.empty() && text.back() != '.') out += '.';
    out += "\r\n";
    return out;
}

void showStartupError(const std::string& kind, const std::string& programFile,
                      const std::string& text) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Anwendungsfehler"));
    box.setIcon(QMessageBox::Critical);
    box.setTextFormat(Qt::PlainText);
    box.setText(boxText(startupErrorText(kind, programFile, text)));
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

}  // namespace quenlor::vcl
