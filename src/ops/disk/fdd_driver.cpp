// "ufdd" and "fddver": replace the flash-disk driver block and show the
// version it carries.
#include "ops/disk/fdd_driver.h"

#include <cstring>
#include <memory>
#include <new>

#include "ops/disk/disk.h"
#include "platform/console.h"
#include "util/file_util.h"

namespace fdd {
int has_signature(const uint8_t* block)
{
    return block[0] == 0x55 && block[1] == 0xAA;
}

long find_version_tag(const uint8_t* block)
{
    for (size_t i = first_tag_offset; i <= last_tag_offset; ++i)
        if (std::memcmp(block + i, version_tag, version_tag_len) == 0)
            return static_cast<long>(i);
    return -1;
}

size_t version_text_len(const uint8_t* block, size_t tag_offset)
{
    const size_t start = tag_offset + 2;
    size_t n = 0;
    while (n < max_version_chars && start + n < block_len && block[start + n] != 0)
        ++n;
    return n;
}
} // namespace fdd

outcome update_flash_disk_driver(const bios_region& bios, const char* path)
{
    // The sector being rewritten: the new driver in the first half, the
    // board's records of the upper half (front-door code, MAC0, ISO areas,
    // PLL bytes) as read from the flash in the second.
    static sector_buffer data_3f000_4k;

    con_printf("Update flash disk driver from %s:\n", path);
    uint8_t driver[fdd::block_len];
    if (outcome read = read_input_file(path, driver, fdd::block_len); !read.ok())
        return read;

    bios.enable_access();
    // The upper half holds MAC0 and the ISO areas: a sector that did not take
    // the data must not be reported as updated.
    outcome written = bios.edit_sector(data_3f000_4k, rec::sector_3f000,
                                       "Verify flash disk driver failed", [&](sector_edit& s) {
                                           s.put(rec::fdd_driver.offset, driver, fdd::block_len);
                                       });
    if (!written.ok())
        return written;
    return outcome::done("NOTICE : Newer BIOS doesn't support updating flash disk driver.");
}

outcome read_flash_disk_driver_ver_show(const bios_region& bios)
{
    std::unique_ptr<uint8_t[]> data_3f000_2k(new (std::nothrow) uint8_t[fdd::block_len]);
    if (!data_3f000_2k)
        return outcome::failed("malloc data_3f000_2k error.");
    bios.enable_access();
    bios.read(rec::fdd_driver.offset, data_3f000_2k.get(), fdd::block_len);
    if (!fdd::has_signature(data_3f000_2k.get()))
        return outcome::failed("No flash disk driver in BIOS.");
    const long tag = fdd::find_version_tag(data_3f000_2k.get());
    if (tag < 0)
        return outcome::failed("Can't find flash disk driver version information.");
    const auto at = static_cast<size_t>(tag);
    const size_t n = fdd::version_text_len(data_3f000_2k.get(), at);
    return outcome::done(
        "Flash disk driver version : " +
        std::string(reinterpret_cast<const char*>(data_3f000_2k.get() + at + 2), n));
}
