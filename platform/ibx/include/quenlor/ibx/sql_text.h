#pragma once
// Values and names written into a statement's own text.
#include <string>

namespace ibx {

// A text as an SQL string literal: single quotes around, each one inside doubled.
std::string sqlLiteral(const std::string& text);
// A name as a quoted identifier: double quotes around, each one inside doubled.
std::string quotedName(const std::string& name);

}  // namespace ibx
