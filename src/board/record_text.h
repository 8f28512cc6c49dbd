// How the tool writes a board's numbers, on the console, in the production
// log and in its files: MAC addresses "00:90:FB:01:02:03", CPU serial
// numbers "00 00 00 00 10 01" (as the serial-number file holds them).
#pragma once

#include <cstdint>
#include <string>

#include "board/record_map.h"
#include "util/text.h"

inline std::string mac_text(const uint8_t* mac)
{
    return hex_text(mac, rec::mac0.len, ":");
}

inline std::string serial_text(const uint8_t* serial)
{
    return hex_text(serial, rec::serial_plain.len, " ");
}
