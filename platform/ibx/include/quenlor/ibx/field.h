#pragma once
// One column of a query's current row.
#include <cstdint>
#include <string>

namespace ibx {

class Query;

class Field {
public:
    std::string asString() const;  // NULL reads as ""
    int64_t asInteger() const;     // NULL reads as 0
    bool isNull() const;
    const std::string& name() const;

private:
    friend class Query;
    Field(const Query* q, int index) : q_(q), index_(index) {}
    const Query* q_;
    int index_;
};

}  // namespace ibx
