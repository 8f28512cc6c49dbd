// The two copies of the CPU serial number (rec::serial_plain in the ISO info
// area, rec::serial_scrambled at the start of the ISO data area) and the
// step to the next number.
#pragma once

#include <cstdint>

#include "board/bios_region.h"
#include "board/iso_areas.h"

// Enables SPI access and reads the plain and the scrambled copy.
void read_serial_num(const bios_region& bios, uint8_t* plain, uint8_t* scrambled);
// The six bytes as one 48-bit big-endian number, plus 1: the low four bytes
// count, and carry into the high two when they wrap. The blank pattern
// FF FF FF FF FF FF is skipped: FF FF FF FF FF FE is followed by 0.
void next_serial_num(uint8_t* serial);
