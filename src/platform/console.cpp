#include "platform/console.h"

#include <cstdarg>
#include <string>

namespace {
FILE* g_stream = nullptr;
// Whether the last character printed ended a line (or nothing was printed).
bool g_at_line_start = true;

void put(const char* text, size_t len)
{
    if (len == 0)
        return;
    std::fwrite(text, 1, len, con_stream());
    g_at_line_start = text[len - 1] == '\n';
}
} // namespace

FILE* con_stream()
{
    return g_stream ? g_stream : stdout;
}

void con_redirect(FILE* f)
{
    g_stream = f;
    g_at_line_start = true;
}

void con_printf(const char* fmt, ...)
{
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        put(small, static_cast<size_t>(n));
    } else if (n > 0) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), fmt, again);
        put(big.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

void con_line(const char* text)
{
    std::fputs(text, con_stream());
    std::fputc('\n', con_stream());
    g_at_line_start = true;
}

void con_end_open_line()
{
    if (!g_at_line_start)
        put("\n", 1);
}

void con_flush()
{
    std::fflush(con_stream());
}
