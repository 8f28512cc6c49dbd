#include "flash/write_check.h"

#include "platform/console.h"

write_check::sector& write_check::at(uint32_t sector_addr)
{
    auto [it, added] = m_sectors.try_emplace(sector_addr);
    if (added)
        it->second.expect.fill(0xFF);
    return it->second;
}

void write_check::erased(uint32_t addr, uint32_t len)
{
    if (len == 0) {
        // A chip erase: whatever was written before is gone everywhere.
        for (auto& [a, s] : m_sectors) {
            s.erased = true;
            s.expect.fill(0xFF);
        }
        return;
    }
    for (uint32_t off = 0; off < len; off += flash_device::sector_size) {
        sector& s = at(addr + off);
        s.erased = true;
        s.expect.fill(0xFF);
    }
}

void write_check::programmed(uint32_t addr, const uint8_t* data, uint32_t len)
{
    // Programming only clears bits: a byte programmed twice holds the AND.
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t a = addr + i;
        at(a & ~(flash_device::sector_size - 1)).expect[a & (flash_device::sector_size - 1)] &=
            data[i];
    }
}

int write_check::verify(flash_device& flash) const
{
    std::array<uint8_t, flash_device::sector_size> got;
    for (const auto& [addr, s] : m_sectors) {
        flash.read(addr, got.data(), flash_device::sector_size);
        for (uint32_t i = 0; i < flash_device::sector_size; ++i) {
            const bool bad = s.erased ? got[i] != s.expect[i] : (got[i] & ~s.expect[i]) != 0;
            if (bad) {
                con_printf("Flash does not hold the data written: address %08lX reads %02X, "
                           "expected %02X\n",
                           static_cast<unsigned long>(addr + i), got[i], s.expect[i]);
                return 1;
            }
        }
    }
    return 0;
}
