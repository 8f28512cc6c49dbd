// Placeholder until the flash-disk operations land.
#include "disk/disk.h"
#include "hw/console.h"

// Each flash-disk and driver operation declared in disk.h prints "Not implemented" and returns 1
// without using its arguments, so a caller that takes zero as success sees a failure.
static int not_built() { con_line("Not implemented"); return 1; }
int write_flash_disk_image(flash_device&, const char*, unsigned long) { return not_built(); }
int read_flash_disk_image(flash_device&, const char*, unsigned long) { return not_built(); }
int verify_flash_disk_image(flash_device&, const char*, unsigned long) { return not_built(); }
int update_flash_disk_driver(flash_device&, const char*, unsigned long) { return not_built(); }
int read_flash_disk_driver_ver_show(flash_device&, unsigned long) { return not_built(); }
