// "riso" and "wiso": the ISO info items between the flash and the operator.
#include <cstdint>

#include "ops/iso/iso.h"
#include "ops/iso/iso_codec.h"
#include "platform/interrupt.h"

namespace {

// Flash copies of the two areas that "wiso" merges a file into. Each run
// reads them whole before use.
uint8_t iso_buf[iso_data_len];
uint8_t info_buf[iso_info_len];

} // namespace

outcome read_iso(const bios_region& bios)
{
    bios.enable_access();
    uint8_t data_area[iso_data_len];
    uint8_t info_area[iso_info_len];
    bios.read(rec::iso_data.offset, data_area, sizeof data_area);
    bios.read(rec::iso_info.offset, info_area, sizeof info_area);
    dump_iso_info_text_from_iso_blk(data_area, info_area);
    return outcome::done();
}

outcome write_iso(const bios_region& bios, const char* path)
{
    bios.enable_access();
    bios.read(rec::iso_data.offset, iso_buf, sizeof iso_buf);
    bios.read(rec::iso_info.offset, info_buf, sizeof info_buf);
    if (std::string why = update_iso_info_from_file(path, iso_buf, info_buf, 0); !why.empty())
        return outcome::refused("read iso file error").preceded_by({why});
    const interrupt_hold until_read_back;
    // No erase: the merge let the file set only blank bytes, and every other
    // byte is programmed with the value it already holds, which leaves it as
    // it is. The info area crosses a page boundary at 0x3FF00.
    bios.program_record(rec::iso_data.offset, iso_buf, sizeof iso_buf);
    bios.program_record(rec::iso_info.offset, info_buf, sizeof info_buf);
    if (bios.verify(rec::iso_data.offset, iso_buf, sizeof iso_buf))
        return outcome::verify_failed("ISO data area verify error");
    if (bios.verify(rec::iso_info.offset, info_buf, sizeof info_buf))
        return outcome::verify_failed("ISO info area verify error");
    return outcome::done();
}

outcome write_iso_force(const bios_region& bios, const char* path)
{
    // The 0x3F000 sector as the forced write rebuilds it.
    static sector_buffer data_3f000_4k;

    bios.enable_access();
    bios.read(rec::iso_data.offset, iso_buf, sizeof iso_buf);
    bios.read(rec::iso_info.offset, info_buf, sizeof info_buf);
    if (std::string why = update_iso_info_from_file(path, iso_buf, info_buf, 1); !why.empty())
        return outcome::refused("read iso file error").preceded_by({why});
    return bios.edit_sector(data_3f000_4k, rec::sector_3f000, "ISO data area verify error",
                            [](sector_edit& s) {
                                s.put(rec::iso_data.offset, iso_buf, sizeof iso_buf);
                                s.put(rec::iso_info.offset, info_buf, sizeof info_buf);
                                // The checksum sums both areas; after a replaced
                                // item it no longer holds, so it goes back to
                                // blank and must be written again.
                                s.blank(rec::iso_checksum);
                            });
}
