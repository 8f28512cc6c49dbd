/*
 * Stamps a record read from a file with its checksum and programs it into flash, where it is read
 * back and compared. A record area that is not blank is either kept or first set to 0xFF through a
 * rewrite of its sector.
 */
#include "records/crossbar.h"

#include <cstring>

#include "hw/console.h"
#include "records/record_map.h"
#include "records/record_util.h"
#include "records/records.h"

namespace {
constexpr uint32_t checksum_at = 4;
// The sum starts after the checksum field, so stamping a record does not change its sum.
constexpr uint32_t summed_from = 16;
constexpr uint32_t crossbar_in_sector = crossbar_addr - rec::sector_3f000;
} // namespace

uint32_t crossbar_checksum(const uint8_t* data)
{
    uint32_t sum = 0;
    for (uint32_t i = summed_from; i < crossbar_len; ++i)
        sum += data[i];
    return sum;
}

void stamp_crossbar_checksum(uint8_t* data)
{
    const uint32_t sum = crossbar_checksum(data);
    // The largest sum, 224 bytes of 0xFF, is 57120 (0xDF20), stored as 20 DF 00 00.
    for (int i = 0; i < 4; ++i)
        data[checksum_at + i] = static_cast<uint8_t>(sum >> (8 * i));
}

void read_crossbar(flash_device& flash, unsigned long bios_base, uint8_t* data)
{
    flash.get_spi()->enable_spi_access(1);
    read_region(flash, bios_base, crossbar_addr, data, crossbar_len);
}

int write_crossbar(flash_device& flash, const char* path, unsigned long bios_base, int keep)
{
    static uint8_t data_3f000_4k[0x1000];

    uint8_t data[crossbar_len];
    {
        file_ptr f = open_input_file(path, "rb");
        if (!f)
            return 1;
        if (readfile(data, crossbar_len, f.get()) != 0) {
            con_line("Read file data error");
            return 1;
        }
    }
    // Whatever the file holds in bytes 4-7 is replaced here.
    stamp_crossbar_checksum(data);

    uint8_t current[crossbar_len];
    read_crossbar(flash, bios_base, current);
    if (!is_buf_all_ff(current, crossbar_len)) {
        // Keeping existing data counts as success, but the input file must have been readable even
        // then.
        if (keep) {
            con_line("CrossBar Data in flash ROM is already set, skip");
            return 0;
        }
        con_line("CrossBar Data in flash ROM is already set, clear data");
        read_region(flash, bios_base, rec::sector_3f000, data_3f000_4k, rec::sector_len);
        // Programming flash can only clear bits, so the old record must become 0xFF first; the
        // rest of the sector goes back as read.
        std::memset(data_3f000_4k + crossbar_in_sector, 0xFF, crossbar_len);
        if (rewrite_sector_checked(flash, bios_base, rec::sector_3f000, data_3f000_4k,
                                   "Verify crossbar address failed") != 0)
            return 1;
    }

    program_record(flash, bios_base, crossbar_addr, data, crossbar_len);
    if (verify_record(flash, bios_base, crossbar_addr, data, crossbar_len) != 0) {
        con_line("Verify crossbar address failed");
        return 1;
    }
    con_line("CrossBar Data Write to Flash ROM OK");
    return 0;
}
