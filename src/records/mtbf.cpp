#include "hw/console.h"
#include "records/record_map.h"
#include "records/record_util.h"
#include "records/records.h"

namespace {
// The value a faulty BIOS left in the high counter; the counter's erased
// state, FF FF, stands for zero together with an erased counter sector.
constexpr uint8_t bad_high[2] = {0x12, 0x34};
constexpr uint32_t high_in_sector = rec::mtbf_high - rec::sector_3e000;
} // namespace

int fix_bad_mtbf_high_counter(flash_device& flash, unsigned long bios_base)
{
    static uint8_t data_3e000_4k[0x1000];

    flash.get_spi()->enable_spi_access(1);
    read_region(flash, bios_base, rec::sector_3e000, data_3e000_4k, rec::sector_len);

    uint8_t* high = data_3e000_4k + high_in_sector;
    con_printf("MTBF high counter data = %02X %02X\n", high[0], high[1]);
    if (high[0] != bad_high[0] || high[1] != bad_high[1]) {
        con_line("MTBF high counter is correct, don't fix it.");
        return 0;
    }

    con_line("MTBF high counter is bad, fix it.");
    high[0] = 0xFF;
    high[1] = 0xFF;
    // The sector also holds the keyboard firmware, so a rewrite that did not
    // take is a failure even though the counter itself is only a count.
    return rewrite_sector_checked(flash, bios_base, rec::sector_3e000, data_3e000_4k,
                                  "Verify MTBF high counter failed");
}
