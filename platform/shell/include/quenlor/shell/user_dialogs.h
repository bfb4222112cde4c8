#pragma once
#include <optional>
#include <string>

namespace quenlor {

// Everything modal the actions may show or ask. The window implements it with
// real boxes and dialogs; tests script the answers in advance.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    virtual void message(const std::string& text) = 0;         // plain box, application title
    virtual bool confirm(const std::string& text) = 0;         // "Bestätigung", Ja/Nein
    virtual void error(const std::string& text) = 0;           // error box, application title
    virtual void writerMessage(const std::string& text) = 0;   // the ZIP writer's own box (English)
    virtual std::optional<std::string> openFile() = 0;         // shared open-file dialog, no filter
    virtual std::optional<std::string> saveFile() = 0;         // shared save dialog, default suffix ".gdb"
};

}  // namespace quenlor
