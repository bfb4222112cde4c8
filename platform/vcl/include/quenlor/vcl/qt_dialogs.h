#pragma once
#include <QString>
#include <optional>
#include <string>

#include "quenlor/shell/user_dialogs.h"

class QWidget;

namespace quenlor::vcl {

// The real boxes and the window's two shared file dialogs. Each dialog starts
// with the file name last chosen in it.
class QtDialogs : public UserDialogs {
public:
    explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }

    void message(const std::string& text) override;
    bool confirm(const std::string& text) override;
    void error(const std::string& text) override;
    void writerMessage(const std::string& text) override;
    // No filter; the chosen file need not exist.
    std::optional<std::string> openFile() override;
    // A name without extension gets ".gdb"; an existing file is taken without asking.
    std::optional<std::string> saveFile() override;

private:
    QWidget* owner_;
    QString lastOpened_;
    QString lastSaved_;
};

}  // namespace quenlor::vcl
