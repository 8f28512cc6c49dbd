// Placeholder until the ISO information commands land.
#include "iso/iso.h"
#include "hw/console.h"

// The commands below share this one path: it prints a line and returns 1 without using their
// arguments, so the flash is not accessed and callers get a nonzero result.
static int not_built() { con_line("Not implemented"); return 1; }
int read_iso(flash_device&, unsigned long) { return not_built(); }
int write_iso(flash_device&, const char*, unsigned long) { return not_built(); }
int write_iso_force(flash_device&, const char*, unsigned long) { return not_built(); }
int write_iso_checksum(flash_device&, unsigned long) { return not_built(); }
int read_iso_checksum(flash_device&, unsigned long) { return not_built(); }
int check_user_defined_data(flash_device&, unsigned long, const char*) { return not_built(); }
