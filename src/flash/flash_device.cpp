#include "flash/flash_device.h"

#include <stdexcept>

#include "platform/interrupt.h"
#include "platform/poll.h"

namespace {
// SPI NOR opcodes.
constexpr uint8_t op_write_enable = 0x06;
constexpr uint8_t op_write_disable = 0x04;
constexpr uint8_t op_read_status = 0x05;
constexpr uint8_t op_page_program = 0x02;
constexpr uint8_t op_sector_erase = 0x20;
constexpr uint8_t op_read = 0x03;
constexpr uint8_t op_read_id = 0x9F;
constexpr uint8_t op_read_sfdp = 0x5A;

constexpr uint8_t status_wip = 0x01;
} // namespace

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

void flash_device::write_enable()
{
    interrupt_point();
    pass_write_gate();
    m_spi->one_byte_cmd(op_write_enable);
}

void flash_device::write_disable()
{
    m_spi->one_byte_cmd(op_write_disable);
    if (m_observer && !m_busy)
        m_observer->idle();
}

unsigned char flash_device::read_status()
{
    interrupt_point();
    m_spi->enable_cs();
    m_spi->write_byte(op_read_status);
    const unsigned char s = m_spi->read_byte();
    m_spi->disable_cs();
    return s;
}

void flash_device::page_program(uint32_t addr, const uint8_t* data, uint32_t len)
{
    interrupt_point();
    pass_write_gate();
    m_unfinished = true;
    m_spi->enable_cs();
    m_spi->write_byte(op_page_program);
    write_flash_array_addr(addr);
    for (uint32_t i = 0; i < len; ++i)
        m_spi->write_byte(data[i]);
    m_spi->disable_cs();
    m_busy = true;
    if (m_observer)
        m_observer->programmed(addr, data, len);
}

void flash_device::sector_erase(uint32_t addr)
{
    interrupt_point();
    pass_write_gate();
    m_unfinished = true;
    m_spi->enable_cs();
    m_spi->write_byte(op_sector_erase);
    write_flash_array_addr(addr);
    m_spi->disable_cs();
    m_busy = true;
    if (m_observer)
        m_observer->erased(addr & ~(sector_size - 1), sector_size);
}

void flash_device::block_erase(uint32_t addr)
{
    interrupt_point();
    // A part without a 64 KB erase is never sent one: whatever another
    // opcode erases could reach past the block.
    if (m_block_erase_op == 0)
        throw std::logic_error("block erase on a part without a 64 KB erase");
    pass_write_gate();
    m_unfinished = true;
    m_spi->enable_cs();
    m_spi->write_byte(m_block_erase_op);
    write_flash_array_addr(addr);
    m_spi->disable_cs();
    m_busy = true;
    if (m_observer)
        m_observer->erased(addr & ~(block_size - 1), block_size);
}

void flash_device::found_erased(uint32_t addr, uint32_t len)
{
    if (m_observer)
        m_observer->erased(addr, len);
}

void flash_device::wait_wip()
{
    // The part repeats its status register for as long as chip select stays
    // asserted, so one frame polls it. Three clear reads in a row are taken
    // as done: a single clear read could be a glitch on the way out of a
    // long erase.
    m_spi->enable_cs();
    m_spi->write_byte(op_read_status);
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
            &poll_limits_t::flash_busy, "Flash timeout: write in progress never cleared");
    } catch (const hw_timeout&) {
        // Leave the bus idle for whatever the end of the run still sends.
        m_spi->disable_cs();
        throw;
    }
    m_spi->disable_cs();
    m_busy = false;
    if (m_unfinished) {
        m_unfinished = false;
        m_changed = true;
    }
}

void flash_device::read(uint32_t addr, uint8_t* buf, uint32_t len)
{
    interrupt_point();
    m_spi->enable_cs();
    m_spi->write_byte(op_read);
    write_flash_array_addr(addr);
    for (uint32_t i = 0; i < len; ++i)
        buf[i] = m_spi->read_byte();
    m_spi->disable_cs();
}

void flash_device::read_id(uint8_t* id)
{
    interrupt_point();
    m_spi->enable_cs();
    m_spi->write_byte(op_read_id);
    for (int i = 0; i < 3; ++i)
        id[i] = m_spi->read_byte();
    m_spi->disable_cs();
}

void flash_device::read_sfdp(uint32_t addr, int len, uint8_t* buf)
{
    interrupt_point();
    m_spi->enable_cs();
    m_spi->write_byte(op_read_sfdp);
    write_24bit_addr(addr); // SFDP space always takes 3 address bytes
    m_spi->write_byte(0x00); // dummy
    for (int i = 0; i < len; ++i)
        buf[i] = m_spi->read_byte();
    m_spi->disable_cs();
}

void flash_device::write(uint32_t addr, const uint8_t* data, uint32_t len)
{
    write_enable();
    page_program(addr, data, len);
    wait_wip();
    write_disable();
}

void flash_device::sector_erase_with_check(uint32_t addr)
{
    write_enable();
    sector_erase(addr);
    wait_wip();
    write_disable();
}

void flash_device::block_erase_with_check(uint32_t addr)
{
    write_enable();
    block_erase(addr);
    wait_wip();
    write_disable();
}

void flash_device::write_24bit_addr(uint32_t a)
{
    m_spi->write_byte(static_cast<uint8_t>(a >> 16));
    m_spi->write_byte(static_cast<uint8_t>(a >> 8));
    m_spi->write_byte(static_cast<uint8_t>(a));
}

void flash_device::write_32bit_addr(uint32_t a)
{
    m_spi->write_byte(static_cast<uint8_t>(a >> 24));
    write_24bit_addr(a);
}

void flash_device::write_flash_array_addr(uint32_t a)
{
    if (m_addr_mode_4byte)
        write_32bit_addr(a);
    else
        write_24bit_addr(a);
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

uint8_t flash_device::get_block_erase_opcode_by_sfdp()
{
    uint8_t header[8];
    uint32_t table = 0;
    // The erase types are the table's 8th and 9th dwords: four pairs of
    // size (a power of two, 0 for an unused type) and opcode.
    constexpr uint8_t erase_types_end = 9; // dwords
    if (!sfdp_basic_table(header, table) || header[3] < erase_types_end)
        return 0;
    uint8_t types[8];
    read_sfdp(table + 7 * 4, 8, types);
    constexpr uint8_t log2_block = 16;
    for (int t = 0; t < 4; ++t)
        if (types[2 * t] == log2_block)
            return types[2 * t + 1];
    return 0;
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
