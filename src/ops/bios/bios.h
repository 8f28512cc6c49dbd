// The BIOS image buffer, its MD5 companion file, and the update and verify
// engines.
#pragma once

#include <cstdint>

#include "board/bios_region.h"
#include "board/cpu_info.h"
#include "flash/flash_device.h"

// An image covers at least the BIOS region, at most 512 KB; it lies at the
// top of the flash.
inline constexpr uint32_t bios_min_size = bios_region_len;
inline constexpr uint32_t bios_max_size = 0x80000;

extern uint8_t* bios_buf;
extern uint32_t bios_file_size;
extern uint32_t size_before_min_bios;

int alloc_and_load_bios_buf(const char* path);
void free_bios_buf();
int cmp_bios_buf_and_file_md5(const char* path);
int make_md5_checksum(const char* path);

int update_flash_from_file(const bios_region& bios, const char* path, const cpu_info* cpu,
                           int frontdoor, int kbd, int fdd, int mtbf, int pll);
int verify_flash_from_file(const bios_region& bios, const char* path, const cpu_info* cpu,
                           int frontdoor, int kbd, int fdd, int mtbf, int pll, int skip_acpi);
int update_trelmo_bios_from_file(flash_device& flash, const char* path);
