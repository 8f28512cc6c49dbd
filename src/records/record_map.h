// The record sectors at the top of the BIOS region, and the two ways the
// record commands change them: rewriting a whole 4 KB sector through a
// buffer, or programming bytes known to be blank.
//
// All offsets here are BIOS-region offsets; the flash address of offset x is
// bios_base + x.
#pragma once

#include <cstdint>

#include "hw/flash_device.h"

namespace rec {
inline constexpr unsigned long sector_3b000 = 0x3B000;
inline constexpr unsigned long sector_3c000 = 0x3C000;
inline constexpr unsigned long sector_3d000 = 0x3D000;
inline constexpr unsigned long sector_3e000 = 0x3E000;
inline constexpr unsigned long sector_3f000 = 0x3F000;

inline constexpr unsigned long cmos_defaults = 0x3BC00; // 256 bytes
inline constexpr unsigned long kbd_fw_high = 0x3C000;   // second 4 KB of an 8 KB firmware
inline constexpr unsigned long kbd_fw_low = 0x3E000;    // first 4 KB less its last 2 bytes
inline constexpr unsigned long kbd_fw_date = 0x3E100;   // 5 bytes
inline constexpr unsigned long mtbf_high = 0x3EFFE;     // 2 bytes
inline constexpr unsigned long fdd_driver = 0x3F000;    // 2048 bytes
inline constexpr unsigned long frontdoor = 0x3F800;
inline constexpr unsigned long mac1 = 0x3FA00;          // 6 bytes
inline constexpr unsigned long crossbar = 0x3FD00;      // 240 bytes
inline constexpr unsigned long iso_info = 0x3FE00;      // 416 bytes
inline constexpr unsigned long serial_plain = 0x3FF58;  // 6 bytes
inline constexpr unsigned long iso_checksum = 0x3FFA0;  // 8 bytes
inline constexpr unsigned long mac0 = 0x3FFB0;          // 6 bytes
inline constexpr unsigned long mtbf_limit = 0x3FFB8;    // 3 bytes
inline constexpr unsigned long iso_data = 0x3FFC0;      // 32 bytes

inline constexpr uint32_t sector_len = 0x1000;
} // namespace rec

// Reads `len` bytes at BIOS-region `offset`.
void read_region(flash_device& flash, unsigned long bios_base, unsigned long offset,
                 uint8_t* buf, uint32_t len);

// Erases the 4 KB sector at BIOS-region `sector_offset`.
void erase_sector(flash_device& flash, unsigned long bios_base, unsigned long sector_offset);
// Programs all 16 pages of `buf` into the erased sector, also pages that are
// all 0xFF.
void program_sector(flash_device& flash, unsigned long bios_base, unsigned long sector_offset,
                    const uint8_t* buf);
// Erases the sector and programs `buf` back. Between the erase and the last
// page the sector exists only in `buf`.
void rewrite_sector(flash_device& flash, unsigned long bios_base, unsigned long sector_offset,
                    const uint8_t* buf);

// Programs `len` bytes into blank flash at BIOS-region `offset`, in pieces
// that end at 256-byte page boundaries.
void program_record(flash_device& flash, unsigned long bios_base, unsigned long offset,
                    const uint8_t* data, uint32_t len);

// Reads `len` bytes back and compares them with `expect`: 0 when equal.
int verify_record(flash_device& flash, unsigned long bios_base, unsigned long offset,
                  const uint8_t* expect, uint32_t len);
