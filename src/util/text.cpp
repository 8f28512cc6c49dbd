/*
 * Compares C strings and turns bytes into text with ASCII rules written out here, so the locale
 * has no say in the result. Both renderers build one string and get their digit pairs from
 * append_hex, which takes the digit table and so decides the case of the letters.
 */
#include "util/text.h"

namespace {
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char upper_digits[] = "0123456789ABCDEF";
constexpr char lower_digits[] = "0123456789abcdef";

void append_hex(std::string& s, uint8_t b, const char* digits)
{
    s += digits[b >> 4];
    s += digits[b & 0x0F];
}
} // namespace

bool equal_ignoring_case(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b))
            return false;
    // At least one text has ended here, so they are equal only if both have: "ab" against "abc"
    // compares 0 with 'c'.
    return *a == *b;
}

std::string hex_text(const uint8_t* bytes, size_t len, std::string_view sep, hex_case letters)
{
    const char* digits = letters == hex_case::upper ? upper_digits : lower_digits;
    std::string s;
    s.reserve(len * (2 + sep.size()));
    for (size_t i = 0; i < len; ++i) {
        if (i)
            s += sep;
        append_hex(s, bytes[i], digits);
    }
    return s;
}

std::string printable_text(std::string_view bytes, unprintable how)
{
    std::string s;
    s.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_printable_ascii(c)) {
            s += ch;
        } else if (how == unprintable::dot) {
            s += '.';
        } else {
            s += "\\x";
            append_hex(s, c, upper_digits);
        }
    }
    return s;
}
