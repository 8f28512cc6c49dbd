// Production ("ISO") information: the info and data areas, their checksum
// and the user-defined data.
#pragma once

#include "board/bios_region.h"
#include "util/outcome.h"

outcome read_iso(const bios_region& bios);
outcome write_iso(const bios_region& bios, const char* path);
outcome write_iso_force(const bios_region& bios, const char* path);
outcome write_iso_checksum(const bios_region& bios);
outcome read_iso_checksum(const bios_region& bios);
outcome check_user_defined_data(const bios_region& bios, const char* text);
