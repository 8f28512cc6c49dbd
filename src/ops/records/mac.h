// MAC address records and the MAC files that feed them on a production line.
//
// A MAC file holds the next address to program. After each board it is
// advanced to the following address; an Intel-format file also counts the
// addresses of its series that are still to be written, and the series
// stops when the count reaches 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "board/bios_region.h"

inline constexpr int mac_len = static_cast<int>(rec::mac0.len);
static_assert(rec::mac1.len == rec::mac0.len);

enum class mac_file_format { intel, plain };

struct mac_file_t {
    mac_file_format format;
    uint8_t mac[mac_len];
    uint32_t count; // Intel format only: addresses left, this one included
};

// Intel format: twelve hex digits, optional white space, "[", a decimal
// count, and a closing "]" that may be missing. 0 when `text` is exactly that
// (white space may follow), else 1.
int read_intel_format_mac(std::string_view text, uint8_t* mac, uint32_t* count);
// Plain format: six hex numbers of at most FF separated by white space, with
// nothing but white space after them. 0 on success, else 1.
int read_plain_format_mac(std::string_view text, uint8_t* mac);
// Either format, Intel tried first. 0 on success, else 1.
int read_mac_file_text(std::string_view text, mac_file_t* out);

// The file content that holds `mf`, without a line end.
std::string format_mac_file(const mac_file_t& mf);

// Advances to the next address: the last three bytes count as one 24-bit
// number and wrap from FF FF FF to 00 00 00; the first three (the vendor's
// prefix) never change.
void next_mac_address(uint8_t* mac);

// Reads the six bytes of the MAC record `where` (rec::mac0 or rec::mac1).
void read_mac(const bios_region& bios, const rec::area& where, uint8_t* mac);
