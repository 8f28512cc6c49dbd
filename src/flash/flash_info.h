// Flash parts the tool knows by JEDEC ID. Parts not listed are sized from
// their SFDP data.
#pragma once

#include <cstdint>

struct flash_info_t {
    uint8_t id[3]; // manufacturer, memory type, capacity code
    const char* name;
    uint32_t size;
};

inline constexpr flash_info_t flash_info_table[] = {
    {{0xC2, 0x20, 0x12}, "MX25L2005", 0x40000},
    {{0xC2, 0x20, 0x15}, "MX25L1605", 0x200000},
    {{0xC2, 0x25, 0x37}, "MX25U6435F", 0x800000},
    {{0xC2, 0x25, 0x38}, "MX25U12835F", 0x1000000},
};

// The table row of the three JEDEC ID bytes, or null.
const flash_info_t* get_flash_info(const uint8_t* id);
