// "riso" and "wiso": the ISO info items between the flash and the operator.
#include <cstdint>
#include <cstring>

#include "hw/console.h"
#include "iso/iso.h"
#include "iso/iso_codec.h"
#include "records/record_map.h"

namespace {

constexpr unsigned long info_in_sector = rec::iso_info - rec::sector_3f000;
constexpr unsigned long data_in_sector = rec::iso_data - rec::sector_3f000;
constexpr unsigned long checksum_in_sector = rec::iso_checksum - rec::sector_3f000;

// Flash copies of the two areas that "wiso" merges a file into. Each run
// reads them whole before use.
uint8_t iso_buf[iso_data_len];
uint8_t info_buf[iso_info_len];

// The 0x3F000 sector as the forced write rebuilds it.
uint8_t data_3f000_4k[rec::sector_len];

} // namespace

int read_iso(flash_device& flash, unsigned long bios_base)
{
    flash.get_spi()->enable_spi_access(1);
    uint8_t data_area[iso_data_len];
    uint8_t info_area[iso_info_len];
    read_region(flash, bios_base, rec::iso_data, data_area, sizeof data_area);
    read_region(flash, bios_base, rec::iso_info, info_area, sizeof info_area);
    dump_iso_info_text_from_iso_blk(data_area, info_area);
    return 0;
}

int write_iso(flash_device& flash, const char* path, unsigned long bios_base)
{
    flash.get_spi()->enable_spi_access(1);
    read_region(flash, bios_base, rec::iso_data, iso_buf, sizeof iso_buf);
    read_region(flash, bios_base, rec::iso_info, info_buf, sizeof info_buf);
    if (update_iso_info_from_file(path, iso_buf, info_buf, 0)) {
        con_line("read iso file error");
        return 1;
    }
    // No erase: the merge let the file set only blank bytes, and every other
    // byte is programmed with the value it already holds, which leaves it as
    // it is. The info area crosses a page boundary at 0x3FF00.
    program_record(flash, bios_base, rec::iso_data, iso_buf, sizeof iso_buf);
    program_record(flash, bios_base, rec::iso_info, info_buf, sizeof info_buf);
    if (verify_record(flash, bios_base, rec::iso_data, iso_buf, sizeof iso_buf)) {
        con_line("ISO data area verify error");
        return 1;
    }
    if (verify_record(flash, bios_base, rec::iso_info, info_buf, sizeof info_buf)) {
        con_line("ISO info area verify error");
        return 1;
    }
    return 0;
}

int write_iso_force(flash_device& flash, const char* path, unsigned long bios_base)
{
    flash.get_spi()->enable_spi_access(1);
    read_region(flash, bios_base, rec::sector_3f000, data_3f000_4k, sizeof data_3f000_4k);
    if (update_iso_info_from_file(path, data_3f000_4k + data_in_sector,
                                  data_3f000_4k + info_in_sector, 1)) {
        con_line("read iso file error");
        return 1;
    }
    // The checksum sums both areas; after a replaced item it no longer
    // holds, so it goes back to blank and must be written again.
    std::memset(data_3f000_4k + checksum_in_sector, 0xFF, iso_checksum_len);
    rewrite_sector(flash, bios_base, rec::sector_3f000, data_3f000_4k);
    if (verify_record(flash, bios_base, rec::sector_3f000, data_3f000_4k,
                      sizeof data_3f000_4k)) {
        con_line("ISO data area verify error");
        return 1;
    }
    return 0;
}
