// Reading hexadecimal numbers from production files and command words.
//
// The numbers are read the way "%x" reads them (leading white space, an
// optional sign, an optional 0x, at least one digit), but without the
// undefined behaviour of "%x" on numbers that do not fit an unsigned int:
// the low 8 bits come from the digits as written, and the value saturates.
#pragma once

#include <cstdint>
#include <cstdio>

namespace hex_scan {

// A NUL-terminated text as a character source.
struct text_source {
    const char* p;
    int get() { return *p ? static_cast<unsigned char>(*p++) : EOF; }
    void unget(int c)
    {
        if (c != EOF)
            --p;
    }
};

// An open file as a character source.
struct file_source {
    FILE* f;
    int get() { return std::fgetc(f); }
    void unget(int c)
    {
        if (c != EOF)
            std::ungetc(c, f);
    }
};

inline int digit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// 0-255 for two hex digits at `two`, else -1. The second character is not
// looked at when the first is no digit, so a text ending after one
// character is never read past its end.
inline int pair_value(const char* two)
{
    const int hi = digit_value(two[0]);
    const int lo = digit_value(hi < 0 ? '\0' : two[1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Reads one number. 0 with `*low8` (low 8 bits) and `*value` (a leading '-'
// negates modulo 2^32 as "%x" does; a number above 0xFFFFFFFF saturates
// there, signed or not) filled, or 1 when the source holds no number at this
// point.
template <class Source>
int scan_number(Source& src, uint8_t* low8, uint32_t* value)
{
    int c = src.get();
    while (is_space(c))
        c = src.get();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = src.get();
    }
    if (c == '0') {
        const int x = src.get();
        if (x == 'x' || x == 'X') {
            c = src.get();
            if (digit_value(c) < 0) {
                // "0x" without digits reads as the number 0
                src.unget(c);
                *low8 = 0;
                *value = 0;
                return 0;
            }
        } else {
            src.unget(x);
        }
    }
    if (digit_value(c) < 0)
        return 1;

    uint64_t v = 0;
    unsigned low = 0;
    for (int d = digit_value(c); d >= 0; d = digit_value(c)) {
        if (v <= 0xFFFFFFFFu)
            v = v * 16 + static_cast<unsigned>(d);
        low = (low * 16 + static_cast<unsigned>(d)) & 0xFF;
        c = src.get();
    }
    src.unget(c);
    // A number too large to read stays at the top whatever its sign, as
    // strtoul leaves it: negating it would pass it off as a small one.
    const bool saturated = v > 0xFFFFFFFFu;
    auto v32 = saturated ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    if (negative && !saturated) {
        v32 = 0u - v32;
        low = (0x100u - low) & 0xFF;
    }
    *low8 = static_cast<uint8_t>(low);
    *value = v32;
    return 0;
}

} // namespace hex_scan
