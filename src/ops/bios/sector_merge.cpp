#include "ops/bios/sector_merge.h"

#include "platform/interrupt.h"
#include "util/file_util.h"

outcome sector_merger::write(uint32_t p, bool wholly_preserved)
{
    constexpr uint32_t sector_size = flash_device::sector_size;
    const uint32_t page_size = flash.page_size();
    unit_tally uncounted;
    unit_tally& counts = tally ? *tally : uncounted;
    ++counts.sectors;
    if (wholly_preserved) {
        print_progress(p, total, steps.untouched);
        ++unchanged_sectors;
        ++counts.held;
        return outcome::done();
    }
    const uint32_t addr = flash_base + p;
    const unit_state state =
        have ? compare_unit(flash, addr, buf, have, sector_size) : unit_state::differs;
    if (state == unit_state::holds) {
        // Counted as the plain write counts them: the output is the same.
        for (uint32_t k = 0; k < sector_size; k += page_size)
            blank_blocks += is_buf_all_ff(buf + k, page_size) ? 1 : 0;
        print_progress(p, total, steps.untouched);
        ++counts.held;
        return outcome::done();
    }
    spi_if_base* spi = flash.get_spi();
    // From the erase to the last page the sector exists only in `buf`: a
    // stop request waits until it is back in the flash.
    const interrupt_hold whole_sector;

    // The controller's error status after each erase and page, read and
    // shown on the progress line as `shown` before it is judged.
    const auto status_after = [&](int shown) {
        const uint8_t status = spi->check_err();
        print_progress(p, total, shown);
        return status != 0 ? spi_error(status) : outcome::done();
    };
    if (state == unit_state::differs) {
        print_progress(p, total, steps.before_erase);
        flash.sector_erase_with_check(addr);
        counts.counted_erase(sector_size);
        print_progress(p, total, steps.after_erase);
        if (outcome erased = status_after(steps.erase_status); !erased.ok())
            return erased;
    }

    print_progress(p, total, steps.programming);
    for (uint32_t k = 0; k < sector_size; k += page_size) {
        if (is_buf_all_ff(buf + k, page_size)) {
            ++blank_blocks;
            continue;
        }
        print_progress(p, total, steps.before_page);
        flash.write(addr + k, buf + k, page_size);
        counts.counted_page(addr + k);
        print_progress(p, total, steps.after_page);
        if (outcome programmed = status_after(steps.page_status); !programmed.ok())
            return programmed;
    }
    print_progress(p, total, steps.sector_done);
    return outcome::done();
}

outcome sector_merger::report() const
{
    return outcome::done(std::to_string(blank_blocks) + " blank data block(s) skipped")
        .preceded_by({std::to_string(unchanged_sectors) + " unchanged sector(s) skipped"});
}
