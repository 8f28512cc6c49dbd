// The internal flash disk below the BIOS region, and the flash-disk driver
// kept inside the BIOS region.
#pragma once

#include "hw/flash_device.h"

int write_flash_disk_image(flash_device& flash, const char* path, unsigned long flash_size);
int read_flash_disk_image(flash_device& flash, const char* path, unsigned long flash_size);
int verify_flash_disk_image(flash_device& flash, const char* path, unsigned long flash_size);

int update_flash_disk_driver(flash_device& flash, const char* path, unsigned long bios_base);
int read_flash_disk_driver_ver_show(flash_device& flash, unsigned long bios_base);
