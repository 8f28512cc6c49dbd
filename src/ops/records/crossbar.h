// Crossbar data of model LG: 240 bytes at 0x3FD00 that carry their own
// checksum, the sum of bytes 16-239, little-endian in bytes 4-7.
#pragma once

#include <cstdint>

#include "board/bios_region.h"

inline constexpr uint32_t crossbar_len = rec::crossbar.len;

// Sum of bytes 16-239 of the record, as unsigned bytes.
uint32_t crossbar_checksum(const uint8_t* data);
// Puts the checksum into bytes 4-7, least significant byte first.
void stamp_crossbar_checksum(uint8_t* data);

void read_crossbar(const bios_region& bios, uint8_t* data);
