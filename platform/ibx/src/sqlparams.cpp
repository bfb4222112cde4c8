/*
 * Prepares SQL text for the engine, which knows only '?' markers, and quotes values and names for
 * use inside statements. The parser walks the text once from left to right and copies literals,
 * quoted identifiers and comments unchanged, so a colon inside them starts no parameter. Each
 * replaced parameter adds one '?' and one name, so the n-th name belongs to the n-th marker put
 * in. Repeated names stay in the list; parseInto merges them.
 */
#include "sqlparams.h"

#include <cctype>
#include <strings.h>

#include "quenlor/ibx/sql_text.h"

namespace ibx {
namespace {

// The text in the quote, each quote in it doubled.
std::string quoted(const std::string& text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (char c : text) {
        out += c;
        // O'Brien in single quotes becomes 'O''Brien'.
        if (c == quote) out += quote;
    }
    out += quote;
    return out;
}

}  // namespace

std::string sqlLiteral(const std::string& text) { return quoted(text, '\''); }

std::string quotedName(const std::string& name) { return quoted(name, '"'); }

namespace detail {

bool equalsNoCase(const std::string& a, const std::string& b) {
    // Sizes are compared first, so strncasecmp never reads past the shorter text.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

ParsedSql parseParams(const std::string& sql) {
    ParsedSql out;
    out.text.reserve(sql.size());
    const size_t n = sql.size();
    size_t i = 0;
    auto isNameChar = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$'; };
    while (i < n) {
        char c = sql[i];
        if (c == '\'' || c == '"') {  // literal or quoted identifier, doubled quote escapes
            size_t j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    // A doubled quote belongs to the text, so the scan steps over both characters
                    // and goes on.
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unterminated literal runs to the end of the text.
            size_t end = j < n ? j + 1 : n;
            out.text.append(sql, i, end - i);
            i = end;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            size_t j = sql.find('\n', i);
            // The newline is left for the next round, which copies it as an ordinary character.
            if (j == std::string::npos) j = n;
            out.text.append(sql, i, j - i);
            i = j;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t j = sql.find("*/", i + 2);
            j = j == std::string::npos ? n : j + 2;
            out.text.append(sql, i, j - i);
            i = j;
        } else if (c == ':' && i + 1 < n && sql[i + 1] == '"') {
            std::string name;
            size_t j = i + 2;
            while (j < n) {
                if (sql[j] == '"') {
                    // A doubled quote stands for one in the name: :"A""B" gives A"B.
                    if (j + 1 < n && sql[j + 1] == '"') {
                        name += '"';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                name += sql[j++];
            }
            out.names.push_back(name);
            out.text += '?';
            i = j;
        } else if (c == ':' && i + 1 < n && isNameChar(static_cast<unsigned char>(sql[i + 1]))) {
            size_t j = i + 1;
            while (j < n && isNameChar(static_cast<unsigned char>(sql[j]))) ++j;
            out.names.push_back(sql.substr(i + 1, j - i - 1));
            out.text += '?';
            i = j;
        } else {
            // A colon with no name after it also ends up here and is copied as it is.
            out.text += c;
            ++i;
        }
    }
    return out;
}

}  // namespace detail
}  // namespace ibx
