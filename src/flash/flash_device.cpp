#include "flash/flash_device.h"

#include <stdexcept>

#include "platform/interrupt.h"
#include "platform/poll.h"

using namespace flash_ops;

void flash_device::pass_write_gate()
{
    // Forgotten before it is asked: what it reads must not ask it again,
    // and a gate that refuses ends the run anyway.
    if (flash_write_gate* g = m_gate) {
        m_gate = nullptr;
        g->before_first_write(*this);
        // Nothing has been written yet: a stop that came while the gate
        // worked (it may read the whole region) ends the run here, even
        // inside a hold.
        if (interrupt_pending())
            throw interrupted();
    }
}

void flash_device::send_address(flash_op::address kind, uint32_t a)
{
    if (kind == flash_op::address::none)
        return;
    if (kind == flash_op::address::array && m_addr_mode_4byte)
        m_spi->write_byte(static_cast<uint8_t>(a >> 24));
    m_spi->write_byte(static_cast<uint8_t>(a >> 16));
    m_spi->write_byte(static_cast<uint8_t>(a >> 8));
    m_spi->write_byte(static_cast<uint8_t>(a));
}

void flash_device::frame(const flash_op& op, uint32_t addr, const uint8_t* out, uint32_t out_len,
                         uint8_t* in, uint32_t in_len)
{
    m_spi->enable_cs();
    m_spi->write_byte(op.opcode);
    send_address(op.addr, addr);
    for (uint8_t i = 0; i < op.dummy; ++i)
        m_spi->write_byte(0x00);
    for (uint32_t i = 0; i < out_len; ++i)
        m_spi->write_byte(out[i]);
    for (uint32_t i = 0; i < in_len; ++i)
        in[i] = m_spi->read_byte();
    m_spi->disable_cs();
}

void flash_device::run_write(const flash_op& op, uint32_t addr, const uint8_t* data, uint32_t len)
{
    interrupt_point();
    pass_write_gate();
    frame(write_enable, 0, nullptr, 0);
    interrupt_point();
    m_unfinished = true;
    frame(op, addr, data, len);
    if (m_observer) {
        if (op.does == flash_op::effect::erase)
            m_observer->erased(addr & ~(op.erases - 1), op.erases);
        else
            m_observer->programmed(addr, data, len);
    }
    wait_wip(op.busy_limit);
    m_unfinished = false;
    m_changed = true;
    frame(write_disable, 0, nullptr, 0);
    if (m_observer)
        m_observer->idle();
}

void flash_device::set_geometry(const flash_geometry& g)
{
    m_geometry = g;
    m_geometry_known = true;
}

const flash_geometry& flash_device::geometry()
{
    if (!m_geometry_known) {
        m_geometry = geometry_by_sfdp();
        m_geometry_known = true;
    }
    return m_geometry;
}

void flash_device::found_erased(uint32_t addr, uint32_t len)
{
    if (m_observer)
        m_observer->erased(addr, len);
}

void flash_device::wait_wip(std::chrono::milliseconds poll_limits_t::*limit)
{
    // The part repeats its status register for as long as chip select stays
    // asserted, so one frame polls it. Three clear reads in a row are taken
    // as done: a single clear read could be a glitch on the way out of a
    // long erase.
    m_spi->enable_cs();
    m_spi->write_byte(read_status.opcode);
    int clear_reads = 0;
    try {
        poll_until(
            [&] {
                if (m_spi->read_byte() & status_wip)
                    clear_reads = 0;
                else
                    ++clear_reads;
                return clear_reads > 2;
            },
            limit, "Flash timeout: write in progress never cleared");
    } catch (const hw_timeout&) {
        // Leave the bus idle for whatever the end of the run still sends.
        m_spi->disable_cs();
        throw;
    }
    m_spi->disable_cs();
}

void flash_device::read(uint32_t addr, uint8_t* buf, uint32_t len)
{
    interrupt_point();
    frame(flash_ops::read, addr, nullptr, 0, buf, len);
}

void flash_device::read_id(uint8_t* id)
{
    interrupt_point();
    frame(flash_ops::read_id, 0, nullptr, 0, id, 3);
}

void flash_device::read_sfdp(uint32_t addr, int len, uint8_t* buf)
{
    interrupt_point();
    frame(flash_ops::read_sfdp, addr, nullptr, 0, buf, static_cast<uint32_t>(len));
}

