#include "ops/records/records.h"
#include "platform/console.h"

namespace {
// The value a faulty BIOS left in the high counter; the counter's erased
// state, FF FF, stands for zero together with an erased counter sector.
constexpr uint8_t bad_high[2] = {0x12, 0x34};
constexpr uint32_t high_in_sector = rec::mtbf_high.offset - rec::sector_3e000;
} // namespace

int fix_bad_mtbf_high_counter(const bios_region& bios)
{
    static sector_buffer data_3e000_4k;
    uint8_t* const sector = data_3e000_4k.fresh();

    bios.enable_access();
    bios.read(rec::sector_3e000, sector, rec::sector_len);

    uint8_t* high = sector + high_in_sector;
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
    return bios.rewrite_sector_checked(rec::sector_3e000, sector,
                                       "Verify MTBF high counter failed");
}
