// Flash parts the tool knows by JEDEC ID. Parts not listed are sized from
// their SFDP data.
#pragma once

#include <cstdint>

struct flash_info_t {
    uint8_t id[3]; // manufacturer, memory type, capacity code
    const char* name;
    uint32_t size;
    // Opcode of the part's 64 KB block erase; 0 when it has none.
    uint8_t block_erase;
};

// Every one of these erases a 64 KB block with D8 (Macronix datasheets,
// "Block Erase (BE)").
inline constexpr flash_info_t flash_info_table[] = {
    {{0xC2, 0x20, 0x12}, "MX25L2005", 0x40000, 0xD8},
    {{0xC2, 0x20, 0x15}, "MX25L1605", 0x200000, 0xD8},
    {{0xC2, 0x25, 0x37}, "MX25U6435F", 0x800000, 0xD8},
    {{0xC2, 0x25, 0x38}, "MX25U12835F", 0x1000000, 0xD8},
};

// The table row of the three JEDEC ID bytes, or null.
const flash_info_t* get_flash_info(const uint8_t* id);
