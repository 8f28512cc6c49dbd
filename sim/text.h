// Small text helpers of the simulator (slow paths only: messages, files).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace sim {

inline std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

inline std::string strprintf(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return {};
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

} // namespace sim
