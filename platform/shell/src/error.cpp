/*
 * Measures the formatted text first, then writes it into a string of that size.
 */
#include "quenlor/shell/error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace quenlor {

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    // The measuring pass uses up its list; ap must stay fresh for the second.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // Room for vsnprintf's final null: "50%" takes 4 bytes, then is cut to 3.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

}  // namespace quenlor
