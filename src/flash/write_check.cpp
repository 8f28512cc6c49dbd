/*
 * Keeps a copy in memory of what the touched sectors should hold and compares it with the part.
 * erased() and programmed() reach their sector through touch(), which keeps m_held in order of
 * last use. idle() reads back and drops the oldest sectors, verify() reads back the rest, and both
 * feed one record of the lowest bad address.
 */
#include "flash/write_check.h"

#include <algorithm>

#include "platform/console.h"

namespace {
constexpr uint32_t sector_size = flash_device::sector_size;
}

write_check::sector& write_check::touch(uint32_t sector_addr)
{
    m_written = true;
    if (!m_held.empty() && m_held.back()->addr == sector_addr)
        return *m_held.back();
    auto it = std::find_if(m_held.begin(), m_held.end(),
                           [&](const auto& s) { return s->addr == sector_addr; });
    if (it != m_held.end()) {
        // Moves the sector found to the back and keeps the order of the others: A B C with A
        // touched becomes B C A.
        std::rotate(it, it + 1, m_held.end());
        return *m_held.back();
    }
    std::unique_ptr<sector> s;
    if (m_spare.empty()) {
        s = std::make_unique<sector>();
    } else {
        s = std::move(m_spare.back());
        m_spare.pop_back();
    }
    s->addr = sector_addr;
    s->erased = false;
    // A reused spare still has old contents. 0xFF stands for no bit programmed to 0 yet, the start
    // value that the AND in programmed() needs.
    s->expect.fill(0xFF);
    m_held.push_back(std::move(s));
    return *m_held.back();
}

void write_check::erased(uint32_t addr, uint32_t len)
{
    for (uint32_t off = 0; off < len; off += sector_size) {
        // The address must be sector-aligned, because programmed() looks sectors up by their
        // rounded-down address.
        sector& s = touch(addr + off);
        s.erased = true;
        s.expect.fill(0xFF);
    }
}

void write_check::programmed(uint32_t addr, const uint8_t* data, uint32_t len)
{
    // Programming only clears bits: a byte programmed twice holds the AND.
    uint32_t i = 0;
    while (i < len) {
        const uint32_t a = addr + i;
        // Splits the data at sector borders: 0x20 bytes at 0x1FF0 put 0x10 into sector 0x1000 and
        // 0x10 into sector 0x2000.
        sector& s = touch(a & ~(sector_size - 1));
        const uint32_t off = a & (sector_size - 1);
        const uint32_t n = std::min(len - i, sector_size - off);
        for (uint32_t k = 0; k < n; ++k)
            s.expect[off + k] &= data[i + k];
        i += n;
    }
}

void write_check::idle()
{
    while (m_held.size() > window) {
        read_back(*m_held.front());
        m_spare.push_back(std::move(m_held.front()));
        m_held.erase(m_held.begin());
    }
    // One spare is all that the next sector taken in needs.
    m_spare.resize(std::min<size_t>(m_spare.size(), 1));
}

void write_check::read_back(const sector& s)
{
    std::array<uint8_t, sector_size> got;
    m_flash.read(s.addr, got.data(), sector_size);
    if (s.erased && got == s.expect)
        return;
    for (uint32_t i = 0; i < sector_size; ++i) {
        // In a sector not erased, only bits that should be 0 are tested: with 0xF0 expected, 0x30
        // passes and 0x31 fails.
        const bool bad = s.erased ? got[i] != s.expect[i] : (got[i] & ~s.expect[i]) != 0;
        if (!bad)
            continue;
        const uint32_t a = s.addr + i;
        // Sectors arrive in order of use, not of address, so a later one may still hold a lower
        // failure.
        if (!m_failed || a < m_fail_addr) {
            m_failed = true;
            m_fail_addr = a;
            m_fail_got = got[i];
            m_fail_expect = s.expect[i];
        }
        return;
    }
}

// Also reports a failure that idle() found earlier, even when the sectors still held are good.
int write_check::verify()
{
    for (const auto& s : m_held)
        read_back(*s);
    if (!m_failed)
        return 0;
    con_printf("Flash does not hold the data written: address %08lX reads %02X, expected %02X\n",
               static_cast<unsigned long>(m_fail_addr), m_fail_got, m_fail_expect);
    return 1;
}
