// Keyboard-controller (8051) firmware in the BIOS region.
//
// The firmware's first 4 KB live in the 0x3E000 sector, except its last two
// bytes, whose place holds the MTBF high counter; an 8 KB firmware keeps its
// second half in the 0x3C000 sector. The firmware carries a date version at
// 0x3E100: DA 7E, then year, month and day as BCD.
#pragma once

#include <cstdint>
#include <string>

#include "board/bios_region.h"
#include "util/text.h"

inline constexpr int kbd_date_ver_len = static_cast<int>(rec::kbd_fw_date.len);

// 1 when the five date-version bytes carry a date: either signature byte
// on its own is taken as the mark of one.
int kbd_date_ver_present(const uint8_t* date_ver);

// Year, month and day as BCD, as the tool writes a date: "2024/03/15".
inline std::string kbd_date_text(const uint8_t* ymd)
{
    return "20" + hex_text(ymd, 3, "/");
}

// Reads the five date-version bytes; 0 when a date version is present.
int read_8051_firmware_date_ver(const bios_region& bios, uint8_t* date_ver);
