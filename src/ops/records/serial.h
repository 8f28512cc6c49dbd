// The CPU serial number: plain inside the ISO info area, scrambled at the
// start of the ISO data area.
#pragma once

#include "board/bios_region.h"
#include "util/outcome.h"

outcome print_serial_num(const bios_region& bios);
outcome write_serial_num(const bios_region& bios, const char* path, int force);
