// The production ("ISO") information as the BIOS keeps it: the data area,
// every byte scrambled, the plain info area, their checksum, and the CPU
// serial number, whose second copy opens the data area.
#pragma once

#include <cstdint>

#include "board/record_map.h"

inline constexpr int iso_data_len = static_cast<int>(rec::iso_data.len);
inline constexpr int iso_info_len = static_cast<int>(rec::iso_info.len);
// The info-area sum, then the data-area sum, each 32-bit little-endian.
inline constexpr int iso_checksum_len = static_cast<int>(rec::iso_checksum.len);
inline constexpr int serial_num_len = static_cast<int>(rec::serial_plain.len);

// Scrambles, or unscrambles, a 32-byte ISO data area image: each position i
// with select null or select[i] != 0 becomes ~(byte ^ m(i)). Applying it
// twice with the same selection restores the bytes.
void xor_iso_data(uint8_t* buf, const uint8_t* select);

// Scrambles or unscrambles the six serial-number bytes as positions 0-5 of
// the ISO data area.
void xor_serial_num(uint8_t* serial);
