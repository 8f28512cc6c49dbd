// The byte ranges of the BIOS region that a BIOS update or verify leaves
// alone: the board's own records, as the model has them and as the
// operator's options leave them to the board.
#pragma once

#include "bios/skip_area.h"
#include "driver/cpu_info.h"

// BIOS-region offsets of the preserved ranges.
namespace keep {
inline constexpr uint32_t acpi_lf = 0x2C000;     // LF ACPI data area, 0x4000
inline constexpr uint32_t sector_38000 = 0x38000; // written by an update, not verified
inline constexpr uint32_t kbd_fw_high = 0x3C000;
inline constexpr uint32_t mtbf_sector = 0x3D000;
inline constexpr uint32_t kbd_fw_low = 0x3E000;   // firmware and MTBF high counter
inline constexpr uint32_t mtbf_high = 0x3EFFE;
inline constexpr uint32_t fdd_driver = 0x3F000;
inline constexpr uint32_t frontdoor = 0x3F800;
inline constexpr uint32_t mac1 = 0x3FA00;
inline constexpr uint32_t iso_info = 0x3FE00;     // ISO info area and its checksum
inline constexpr uint32_t mac0 = 0x3FFB0;
inline constexpr uint32_t mtbf_limit = 0x3FFB8;
inline constexpr uint32_t iso_data = 0x3FFC0;
} // namespace keep

// A new sorted, overlap-free list of the ranges to leave alone, as file
// offsets of the loaded image; nullptr after printing the reason. A set
// with_* flag takes that data from the image instead of keeping the board's.
// Release the list with skip_area_list_deleter.
skip_area_list* make_std_skipcopy_list(const cpu_info* cpu, int updating, int with_frontdoor,
                                       int with_kbd, int with_fdd, int with_mtbf,
                                       int with_pll, int skip_acpi);
