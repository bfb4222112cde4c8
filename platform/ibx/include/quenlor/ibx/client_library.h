#pragma once
// The Firebird client library, loaded at run time when the first connection
// object is created.
#include <string>

namespace ibx {

// The library name used for loading; tests may point it elsewhere before the
// first connection object of the process is created.
void setClientLibraryName(const std::string& name);
const std::string& clientLibraryName();

// Ends the client's and an embedded engine's threads, once every connection is closed.
void shutdownClient() noexcept;

}  // namespace ibx
