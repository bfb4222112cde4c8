#pragma once
#include <string>
#include <string_view>

namespace quenlor::vcl {

// The title derived from the program file's path: file name without folder,
// cut at its first full stop, everything after the first character in lower
// case ("/opt/ADT.Tools/QUENLOR.EXE" gives "Quenlor"). Only the first 255
// characters of the path count.
std::string applicationTitle(std::string_view programFilePath);

// The title of the running program, set once by the start and read by every
// box that is captioned with it. Empty until set.
void setApplicationTitle(std::string title);
const std::string& applicationTitle();

}  // namespace quenlor::vcl
