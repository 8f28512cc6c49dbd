// Flash parts the tool knows by JEDEC ID. Parts not listed are sized from
// their SFDP data.
#pragma once

#include <cstdint>

#include "flash/flash_device.h"

struct flash_info_t {
    uint8_t id[3]; // manufacturer, memory type, capacity code
    const char* name;
    uint32_t size;
    // Page size and the opcodes of the 4 KB and 64 KB erases.
    flash_geometry geometry;
};

// Every one of these has 256-byte pages and erases a 4 KB sector with 20
// and a 64 KB block with D8 (Macronix datasheets: "Page Program (PP)",
// "Sector Erase (SE)", "Block Erase (BE)").
inline constexpr flash_geometry macronix_geometry{0x100, 0x20, 0xD8};
inline constexpr flash_info_t flash_info_table[] = {
    {{0xC2, 0x20, 0x12}, "MX25L2005", 0x40000, macronix_geometry},
    {{0xC2, 0x20, 0x15}, "MX25L1605", 0x200000, macronix_geometry},
    {{0xC2, 0x25, 0x37}, "MX25U6435F", 0x800000, macronix_geometry},
    {{0xC2, 0x25, 0x38}, "MX25U12835F", 0x1000000, macronix_geometry},
};

// The table row of the three JEDEC ID bytes, or null.
const flash_info_t* get_flash_info(const uint8_t* id);
