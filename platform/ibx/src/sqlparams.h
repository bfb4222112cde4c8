#pragma once
#include <string>
#include <vector>

namespace ibx::detail {

// Replaces every :NAME and :"NAME" outside literals, quoted identifiers and
// comments by '?' and lists the names in the order they stand.
struct ParsedSql {
    std::string text;
    std::vector<std::string> names;
};
ParsedSql parseParams(const std::string& sql);

bool equalsNoCase(const std::string& a, const std::string& b);

}  // namespace ibx::detail
