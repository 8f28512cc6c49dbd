// Placeholder until the BIOS engines land.
#include "bios/bios.h"
#include "hw/console.h"

// No stub here loads an image, so the pointer stays null and both sizes stay 0.
uint8_t* bios_buf = nullptr;
uint32_t bios_file_size = 0;
uint32_t size_before_min_bios = 0;

// The result 1 makes each operation below that returns a status report failure to its caller.
static int not_built() { con_line("Not implemented"); return 1; }
int alloc_and_load_bios_buf(const char*) { return not_built(); }
// Nothing to release, as alloc_and_load_bios_buf() here fails without allocating.
void free_bios_buf() {}
int cmp_bios_buf_and_file_md5(const char*) { return not_built(); }
int make_md5_checksum(const char*) { return not_built(); }
int update_flash_from_file(flash_device&, const char*, unsigned long, const cpu_info*, int, int, int, int, int) { return not_built(); }
int verify_flash_from_file(flash_device&, const char*, unsigned long, const cpu_info*, int, int, int, int, int, int) { return not_built(); }
int update_trelmo_bios_from_file(flash_device&, const char*) { return not_built(); }
