// The BIOS region and the board's records inside it: where each record lies
// and how long it is, written down here and nowhere else.
//
// The BIOS region is the top 256 KB of the flash. All offsets here are
// BIOS-region offsets; the flash address of offset x is bios_base + x, where
// bios_base = flash size - bios_region_len.
#pragma once

#include <cstdint>

#include "flash/flash_device.h"

inline constexpr unsigned long bios_region_len = 0x40000;

namespace rec {

struct area {
    unsigned long offset;
    uint32_t len;
    constexpr unsigned long end() const { return offset + len; }
};

inline constexpr uint32_t sector_len = flash_device::sector_size;

// The 4 KB sector that holds `offset`.
constexpr unsigned long sector_of(unsigned long offset)
{
    return offset & ~static_cast<unsigned long>(sector_len - 1);
}

inline constexpr area acpi_lf{0x2C000, 0x4000};       // LF only: ACPI data
inline constexpr area sector_38000{0x38000, sector_len}; // written by an update, not verified
inline constexpr area cmos_defaults{0x3BC00, 0x100};  // customer CMOS defaults
// The customer CMOS defaults and the rest of their sector above them, which
// every BIOS update clears whatever the image holds there.
inline constexpr area cmos_cleared{cmos_defaults.offset, 0x400};
inline constexpr area kbd_fw_high{0x3C000, sector_len}; // second 4 KB of an 8 KB firmware
inline constexpr area mtbf_counters{0x3D000, sector_len};
// The first 4 KB of the keyboard firmware but its last two bytes, whose
// place holds the MTBF high counter.
inline constexpr area kbd_fw_low{0x3E000, sector_len - 2};
inline constexpr area kbd_fw_date{0x3E100, 5};        // DA 7E, year, month, day (BCD)
inline constexpr area mtbf_high{0x3EFFE, 2};
inline constexpr area fdd_driver{0x3F000, 0x800};     // flash-disk driver block
inline constexpr area frontdoor{0x3F800, 0x600};      // up to the ISO info area
inline constexpr area mac1{0x3FA00, 6};               // LH only, inside the front-door area of other models
inline constexpr area crossbar{0x3FD00, 240};         // LG only; the front-door area ends here
inline constexpr area iso_info{0x3FE00, 416};
inline constexpr area serial_plain{0x3FF58, 6};       // CPU serial number, in the ISO info area
inline constexpr area iso_checksum{0x3FFA0, 8};
inline constexpr area mac0{0x3FFB0, 6};
inline constexpr area mtbf_limit{0x3FFB8, 3};         // MTBF upper limit, between PLL bytes
inline constexpr area iso_data{0x3FFC0, 32};          // every byte scrambled
// Where the processor starts after reset: the region's last 16 bytes, BIOS
// code that a bootable image never leaves erased.
inline constexpr area reset_vector{0x3FFF0, 16};
inline constexpr area serial_scrambled{0x3FFC0, 6};   // CPU serial number, ISO data bytes 0-5

// PLL bytes of the models that have them (LF, LG), one byte at each offset,
// around the MTBF upper limit.
inline constexpr unsigned long pll_lf[] = {0x3FFB6, 0x3FFB7, 0x3FFBB, 0x3FFBC,
                                           0x3FFBD, 0x3FFBE, 0x3FFBF};
inline constexpr unsigned long pll_lg[] = {0x3FFB6, 0x3FFB7, 0x3FFBB, 0x3FFBC, 0x3FFBD, 0x3FFBF};

// The record sectors the commands rewrite whole.
inline constexpr unsigned long sector_3b000 = sector_of(cmos_defaults.offset);
inline constexpr unsigned long sector_3c000 = kbd_fw_high.offset;
inline constexpr unsigned long sector_3e000 = kbd_fw_low.offset;
inline constexpr unsigned long sector_3f000 = fdd_driver.offset;

} // namespace rec
