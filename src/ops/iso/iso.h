// Production ("ISO") information: the info and data areas, their checksum
// and the user-defined data.
#pragma once

#include "board/bios_region.h"

int read_iso(const bios_region& bios);
int write_iso(const bios_region& bios, const char* path);
int write_iso_force(const bios_region& bios, const char* path);
int write_iso_checksum(const bios_region& bios);
int read_iso_checksum(const bios_region& bios);
int check_user_defined_data(const bios_region& bios, const char* text);
