// The CPU serial number: plain inside the ISO info area, scrambled at the
// start of the ISO data area.
#pragma once

#include "board/bios_region.h"

int print_serial_num(const bios_region& bios);
int write_serial_num(const bios_region& bios, const char* path, int force);
