/*
 * Reads, erases, programs and verifies the BIOS region by offset, adding the region's base before
 * each call into the flash device. A sector edit runs through rewrite_sector_checked(), which
 * erases, programs all pages and compares the result with the caller's buffer. A single record can
 * instead be programmed into blank flash without an erase. Flash access must be enabled first;
 * apart from boot_code_erased(), these methods do not do it themselves.
 */
#include "board/bios_region.h"

#include <cstring>

#include "platform/interrupt.h"
#include "util/file_util.h"

void bios_region::enable_access() const
{
    m_flash.get_spi()->enable_spi_access(1);
}

void bios_region::read(unsigned long offset, uint8_t* buf, uint32_t len) const
{
    m_flash.read(address(offset), buf, len);
}

bool bios_region::boot_code_erased() const
{
    enable_access();
    uint8_t v[rec::reset_vector.len];
    read(rec::reset_vector.offset, v, rec::reset_vector.len);
    // One byte other than FF is enough to count the vector as present, and the longer scan below
    // is then skipped.
    if (!is_buf_all_ff(v, rec::reset_vector.len))
        return false;
    // A flash without any BIOS code (a part not programmed yet) is no board
    // that an earlier run damaged: its records are written as on any blank
    // flash. The code below the record sectors tells the two apart; it is
    // read only when the reset vector is gone.
    bool any_code = false;
    uint8_t chunk[rec::sector_len];
    // Stops at the first sector holding a byte other than FF; a blank region is read all the way
    // up to sector_3b000.
    for (unsigned long p = 0; p < rec::sector_3b000 && !any_code; p += rec::sector_len) {
        read(p, chunk, rec::sector_len);
        any_code = !is_buf_all_ff(chunk, rec::sector_len);
    }
    return any_code;
}

void bios_region::erase_sector(unsigned long sector_offset) const
{
    m_flash.sector_erase_with_check(address(sector_offset));
}

void bios_region::program_sector(unsigned long sector_offset, const uint8_t* buf) const
{
    const uint32_t addr = address(sector_offset);
    const uint32_t page_size = m_flash.page_size();
    for (uint32_t page = 0; page < rec::sector_len; page += page_size)
        m_flash.write(addr + page, buf + page, page_size);
}

void bios_region::rewrite_sector(unsigned long sector_offset, const uint8_t* buf) const
{
    // Covers both steps: a stop after the erase would lose the sector, whose content is then only
    // in `buf`.
    const interrupt_hold whole_sector;
    erase_sector(sector_offset);
    program_sector(sector_offset, buf);
}

void bios_region::program_record(unsigned long offset, const uint8_t* data, uint32_t len) const
{
    const interrupt_hold whole_record;
    uint32_t addr = address(offset);
    while (len > 0) {
        const uint32_t page_size = m_flash.page_size();
        // Room left in the current page; the mask needs a page size that is a power of two. With
        // 256-byte pages, 16 bytes starting at page offset 0xF8 have room for 8, so they go out as
        // 8 and 8.
        const uint32_t room = page_size - (addr & (page_size - 1));
        const uint32_t n = len < room ? len : room;
        m_flash.write(addr, data, n);
        addr += n;
        data += n;
        len -= n;
    }
}

int bios_region::verify(unsigned long offset, const uint8_t* expect, uint32_t len) const
{
    uint8_t chunk[256];
    for (uint32_t done = 0; done < len;) {
        const uint32_t n = len - done < sizeof chunk ? len - done : sizeof chunk;
        read(offset + done, chunk, n);
        if (std::memcmp(chunk, expect + done, n) != 0)
            return 1;
        done += n;
    }
    return 0;
}

outcome bios_region::check_sector(unsigned long sector_offset, const uint8_t* buf,
                                  const char* verify_message) const
{
    if (verify(sector_offset, buf, rec::sector_len) != 0)
        return outcome::verify_failed(verify_message);
    return outcome::done();
}

outcome bios_region::rewrite_sector_checked(unsigned long sector_offset, const uint8_t* buf,
                                            const char* verify_message) const
{
    // The hold inside rewrite_sector() ends when that returns; this one also spans the read-back.
    const interrupt_hold until_read_back;
    rewrite_sector(sector_offset, buf);
    return check_sector(sector_offset, buf, verify_message);
}

uint8_t* sector_buffer::fresh()
{
    std::memset(bytes, 0xFF, sizeof bytes);
    return bytes;
}
