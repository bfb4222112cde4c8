#pragma once
// The kinds of error the data-access layer raises.
#include <string>

#include "quenlor/shell/error.h"

namespace ibx {

using quenlor::Error;
inline constexpr const char* kClientError = "EIBClientError";      // client library missing
inline constexpr const char* kEngineError = "EIBInterBaseError";   // the engine refused a call
inline constexpr const char* kDatasetError = "EDatabaseError";     // a rule of this layer

// A row written without a value for a column that the database declares NOT NULL.
Error missingValueError(const std::string& column);

}  // namespace ibx
