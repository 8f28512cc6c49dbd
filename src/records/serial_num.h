// The two copies of the CPU serial number and the step to the next number,
// for the serial-number commands and for tools that show a board.
#pragma once

#include <cstdint>

#include "hw/flash_device.h"

inline constexpr int serial_num_len = 6;
inline constexpr unsigned long serial_num_pos1 = 0x3FF58; // plain, in the ISO info area
inline constexpr unsigned long serial_num_pos2 = 0x3FFC0; // scrambled, ISO data area bytes 0-5

// Enables SPI access and reads the plain and the scrambled copy.
void read_serial_num(flash_device& flash, unsigned long bios_base, uint8_t* plain,
                     uint8_t* scrambled);
// Scrambles or unscrambles the six bytes as positions 0-5 of the ISO data
// area.
void xor_serial_num(uint8_t* serial);
// The six bytes as one 48-bit big-endian number, plus 1: the low four bytes
// count, and carry into the high two when they wrap.
void next_serial_num(uint8_t* serial);
