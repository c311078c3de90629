// The logging library's own result codes. It also returns Win32 codes, always by their platform
// names; these are the ones the platform has no name for.
#pragma once

#include <cstdint>

namespace ETWLogging
{

// Initialize of a logger that is initialised (the ETW logger: started) already.
constexpr uint32_t LOGGER_ALREADY_INITIALIZED = 20001;
// Uninitialize of a file logger that is not initialised.
constexpr uint32_t LOGGER_NOT_INITIALIZED = 20002;
// The trace control callback caught an exception: the platform's ERROR_UNHANDLED_EXCEPTION, which
// the toolchain's headers do not name.
constexpr uint32_t TRACE_CONTROL_EXCEPTION = 574;

} // namespace ETWLogging
