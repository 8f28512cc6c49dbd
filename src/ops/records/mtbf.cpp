#include "ops/records/records.h"
#include "platform/console.h"
#include "util/text.h"

namespace {
// The value a faulty BIOS left in the high counter; the counter's erased
// state, FF FF, stands for zero together with an erased counter sector.
constexpr uint8_t bad_high[2] = {0x12, 0x34};
} // namespace

outcome fix_bad_mtbf_high_counter(const bios_region& bios)
{
    static sector_buffer data_3e000_4k;

    bios.enable_access();
    uint8_t high[rec::mtbf_high.len];
    bios.read(rec::mtbf_high.offset, high, rec::mtbf_high.len);
    con_printf("MTBF high counter data = %s\n", hex_text(high, rec::mtbf_high.len, " ").c_str());
    if (high[0] != bad_high[0] || high[1] != bad_high[1])
        return outcome::skipped("MTBF high counter is correct, don't fix it.");

    con_line("MTBF high counter is bad, fix it.");
    // The sector also holds the keyboard firmware, so a rewrite that did not
    // take is a failure even though the counter itself is only a count.
    return bios.edit_sector(data_3e000_4k, rec::sector_3e000, "Verify MTBF high counter failed",
                            [](sector_edit& s) { s.blank(rec::mtbf_high); });
}
