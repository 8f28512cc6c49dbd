#include "records/record_map.h"

#include <cstring>

void read_region(flash_device& flash, unsigned long bios_base, unsigned long offset,
                 uint8_t* buf, uint32_t len)
{
    flash.read(static_cast<uint32_t>(bios_base + offset), buf, len);
}

void erase_sector(flash_device& flash, unsigned long bios_base, unsigned long sector_offset)
{
    flash.write_enable();
    flash.sector_erase(static_cast<uint32_t>(bios_base + sector_offset));
    flash.wait_wip();
    flash.write_disable();
}

void program_sector(flash_device& flash, unsigned long bios_base, unsigned long sector_offset,
                    const uint8_t* buf)
{
    const auto addr = static_cast<uint32_t>(bios_base + sector_offset);
    for (uint32_t page = 0; page < rec::sector_len; page += flash_device::page_size)
        flash.write(addr + page, buf + page, flash_device::page_size);
}

void rewrite_sector(flash_device& flash, unsigned long bios_base, unsigned long sector_offset,
                    const uint8_t* buf)
{
    erase_sector(flash, bios_base, sector_offset);
    program_sector(flash, bios_base, sector_offset, buf);
}

void program_record(flash_device& flash, unsigned long bios_base, unsigned long offset,
                    const uint8_t* data, uint32_t len)
{
    auto addr = static_cast<uint32_t>(bios_base + offset);
    while (len > 0) {
        const uint32_t room = flash_device::page_size - (addr & (flash_device::page_size - 1));
        const uint32_t n = len < room ? len : room;
        flash.write(addr, data, n);
        addr += n;
        data += n;
        len -= n;
    }
}

int verify_record(flash_device& flash, unsigned long bios_base, unsigned long offset,
                  const uint8_t* expect, uint32_t len)
{
    uint8_t chunk[256];
    for (uint32_t done = 0; done < len;) {
        const uint32_t n = len - done < sizeof chunk ? len - done : sizeof chunk;
        read_region(flash, bios_base, offset + done, chunk, n);
        if (std::memcmp(chunk, expect + done, n) != 0)
            return 1;
        done += n;
    }
    return 0;
}
