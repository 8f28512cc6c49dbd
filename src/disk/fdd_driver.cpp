// "ufdd" and "fddver": replace the flash-disk driver block and show the
// version it carries.
#include "disk/fdd_driver.h"

#include <cstring>
#include <memory>
#include <new>

#include "bios/file_util.h"
#include "disk/disk.h"
#include "hw/console.h"
#include "records/record_map.h"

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

namespace {
// The sector being rewritten: the new driver in the first half, the board's
// records of the upper half (front-door code, MAC0, ISO areas, PLL bytes)
// as read from the flash in the second.
uint8_t data_3f000_4k[rec::sector_len];
} // namespace

int update_flash_disk_driver(flash_device& flash, const char* path, unsigned long bios_base)
{
    con_printf("Update flash disk driver from %s:\n", path);
    file_ptr f(std::fopen(path, "rb"));
    if (!f) {
        con_printf("unable to open input file %s\n", path);
        return 1;
    }
    if (check_file_size(f.get(), fdd::block_len)) {
        con_line("file size error");
        return 1;
    }
    std::memset(data_3f000_4k, 0xFF, sizeof data_3f000_4k);
    if (readfile(data_3f000_4k, fdd::block_len, f.get())) {
        con_line("Read file data error");
        return 1;
    }
    f.reset();

    flash.get_spi()->enable_spi_access(1);
    read_region(flash, bios_base, rec::fdd_driver + fdd::block_len, data_3f000_4k + fdd::block_len,
                rec::sector_len - fdd::block_len);
    rewrite_sector(flash, bios_base, rec::sector_3f000, data_3f000_4k);
    // The upper half holds MAC0 and the ISO areas: a sector that did not take
    // the data must not be reported as updated.
    if (verify_record(flash, bios_base, rec::sector_3f000, data_3f000_4k, rec::sector_len)) {
        con_line("Verify flash disk driver failed");
        return 1;
    }
    con_line("NOTICE : Newer BIOS doesn't support updating flash disk driver.");
    return 0;
}

int read_flash_disk_driver_ver_show(flash_device& flash, unsigned long bios_base)
{
    std::unique_ptr<uint8_t[]> data_3f000_2k(new (std::nothrow) uint8_t[fdd::block_len]);
    if (!data_3f000_2k) {
        con_line("malloc data_3f000_2k error.");
        return 1;
    }
    flash.get_spi()->enable_spi_access(1);
    read_region(flash, bios_base, rec::fdd_driver, data_3f000_2k.get(), fdd::block_len);
    if (!fdd::has_signature(data_3f000_2k.get())) {
        con_line("No flash disk driver in BIOS.");
        return 1;
    }
    const long tag = fdd::find_version_tag(data_3f000_2k.get());
    if (tag < 0) {
        con_line("Can't find flash disk driver version information.");
        return 1;
    }
    const auto at = static_cast<size_t>(tag);
    const size_t n = fdd::version_text_len(data_3f000_2k.get(), at);
    con_printf("Flash disk driver version : %.*s\n", static_cast<int>(n),
               reinterpret_cast<const char*>(data_3f000_2k.get() + at + 2));
    return 0;
}
