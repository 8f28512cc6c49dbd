// The board record commands: keyboard-controller firmware, MTBF counters,
// customer CMOS defaults, MAC addresses, PLL settings and crossbar data.
#pragma once

#include <cstdint>

#include "driver/cpu_info.h"
#include "hw/flash_device.h"

int update_8051_firmware(flash_device& flash, const char* path, unsigned long bios_base);
int read_8051_firmware_date_ver_show(flash_device& flash, unsigned long bios_base);
int check_8051_firmware_date_ver_show(flash_device& flash, unsigned long bios_base,
                                      const uint8_t* date);

int fix_bad_mtbf_high_counter(flash_device& flash, unsigned long bios_base);

int read_customer_cmos_default(flash_device& flash, unsigned long bios_base, const char* path);
int write_customer_cmos_default(flash_device& flash, unsigned long bios_base, const char* path);

int read_mac_show(flash_device& flash, unsigned long bios_base, unsigned long offset);
int write_mac(flash_device& flash, const char* path, unsigned long bios_base,
              unsigned long offset, int ifempty);

int read_pll_show(flash_device& flash, unsigned long bios_base, const pll_info_t* pll_info);
int check_pll(flash_device& flash, unsigned long bios_base, const pll_info_t* pll_info,
              const char* text);
int write_pll(flash_device& flash, unsigned long bios_base, const pll_info_t* pll_info,
              const char* text);

int write_crossbar(flash_device& flash, const char* path, unsigned long bios_base, int keep);
