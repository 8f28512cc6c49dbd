// The internal flash disk below the BIOS region, and the flash-disk driver
// kept inside the BIOS region.
#pragma once

#include "board/bios_region.h"
#include "flash/erase_unit.h"
#include "flash/flash_device.h"
#include "util/outcome.h"

// The disk is everything below the BIOS region: `flash_size` is that of a
// part that has one (the command line offers the disk commands only on
// parts of 8 MB and more; on a part of 256 KB or less the disk's size would
// wrap around).
//
// `fast`: each 64 KB block the file covers whole is erased with one block
// erase instead of sixteen sector erases (on a part that has a 64 KB
// erase); the rest is as without it. `diff`: each erase unit is compared
// first and written only as far as it differs (flash/erase_unit.h).
// `tally`, when given, receives the counts.
outcome write_flash_disk_image(flash_device& flash, const char* path, unsigned long flash_size,
                               bool fast = false, bool diff = false, unit_tally* tally = nullptr);
outcome read_flash_disk_image(flash_device& flash, const char* path, unsigned long flash_size);
outcome verify_flash_disk_image(flash_device& flash, const char* path, unsigned long flash_size);

outcome update_flash_disk_driver(const bios_region& bios, const char* path);
outcome read_flash_disk_driver_ver_show(const bios_region& bios);
