#include "platform/console.h"

#include <cstdarg>
#include <string>

#include "platform/interrupt.h"

namespace {
using clock_type = std::chrono::steady_clock;

FILE* g_stream = nullptr;
// Whether the last character printed ended a line (or nothing was printed).
bool g_at_line_start = true;
std::chrono::milliseconds g_interval{25};
// Progress text written since the last flush, and when that flush was.
bool g_held = false;
clock_type::time_point g_last_flush{};

void put(const char* text, size_t len)
{
    if (len == 0)
        return;
    std::fwrite(text, 1, len, con_stream());
    g_at_line_start = text[len - 1] == '\n';
}

void flush_at(clock_type::time_point now)
{
    if (std::fflush(con_stream()) != 0) {
        // The reader of the tool's output has gone (a closed pipe, a dead
        // logger, a terminal that went away): a request to stop, as an
        // operator's. What the run still says goes to standard error.
        std::clearerr(con_stream());
        interrupt_request();
        if (con_stream() == stdout)
            g_stream = stderr;
    }
    g_held = false;
    g_last_flush = now;
}
} // namespace

std::chrono::milliseconds& con_flush_interval()
{
    return g_interval;
}

FILE* con_stream()
{
    return g_stream ? g_stream : stdout;
}

void con_redirect(FILE* f)
{
    con_flush();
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
    con_flush();
}

void con_line(const char* text)
{
    std::fputs(text, con_stream());
    std::fputc('\n', con_stream());
    g_at_line_start = true;
    con_flush();
}

void con_end_open_line()
{
    if (!g_at_line_start) {
        put("\n", 1);
        con_flush();
    }
}

void con_flush()
{
    flush_at(clock_type::now());
}

void con_progress(const char* text, size_t len)
{
    put(text, len);
    g_held = true;
    const auto now = clock_type::now();
    if (now - g_last_flush >= g_interval)
        flush_at(now);
}

void con_waiting(clock_type::time_point now)
{
    if (g_held && now - g_last_flush >= g_interval)
        flush_at(now);
}
