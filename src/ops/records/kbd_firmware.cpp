#include "ops/records/kbd_firmware.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ops/records/records.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "util/file_util.h"

namespace {
constexpr uint32_t fw_half = rec::sector_len;
// The last two bytes of the 0x3E000 sector belong to the MTBF high counter,
// not to the firmware; a firmware file's bytes 4094 and 4095 are dropped.
constexpr uint32_t fw_low_len = rec::kbd_fw_low.len;
static_assert(rec::kbd_fw_low.end() == rec::mtbf_high.offset);
} // namespace

int kbd_date_ver_present(const uint8_t* date_ver)
{
    return date_ver[0] == 0xDA || date_ver[1] == 0x7E;
}

outcome update_8051_firmware(const bios_region& bios, const char* path)
{
    static sector_buffer data_3e000_4k;
    static sector_buffer data_3c000_4k;
    uint8_t* const low = data_3e000_4k.fresh();
    uint8_t* const high = data_3c000_4k.fresh();

    con_printf("Update keyboard driver from %s:\n", path);
    // What counts is what the file reads, up to one byte more than the
    // largest firmware.
    std::vector<uint8_t> fw;
    const input_status got = read_whole_input(path, 2 * fw_half, &fw);
    if (got == input_status::cannot_open)
        return outcome::refused("unable to open input file " + std::string(path));
    if (got == input_status::read_error)
        return outcome::refused("Read file data error");
    const size_t size = got == input_status::too_long ? 2 * fw_half + 1 : fw.size();

    // A flash of exactly 256 KB is all BIOS region; its 0x3C000 sector is
    // BIOS code, so only a 4 KB firmware fits there.
    if (bios.base() == 0) {
        if (size != fw_half)
            return outcome::refused("file size error, not 4K byte");
    } else if (size != fw_half && size != 2 * fw_half) {
        return outcome::refused("file size error, not 4K or 8K byte");
    }
    const bool two_halves = size == 2 * fw_half;
    std::copy_n(fw.begin(), fw_low_len, low);
    if (two_halves)
        std::copy_n(fw.begin() + fw_half, fw_half, high);

    bios.enable_access();
    bios.read(rec::mtbf_high.offset, low + fw_low_len, rec::mtbf_high.len);

    // Both sectors are erased before either is programmed; the read-back
    // comes last, when the whole firmware is in place. Both sectors are open
    // from the first erase to the last page: a stop request waits.
    const interrupt_hold until_read_back;
    bios.erase_sector(rec::sector_3e000);
    if (two_halves)
        bios.erase_sector(rec::sector_3c000);
    bios.program_sector(rec::sector_3e000, low);
    if (two_halves)
        bios.program_sector(rec::sector_3c000, high);

    static const char verify_message[] = "Verify keyboard firmware failed";
    outcome checked = bios.check_sector(rec::sector_3e000, low, verify_message);
    if (checked.ok() && two_halves)
        checked = bios.check_sector(rec::sector_3c000, high, verify_message);
    return checked;
}

int read_8051_firmware_date_ver(const bios_region& bios, uint8_t* date_ver)
{
    bios.enable_access();
    bios.read(rec::kbd_fw_date.offset, date_ver, kbd_date_ver_len);
    return kbd_date_ver_present(date_ver) ? 0 : 1;
}

outcome read_8051_firmware_date_ver_show(const bios_region& bios)
{
    uint8_t dv[kbd_date_ver_len];
    if (read_8051_firmware_date_ver(bios, dv) != 0)
        return outcome::failed("No date version in keyboard firmware!");
    return outcome::done("Keyboard firmware date version is " + kbd_date_text(dv + 2));
}

outcome check_8051_firmware_date_ver_show(const bios_region& bios, const uint8_t* date)
{
    uint8_t dv[kbd_date_ver_len];
    if (read_8051_firmware_date_ver(bios, dv) != 0)
        return outcome::failed("No date version in keyboard firmware!");
    // Raw BCD bytes, compared as they are: the check is for equality only.
    if (std::memcmp(date, dv + 2, 3) != 0)
        return outcome::failed("keyboard firmware version error.");
    return outcome::done("keyboard firmware version ok.");
}