void flash_device::write(uint32_t addr, const uint8_t* data, uint32_t len)
{
    run_write(page_program, addr, data, len);
}

void flash_device::sector_erase_with_check(uint32_t addr)
{
    const uint8_t op = geometry().sector_erase;
    if (op == 0)
        throw std::runtime_error("The flash part has no 4 KB sector erase; it cannot be written.");
    run_write(erase(op, sector_size), addr, nullptr, 0);
}

void flash_device::block_erase_with_check(uint32_t addr)
{
    const uint8_t op = geometry().block_erase;
    if (op == 0)
        throw std::logic_error("block erase on a part without a 64 KB erase");
    run_write(erase(op, block_size), addr, nullptr, 0);
}

namespace {
uint32_t le32(const uint8_t* b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}
constexpr uint32_t sfdp_signature = 0x50444653; // "SFDP"
} // namespace

bool flash_device::sfdp_basic_table(uint8_t* header, uint32_t& table)
{
    uint8_t b[4];
    read_sfdp(0, 4, b);
    if (le32(b) != sfdp_signature)
        return false;
    read_sfdp(4, 4, b);
    if (b[1] != 1) // SFDP major revision
        return false;
    read_sfdp(8, 8, header); // first parameter header: the JEDEC basic table
    if (header[2] != 1)
        return false;
    table = static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 |
            static_cast<uint32_t>(header[6]) << 16;
    return true;
}

flash_geometry flash_device::geometry_by_sfdp()
{
    // What a part says nothing about is taken as the common case: 256-byte
    // pages (before JESD216A the table does not give them). An erase it
    // does not list it has not.
    flash_geometry g{max_page_size, 0, 0};
    uint8_t header[8];
    uint32_t table = 0;
    if (!sfdp_basic_table(header, table))
        return g;
    const uint8_t dwords = header[3];
    uint8_t b[8];
    // Dword 1: bits 1:0 = 01 when a 4 KB erase exists everywhere, its
    // opcode in bits 15:8.
    read_sfdp(table, 4, b);
    const uint8_t erase_4k_by_dword1 = (b[0] & 0x03) == 0x01 ? b[1] : 0;
    // Dwords 8 and 9: four erase types, pairs of size (a power of two, 0
    // for an unused type) and opcode. A table that lists any takes them as
    // the whole truth.
    constexpr uint8_t erase_types_end = 9;
    bool listed = false;
    if (dwords >= erase_types_end) {
        read_sfdp(table + 7 * 4, 8, b);
        for (int t = 0; t < 4; ++t) {
            const uint8_t log2 = b[2 * t];
            if (log2 == 0 || log2 == 0xFF)
                continue;
            listed = true;
            if (log2 == 12 && g.sector_erase == 0)
                g.sector_erase = b[2 * t + 1];
            if (log2 == 16 && g.block_erase == 0)
                g.block_erase = b[2 * t + 1];
        }
    }
    if (!listed)
        g.sector_erase = erase_4k_by_dword1;
    // Dword 11 (JESD216A and later): the page size, 2^N bytes in bits 7:4.
    constexpr uint8_t page_dword_end = 11;
    if (dwords >= page_dword_end) {
        read_sfdp(table + 10 * 4, 4, b);
        const uint32_t page = uint32_t{1} << (b[0] >> 4);
        g.page_size = page < max_page_size ? page : max_page_size;
    }
    return g;
}

unsigned long flash_device::get_flash_rom_size_by_sfdp()
{
    uint8_t b[8];
    uint32_t table = 0;
    if (!sfdp_basic_table(b, table))
        return 0;
    read_sfdp(table + 4, 4, b);
    const uint32_t density = le32(b);

    // Density in bits: bit 31 clear, bits 30-0 hold bits - 1; bit 31 set,
    // bits 30-0 hold N for 2^N bits (parts above 2 Gbit). A size that does
    // not fit in 32 bits of bytes cannot be addressed by the tool.
    if (density & 0x80000000u) {
        const uint32_t n = density & 0x7FFFFFFFu;
        if (n < 3 || n > 34)
            return 0;
        return static_cast<uint32_t>(uint64_t{1} << (n - 3));
    }
    return static_cast<uint32_t>((static_cast<uint64_t>(density) + 1) >> 3);
}
