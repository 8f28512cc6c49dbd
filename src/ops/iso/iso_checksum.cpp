// "wchecksum", "rchecksum" and "checkud": the sums over the production
// information, and the user-defined data against a value.
#include <cstdint>
#include <cstring>

#include "ops/iso/iso.h"
#include "ops/iso/iso_codec.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "util/file_util.h"
#include "util/text.h"

namespace {

void read_areas(const bios_region& bios, uint8_t* data_area, uint8_t* info_area)
{
    bios.read(rec::iso_data.offset, data_area, iso_data_len);
    bios.read(rec::iso_info.offset, info_area, iso_info_len);
}

void print_checksum(const uint8_t* checksum)
{
    con_printf("%s\n", hex_text(checksum, iso_checksum_len, " ").c_str());
}

} // namespace

int write_iso_checksum(const bios_region& bios)
{
    bios.enable_access();
    uint8_t stored[iso_checksum_len];
    bios.read(rec::iso_checksum.offset, stored, sizeof stored);
    if (!is_buf_all_ff(stored, sizeof stored)) {
        con_line("Checksum is already set, abort");
        return 1;
    }
    uint8_t data_area[iso_data_len];
    uint8_t info_area[iso_info_len];
    read_areas(bios, data_area, info_area);
    uint8_t checksum[iso_checksum_len];
    make_iso_checksum(data_area, info_area, checksum);
    con_printf("Checksum = ");
    print_checksum(checksum);
    const interrupt_hold until_read_back;
    bios.program_record(rec::iso_checksum.offset, checksum, sizeof checksum);
    // Write-once: a checksum that did not program as computed could only
    // be cleared by rewriting the whole sector, so say so now.
    if (bios.verify(rec::iso_checksum.offset, checksum, sizeof checksum)) {
        con_line("Verify ISO checksum failed");
        return 1;
    }
    return 0;
}

int read_iso_checksum(const bios_region& bios)
{
    bios.enable_access();
    uint8_t stored[iso_checksum_len];
    bios.read(rec::iso_checksum.offset, stored, sizeof stored);
    if (is_buf_all_ff(stored, sizeof stored)) {
        con_line("Checksum is not set");
        return 0;
    }
    print_checksum(stored);
    uint8_t data_area[iso_data_len];
    uint8_t info_area[iso_info_len];
    read_areas(bios, data_area, info_area);
    uint8_t expect[iso_checksum_len];
    make_iso_checksum(data_area, info_area, expect);
    if (std::memcmp(stored, expect, sizeof expect) != 0) {
        con_line("Checksum error");
        return 1;
    }
    return 0;
}

int check_user_defined_data(const bios_region& bios, const char* text)
{
    bios.enable_access();
    uint8_t data_area[iso_data_len];
    uint8_t info_area[iso_info_len];
    read_areas(bios, data_area, info_area);
    if (cmp_iso_info(data_area, info_area, kw_userdef, text) == 0) {
        con_line("User defined data match.");
        return 0;
    }
    con_line("User defined data not match.");
    char stored[iso_text_len];
    if (const item_read r = read_iso_info_text_from_iso_blk(data_area, info_area, kw_userdef, stored);
        !r.ok)
        con_printf("%sUnable to read user defined data from flash ROM.\n", r.why.c_str());
    else if (stored[0] != '\0')
        con_printf("User defined data in flash ROM is : %s\n", stored);
    else
        con_line("User defined data in flash ROM is not set.");
    return 1;
}
