// The CPU serial number: plain inside the ISO info area, scrambled at the
// start of the ISO data area.
#pragma once

#include "hw/flash_device.h"

int print_serial_num(flash_device& flash, unsigned long bios_base);
int write_serial_num(flash_device& flash, const char* path, unsigned long bios_base, int force);
