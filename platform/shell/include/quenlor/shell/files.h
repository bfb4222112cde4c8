#pragma once
#include <string>
#include <string_view>

namespace quenlor {

// The system's text for an errno value.
std::string systemReason(int err);

// Whole-file helpers. Failures throw quenlor::Error with the caller's text
// pattern filled with the full path and the system's reason.
std::string readWholeFile(const std::string& path, const char* openErrorPattern);

// Replaces the file's content in one write; created owner-only when `privateFile`.
// On failure the previous content is kept (written to a temporary file, then renamed).
void writeWholeFile(const std::string& path, std::string_view data, const char* createErrorPattern,
                    bool privateFile = false);

// Copies `from` to `to`, failing when `to` exists; never leaves a partial `to`.
// Returns false on any failure (errno-style reason in `reason` when given).
bool copyFileExclusive(const std::string& from, const std::string& to, std::string* reason = nullptr);

bool fileExists(const std::string& path);
bool removeFile(const std::string& path);  // false when it could not be removed

}  // namespace quenlor
