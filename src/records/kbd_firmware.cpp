#include "records/kbd_firmware.h"

#include <cstring>

#include "hw/console.h"
#include "records/record_map.h"
#include "records/record_util.h"
#include "records/records.h"

namespace {
constexpr uint32_t fw_half = 0x1000;
// The last two bytes of the 0x3E000 sector belong to the MTBF high counter,
// not to the firmware; a firmware file's bytes 4094 and 4095 are dropped.
constexpr uint32_t fw_low_len = 0x1000 - 2;
} // namespace

int kbd_date_ver_present(const uint8_t* date_ver)
{
    return date_ver[0] == 0xDA || date_ver[1] == 0x7E;
}

int update_8051_firmware(flash_device& flash, const char* path, unsigned long bios_base)
{
    static uint8_t data_3e000_4k[0x1000];
    static uint8_t data_3c000_4k[0x1000];

    con_printf("Update keyboard driver from %s:\n", path);
    file_ptr f = open_input_file(path, "rb");
    if (!f)
        return 1;

    // A flash of exactly 256 KB is all BIOS region; its 0x3C000 sector is
    // BIOS code, so only a 4 KB firmware fits there.
    const unsigned long size = get_file_size(f.get());
    if (bios_base == 0) {
        if (size != fw_half) {
            con_line("file size error, not 4K byte");
            return 1;
        }
    } else if (size != fw_half && size != 2 * fw_half) {
        con_line("file size error, not 4K or 8K byte");
        return 1;
    }
    const bool two_halves = size == 2 * fw_half;

    if (readfile(data_3e000_4k, fw_low_len, f.get()) != 0 ||
        (two_halves && (std::fseek(f.get(), fw_half, SEEK_SET) != 0 ||
                        readfile(data_3c000_4k, fw_half, f.get()) != 0))) {
        con_line("Read file data error");
        return 1;
    }
    f.reset();

    flash.get_spi()->enable_spi_access(1);
    read_region(flash, bios_base, rec::mtbf_high, data_3e000_4k + fw_low_len, 2);

    // Both sectors are erased before either is programmed; the read-back
    // comes last, when the whole firmware is in place.
    erase_sector(flash, bios_base, rec::sector_3e000);
    if (two_halves)
        erase_sector(flash, bios_base, rec::sector_3c000);
    program_sector(flash, bios_base, rec::sector_3e000, data_3e000_4k);
    if (two_halves)
        program_sector(flash, bios_base, rec::sector_3c000, data_3c000_4k);

    static const char verify_message[] = "Verify keyboard firmware failed";
    if (check_sector(flash, bios_base, rec::sector_3e000, data_3e000_4k, verify_message) != 0)
        return 1;
    if (two_halves &&
        check_sector(flash, bios_base, rec::sector_3c000, data_3c000_4k, verify_message) != 0)
        return 1;
    return 0;
}

int read_8051_firmware_date_ver(flash_device& flash, unsigned long bios_base, uint8_t* date_ver)
{
    flash.get_spi()->enable_spi_access(1);
    read_region(flash, bios_base, rec::kbd_fw_date, date_ver, kbd_date_ver_len);
    return kbd_date_ver_present(date_ver) ? 0 : 1;
}

int read_8051_firmware_date_ver_show(flash_device& flash, unsigned long bios_base)
{
    uint8_t dv[kbd_date_ver_len];
    if (read_8051_firmware_date_ver(flash, bios_base, dv) != 0) {
        con_line("No date version in keyboard firmware!");
        return 1;
    }
    con_printf("Keyboard firmware date version is 20%02X/%02X/%02X\n", dv[2], dv[3], dv[4]);
    return 0;
}

int check_8051_firmware_date_ver_show(flash_device& flash, unsigned long bios_base,
                                      const uint8_t* date)
{
    uint8_t dv[kbd_date_ver_len];
    if (read_8051_firmware_date_ver(flash, bios_base, dv) != 0) {
        con_line("No date version in keyboard firmware!");
        return 1;
    }
    // Raw BCD bytes, compared as they are: the check is for equality only.
    if (std::memcmp(date, dv + 2, 3) != 0) {
        con_line("keyboard firmware version error.");
        return 1;
    }
    con_line("keyboard firmware version ok.");
    return 0;
}
