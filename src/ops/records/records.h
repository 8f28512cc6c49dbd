// The board record commands: keyboard-controller firmware, MTBF counters,
// customer CMOS defaults, MAC addresses, PLL settings and crossbar data.
#pragma once

#include <cstdint>

#include "board/bios_region.h"
#include "board/cpu_info.h"

int update_8051_firmware(const bios_region& bios, const char* path);
int read_8051_firmware_date_ver_show(const bios_region& bios);
int check_8051_firmware_date_ver_show(const bios_region& bios, const uint8_t* date);

int fix_bad_mtbf_high_counter(const bios_region& bios);

int read_customer_cmos_default(const bios_region& bios, const char* path);
int write_customer_cmos_default(const bios_region& bios, const char* path);

// `mac` is rec::mac0 or rec::mac1.
int read_mac_show(const bios_region& bios, const rec::area& mac);
int write_mac(const bios_region& bios, const char* path, const rec::area& mac, int ifempty);

int read_pll_show(const bios_region& bios, const pll_info_t* pll_info);
int check_pll(const bios_region& bios, const pll_info_t* pll_info, const char* text);
int write_pll(const bios_region& bios, const pll_info_t* pll_info, const char* text);

int write_crossbar(const bios_region& bios, const char* path);
