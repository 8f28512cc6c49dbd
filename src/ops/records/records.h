// The board record commands: keyboard-controller firmware, MTBF counters,
// customer CMOS defaults, MAC addresses, PLL settings and crossbar data.
#pragma once

#include <cstdint>

#include "board/bios_region.h"
#include "board/cpu_info.h"
#include "util/outcome.h"

outcome update_8051_firmware(const bios_region& bios, const char* path);
outcome read_8051_firmware_date_ver_show(const bios_region& bios);
outcome check_8051_firmware_date_ver_show(const bios_region& bios, const uint8_t* date);

outcome fix_bad_mtbf_high_counter(const bios_region& bios);

outcome read_customer_cmos_default(const bios_region& bios, const char* path);
outcome write_customer_cmos_default(const bios_region& bios, const char* path);

// `mac` is rec::mac0 or rec::mac1.
outcome read_mac_show(const bios_region& bios, const rec::area& mac);
outcome write_mac(const bios_region& bios, const char* path, const rec::area& mac,
                  int ifempty);

outcome read_pll_show(const bios_region& bios, const pll_info_t* pll_info);
outcome check_pll(const bios_region& bios, const pll_info_t* pll_info, const char* text);
outcome write_pll(const bios_region& bios, const pll_info_t* pll_info, const char* text);

outcome write_crossbar(const bios_region& bios, const char* path);
