// Production ("ISO") information: the info and data areas, their checksum
// and the user-defined data.
#pragma once

#include "hw/flash_device.h"

int read_iso(flash_device& flash, unsigned long bios_base);
int write_iso(flash_device& flash, const char* path, unsigned long bios_base);
int write_iso_force(flash_device& flash, const char* path, unsigned long bios_base);
int write_iso_checksum(flash_device& flash, unsigned long bios_base);
int read_iso_checksum(flash_device& flash, unsigned long bios_base);
int check_user_defined_data(flash_device& flash, unsigned long bios_base, const char* text);
