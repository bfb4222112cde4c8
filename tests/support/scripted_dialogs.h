#pragma once
// The boxes and dialogs of the window, scripted: answers are queued in
// advance, so no test ever waits on a modal box.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "quenlor/shell/user_dialogs.h"

namespace quenlor::test {

// Every box shown is recorded; a missing answer is No or cancel.
class ScriptedDialogs : public UserDialogs {
public:
    struct Shown {
        std::string kind;  // "message", "confirm", "error", "writer", "open", "save"
        std::string text;
    };
    std::deque<bool> confirmAnswers;                         // missing answer = No
    std::deque<std::optional<std::string>> openAnswers;      // missing answer = cancel
    std::deque<std::optional<std::string>> saveAnswers;      // missing answer = cancel
    std::vector<Shown> shown;

    void message(const std::string& text) override { shown.push_back({"message", text}); }
    bool confirm(const std::string& text) override {
        shown.push_back({"confirm", text});
        if (confirmAnswers.empty()) return false;
        bool a = confirmAnswers.front();
        confirmAnswers.pop_front();
        return a;
    }
    void error(const std::string& text) override { shown.push_back({"error", text}); }
    void writerMessage(const std::string& text) override { shown.push_back({"writer", text}); }
    std::optional<std::string> openFile() override { return next(openAnswers, "open"); }
    std::optional<std::string> saveFile() override { return next(saveAnswers, "save"); }

    std::vector<std::string> texts(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& s : shown)
            if (s.kind == kind) out.push_back(s.text);
        return out;
    }

private:
    std::optional<std::string> next(std::deque<std::optional<std::string>>& q, const char* kind) {
        shown.push_back({kind, ""});
        if (q.empty()) return std::nullopt;
        auto a = q.front();
        q.pop_front();
        return a;
    }
};

}  // namespace quenlor::test
