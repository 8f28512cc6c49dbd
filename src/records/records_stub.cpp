// Placeholder until the record commands land.
#include "records/records.h"
#include "hw/console.h"

static int not_built() { con_line("Not implemented"); return 1; }
int update_8051_firmware(flash_device&, const char*, unsigned long) { return not_built(); }
int read_8051_firmware_date_ver_show(flash_device&, unsigned long) { return not_built(); }
int check_8051_firmware_date_ver_show(flash_device&, unsigned long, const uint8_t*) { return not_built(); }
int fix_bad_mtbf_high_counter(flash_device&, unsigned long) { return not_built(); }
int read_customer_cmos_default(flash_device&, unsigned long, const char*) { return not_built(); }
int write_customer_cmos_default(flash_device&, unsigned long, const char*) { return not_built(); }
int read_mac_show(flash_device&, unsigned long, unsigned long) { return not_built(); }
int write_mac(flash_device&, const char*, unsigned long, unsigned long, int) { return not_built(); }
int read_pll_show(flash_device&, unsigned long, const pll_info_t*) { return not_built(); }
int check_pll(flash_device&, unsigned long, const pll_info_t*, const char*) { return not_built(); }
int write_pll(flash_device&, unsigned long, const pll_info_t*, const char*) { return not_built(); }
int write_crossbar(flash_device&, const char*, unsigned long, int) { return not_built(); }
