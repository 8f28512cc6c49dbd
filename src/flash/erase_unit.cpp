/*
 * Reads a flash unit once to decide how it must be written, and words the tally of sectors
 * skipped.
 */
#include "flash/erase_unit.h"

#include <cstring>

#include "util/file_util.h"

std::string unit_tally::held_text() const
{
    return std::to_string(held) + " of " + std::to_string(sectors) +
           " sectors already held the data";
}

unit_state compare_unit(flash_device& flash, uint32_t addr, const uint8_t* want, uint8_t* have,
                        uint32_t len)
{
    flash.read(addr, have, len);
    if (std::memcmp(have, want, len) == 0)
        return unit_state::holds;
    // An erased unit meant to stay all 0xFF has already matched above, so blank leaves bytes to
    // program.
    if (is_buf_all_ff(have, len)) {
        flash.found_erased(addr, len);
        return unit_state::blank;
    }
    return unit_state::differs;
}
