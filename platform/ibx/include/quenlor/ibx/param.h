#pragma once
// One named parameter of a query's statement: a text, an integer or NULL.
#include <cstdint>
#include <string>

namespace ibx {

class Query;

class Param {
public:
    explicit Param(std::string name = {}) : name_(std::move(name)) {}
    void setString(const std::string& value);  // refused when longer than the column's width
    void setInteger(int64_t value);
    void clear();  // NULL
    const std::string& name() const { return name_; }
    bool isNull() const { return isNull_; }
    bool isText() const { return isText_; }
    const std::string& text() const { return text_; }
    int64_t integer() const { return int_; }

private:
    friend class Query;
    std::string name_;
    bool isNull_ = true;
    bool isText_ = false;
    std::string text_;
    int64_t int_ = 0;
    Query* owner_ = nullptr;
};

}  // namespace ibx
