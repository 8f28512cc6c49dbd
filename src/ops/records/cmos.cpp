/*
 * Moves the customer CMOS defaults record between the flash and a file. Reading copies the record
 * into memory and saves it through a replacement file; writing loads the file first, then puts it
 * into its flash sector through a sector edit. Both directions handle cmos_len bytes, taken from
 * the record map.
 */
#include <string>

#include "board/record_map.h"
#include "ops/records/records.h"
#include "platform/console.h"
#include "util/file_util.h"
#include "util/synced_file.h"

namespace {
constexpr uint32_t cmos_len = rec::cmos_defaults.len;
} // namespace

outcome read_customer_cmos_default(const bios_region& bios, const char* path)
{
    static uint8_t cmos_buf[cmos_len];

    bios.enable_access();
    bios.read(rec::cmos_defaults.offset, cmos_buf, cmos_len);

    con_printf("Read customer CMOS default data and write to %s:\n", path);
    // Saved as rbios saves: whole under its name or not at all, straight
    // into a FIFO or device.
    synced_replacement out(path);
    std::string why;
    if (out.open(why) != 0)
        return outcome::refused(with_reason("unable to open output file " + std::string(path), why));
    // The short circuit matters: commit runs only after the write has succeeded, so a failed write
    // is reported without being committed.
    if (out.write(cmos_buf, cmos_len, why) != 0 || out.commit(why) != 0)
        return outcome::failed(with_reason("Write file data error", why));
    return outcome::done();
}

outcome write_customer_cmos_default(const bios_region& bios, const char* path)
{
    static sector_buffer data_3b000_4k;

    con_printf("Update customer CMOS default data from %s:\n", path);
    uint8_t cmos[cmos_len];
    // Reading comes before flash access is enabled, so an unusable file returns its own outcome
    // with the flash untouched.
    if (outcome read = read_input_file(path, cmos, cmos_len); !read.ok())
        return read;

    bios.enable_access();
    return bios.edit_sector(data_3b000_4k, rec::sector_3b000,
                            "Verify customer CMOS default data failed",
                            [&](sector_edit& s) {
                                s.put(rec::cmos_defaults.offset, cmos, cmos_len);
                            });
}
