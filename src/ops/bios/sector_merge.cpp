#include "ops/bios/sector_merge.h"

#include "platform/interrupt.h"
#include "util/file_util.h"

int sector_merger::write(uint32_t p, bool wholly_preserved)
{
    if (wholly_preserved) {
        print_progress(p, total, steps.untouched);
        ++unchanged_sectors;
        return 0;
    }
    const uint32_t addr = flash_base + p;
    spi_if_base* spi = flash.get_spi();
    // From the erase to the last page the sector exists only in `buf`: a
    // stop request waits until it is back in the flash.
    const interrupt_hold whole_sector;

    print_progress(p, total, steps.before_erase);
    flash.sector_erase_with_check(addr);
    print_progress(p, total, steps.after_erase);
    uint8_t status = spi->check_err();
    print_progress(p, total, steps.erase_status);
    if (status != 0)
        return print_spi_error(status);

    print_progress(p, total, steps.programming);
    for (uint32_t k = 0; k < flash_device::sector_size; k += flash_device::page_size) {
        if (is_buf_all_ff(buf + k, flash_device::page_size)) {
            ++blank_blocks;
            continue;
        }
        print_progress(p, total, steps.before_page);
        flash.write(addr + k, buf + k, flash_device::page_size);
        print_progress(p, total, steps.after_page);
        status = spi->check_err();
        print_progress(p, total, steps.page_status);
        if (status != 0)
            return print_spi_error(status);
    }
    print_progress(p, total, steps.sector_done);
    return 0;
}

std::string sector_merger::report() const
{
    return std::to_string(unchanged_sectors) + " unchanged sector(s) skipped\n" +
           std::to_string(blank_blocks) + " blank data block(s) skipped";
}
