// Text of the tool: comparing the words of a command line and the names of
// files and settings, bytes written as hex digits, and bytes shown as
// printable text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The whole of both texts, ASCII letters compared without regard to case;
// every other byte as it is.
bool equal_ignoring_case(const char* a, const char* b);

enum class hex_case { upper, lower };

// Each byte as two hex digits ("%02X", or "%02x" in lower case), `sep`
// between neighbours: "00:90:FB:01:02:03" with ":", "0090fb010203" with ""
// in lower case.
std::string hex_text(const uint8_t* bytes, size_t len, std::string_view sep = "",
                     hex_case letters = hex_case::upper);

// A byte that prints as itself: printable ASCII, 0x20 to 0x7E.
constexpr bool is_printable_ascii(unsigned char c)
{
    return c >= 0x20 && c < 0x7F;
}

// How printable_text shows a byte that is not printable ASCII.
enum class unprintable { dot, hex_escape }; // "." or "\xHH"

// `bytes` with every byte that is not printable ASCII shown as `how` says.
std::string printable_text(std::string_view bytes, unprintable how);
