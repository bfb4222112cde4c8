#pragma once
#include <QString>
#include <string>

class QWidget;

namespace quenlor::vcl {

// A program text (UTF-8, lines ending in CR LF) as a box shows it.
QString boxText(const std::string& text);

// After a modal box or dialog: the owner's window takes the input again, as the
// window manager would do it (not every platform does).
void giveBackActivation(QWidget* owner);

}  // namespace quenlor::vcl
