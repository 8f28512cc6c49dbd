/*
 * Copies the 256 bytes of CMOS defaults from flash to a file, or from a file into flash. Writing
 * goes through an image of the whole sector: the file supplies the record, the flash supplies the
 * bytes around it. The file is read in full before the flash is accessed.
 */
#include <utility>

#include "hw/console.h"
#include "records/record_map.h"
#include "records/record_util.h"
#include "records/records.h"

namespace {
constexpr uint32_t cmos_len = 0x100;
constexpr uint32_t cmos_in_sector = rec::cmos_defaults - rec::sector_3b000;
constexpr uint32_t after_cmos = cmos_in_sector + cmos_len;
} // namespace

int read_customer_cmos_default(flash_device& flash, unsigned long bios_base, const char* path)
{
    static uint8_t cmos_buf[cmos_len];

    flash.get_spi()->enable_spi_access(1);
    read_region(flash, bios_base, rec::cmos_defaults, cmos_buf, cmos_len);

    con_printf("Read customer CMOS default data and write to %s:\n", path);
    file_ptr f = open_output_file(path, "wb");
    if (!f)
        return 1;
    const bool written = std::fwrite(cmos_buf, cmos_len, 1, f.get()) == 1;
    // The close stands first in the condition so that it runs after a failed write too; either
    // failure gives the error.
    if (close_output_file(std::move(f)) != 0 || !written) {
        con_line("Write file data error");
        return 1;
    }
    return 0;
}

int write_customer_cmos_default(flash_device& flash, unsigned long bios_base, const char* path)
{
    static uint8_t data_3b000_4k[0x1000];

    con_printf("Update customer CMOS default data from %s:\n", path);
    file_ptr f = open_input_file(path, "rb");
    if (!f)
        return 1;
    if (check_file_size(f.get(), cmos_len) != 0) {
        con_line("file size error");
        return 1;
    }
    if (readfile(data_3b000_4k + cmos_in_sector, cmos_len, f.get()) != 0) {
        con_line("Read file data error");
        return 1;
    }
    f.reset();

    flash.get_spi()->enable_spi_access(1);
    // The two reads leave a gap of cmos_len bytes where the file's data already lies; reading the
    // whole sector here would overwrite it.
    read_region(flash, bios_base, rec::sector_3b000, data_3b000_4k, cmos_in_sector);
    read_region(flash, bios_base, rec::sector_3b000 + after_cmos, data_3b000_4k + after_cmos,
                rec::sector_len - after_cmos);
    return rewrite_sector_checked(flash, bios_base, rec::sector_3b000, data_3b000_4k,
                                  "Verify customer CMOS default data failed");
}
