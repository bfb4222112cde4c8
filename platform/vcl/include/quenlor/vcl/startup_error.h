#pragma once
#include <string>

namespace quenlor::vcl {

// "Exception <kind> in Modul <file name> bei 00000000." CR LF, the error text
// with a full stop added unless it is empty or ends in one, CR LF.
// `programFile` may be a full path; only its file name is shown.
std::string startupErrorText(const std::string& kind, const std::string& programFile,
                             const std::string& text);

// The box for an error that stops the start: "Anwendungsfehler", error icon,
// only "OK", no owner, modal to the whole program. Returns when it is closed.
void showStartupError(const std::string& kind, const std::string& programFile,
                      const std::string& text);

}  // namespace quenlor::vcl
