// Crossbar data of model LG: 240 bytes at 0x3FD00 that carry their own
// checksum, the sum of bytes 16-239, little-endian in bytes 4-7.
#pragma once

#include <cstdint>

#include "hw/flash_device.h"
#include "records/record_map.h"

inline constexpr unsigned long crossbar_addr = rec::crossbar;
inline constexpr uint32_t crossbar_len = 240;

// Sum of bytes 16-239 of the record, as unsigned bytes.
uint32_t crossbar_checksum(const uint8_t* data);
// Puts the checksum into bytes 4-7, least significant byte first.
void stamp_crossbar_checksum(uint8_t* data);

void read_crossbar(flash_device& flash, unsigned long bios_base, uint8_t* data);
