#pragma once
#include <stdexcept>
#include <string>

namespace quenlor {

// Every failure that reaches the user carries its text and the name of its kind;
// the kind only shows in the start-up error box ("Exception %s in Modul ...").
class Error : public std::runtime_error {
public:
    Error(std::string kind, const std::string& text, long code = 0)
        : std::runtime_error(text), kind_(std::move(kind)), code_(code) {}
    const std::string& kind() const noexcept { return kind_; }
    long code() const noexcept { return code_; }

private:
    std::string kind_;
    long code_;
};

// Plain printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quenlor
