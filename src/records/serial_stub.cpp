// Placeholder until the serial-number commands land.
#include "records/serial.h"
#include "hw/console.h"

static int not_built() { con_line("Not implemented"); return 1; }
int print_serial_num(flash_device&, unsigned long) { return not_built(); }
int write_serial_num(flash_device&, const char*, unsigned long, int) { return not_built(); }
