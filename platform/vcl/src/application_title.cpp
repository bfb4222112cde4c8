/*
 * Turns a program's path into a readable title and keeps one title string for the whole process,
 * empty until it is set.
 */
#include "quenlor/vcl/application_title.h"

#include <QString>

namespace quenlor::vcl {

std::string applicationTitle(std::string_view programFilePath) {
    QString path = QString::fromUtf8(programFilePath.data(), static_cast<qsizetype>(programFilePath.size()));
    path.truncate(255);
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Cutting at the first dot and lowering the rest makes "/bin/TOOL.V2.exe" into "Tool".
    qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name.toStdString();
}

namespace {
std::string& title() {
    static std::string t;
    return t;
}
}  // namespace

void setApplicationTitle(std::string t) { title() = std::move(t); }

const std::string& applicationTitle() { return title(); }

}  // namespace quenlor::vcl
