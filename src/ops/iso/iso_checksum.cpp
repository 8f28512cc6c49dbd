// "wchecksum", "rchecksum" and "checkud": the sums over the production
// information, and the user-defined data against a value.
#include <cstdint>
#include <cstring>
#include <string>

#include "ops/iso/iso.h"
#include "ops/iso/iso_codec.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "util/file_util.h"
#include "util/text.h"

namespace {

// Guards the production information with a stored checksum and compares its user-defined text with
// a given value. Each command enables flash access first, then loads both areas through one
// helper, so writing and checking compute the sum over the same bytes. The checksum record sits
// apart from that helper and is read on its own, because its erased state, all 0xFF, means that
// none has been set.
void read_areas(const bios_region& bios, uint8_t* data_area, uint8_t* info_area)
{
    bios.read(rec::iso_data.offset, data_area, iso_data_len);
    bios.read(rec::iso_info.offset, info_area, iso_info_len);
}

std::string checksum_text(const uint8_t* checksum)
{
    return hex_text(checksum, iso_checksum_len, " ");
}

} // namespace

outcome write_iso_checksum(const bios_region& bios)
{
    bios.enable_access();
    uint8_t stored[iso_checksum_len];
    bios.read(rec::iso_checksum.offset, stored, sizeof stored);
    // Any byte other than 0xFF counts as set, even if the stored sum is wrong. Testing before the
    // areas are read lets a refusal leave the flash untouched.
    if (!is_buf_all_ff(stored, sizeof stored))
        return outcome::refused("Checksum is already set, abort");
    uint8_t data_area[iso_data_len];
    uint8_t info_area[iso_info_len];
    read_areas(bios, data_area, info_area);
    uint8_t checksum[iso_checksum_len];
    make_iso_checksum(data_area, info_area, checksum);
    con_printf("Checksum = %s\n", checksum_text(checksum).c_str());
    // Lives to the end of the function, so a stop request waits until the programmed bytes have
    // also been compared.
    const interrupt_hold until_read_back;
    bios.program_record(rec::iso_checksum.offset, checksum, sizeof checksum);
    // Write-once: a checksum that did not program as computed could only
    // be cleared by rewriting the whole sector, so say so now.
    if (bios.verify(rec::iso_checksum.offset, checksum, sizeof checksum))
        return outcome::verify_failed("Verify ISO checksum failed");
    return outcome::done();
}

outcome read_iso_checksum(const bios_region& bios)
{
    bios.enable_access();
    uint8_t stored[iso_checksum_len];
    bios.read(rec::iso_checksum.offset, stored, sizeof stored);
    // An unset checksum ends as done, not as an error; only a stored one that disagrees fails.
    if (is_buf_all_ff(stored, sizeof stored))
        return outcome::done("Checksum is not set");
    // Printed before the comparison, so the stored value is shown even when the check fails.
    con_printf("%s\n", checksum_text(stored).c_str());
    uint8_t data_area[iso_data_len];
    uint8_t info_area[iso_info_len];
    read_areas(bios, data_area, info_area);
    uint8_t expect[iso_checksum_len];
    make_iso_checksum(data_area, info_area, expect);
    if (std::memcmp(stored, expect, sizeof expect) != 0)
        return outcome::failed("Checksum error");
    return outcome::done();
}

outcome check_user_defined_data(const bios_region& bios, const char* text)
{
    bios.enable_access();
    uint8_t data_area[iso_data_len];
    uint8_t info_area[iso_info_len];
    read_areas(bios, data_area, info_area);
    const item_compare compared = cmp_iso_info(data_area, info_area, kw_userdef, text);
    if (compared.same)
        return outcome::done("User defined data match.");
    std::string held;
    char stored[iso_text_len];
    // The comparison gives no stored text back, so it is read again for the message. The buffer
    // starts uninitialised and is looked at only when this read succeeded.
    const item_read r = read_iso_info_text_from_iso_blk(data_area, info_area, kw_userdef, stored);
    if (!r.ok)
        held = r.why + "Unable to read user defined data from flash ROM.";
    else if (stored[0] != '\0')
        held = std::string("User defined data in flash ROM is : ") + stored;
    else
        held = "User defined data in flash ROM is not set.";
    // Collects the lines that go ahead of the final one: the comparison's own reason, if it gave
    // one, then the mismatch. What the flash holds comes last, as the failure text.
    std::vector<std::string> before;
    if (!compared.why.empty())
        before.push_back(compared.why);
    before.push_back("User defined data not match.");
    return outcome::failed(held).preceded_by(std::move(before));
}
