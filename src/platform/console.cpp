#include "platform/console.h"

#include <cstdarg>

namespace {
FILE* g_stream = nullptr;
}

FILE* con_stream()
{
    return g_stream ? g_stream : stdout;
}

void con_redirect(FILE* f)
{
    g_stream = f;
}

void con_printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(con_stream(), fmt, ap);
    va_end(ap);
}

void con_line(const char* text)
{
    std::fputs(text, con_stream());
    std::fputc('\n', con_stream());
}

void con_flush()
{
    std::fflush(con_stream());
}
