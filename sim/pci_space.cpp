/*
 * Serves port accesses from one register array: out32 latches an address in m_address, and later
 * data accesses pass it through slot() to find their element.
 */
#include "sim/pci_space.h"

namespace sim {

pci_space::pci_space(const board_config& cfg)
{
    m_regs[reg_signature / 4] = cfg.signature_value();
    m_regs[reg_spi_decode / 4] = cfg.spi_base;
    m_regs[dev7_slots + reg_spi_enable / 4] = cfg.reg_38c4;
    m_regs[dev7_slots + reg_mtbf / 4] = cfg.reg_3840;
}

int pci_space::slot(uint32_t address)
{
    // Bit 31 falls outside these masks, so 0x800038C4 gives bus 0, device 7, function 0 and index
    // 49, hence slot 113.
    const uint32_t bus = address >> 16 & 0xFF, dev = address >> 11 & 0x1F, fn = address >> 8 & 7;
    const int index = static_cast<int>((address & 0xFC) / 4);
    if (bus != 0 || fn != 0)
        return -1;
    if (dev == 0)
        return index;
    if (dev == 7)
        return dev7_slots + index;
    return -1;
}

uint32_t pci_space::read(uint32_t address) const
{
    const int s = slot(address);
    return s >= 0 ? m_regs[s] : 0xFFFFFFFFu; // nobody answers for an absent device
}

void pci_space::write(uint32_t address, uint32_t v)
{
    const int s = slot(address);
    // Writes to the signature are dropped silently; register 0x90 of device 7 is slot 100 and
    // stays writable.
    if (s >= 0 && s != reg_signature / 4)
        m_regs[s] = v;
}

uint8_t pci_space::in8(uint16_t port) const
{
    return enabled() ? static_cast<uint8_t>(read(m_address) >> 8 * (port & 3)) : 0xFF;
}

void pci_space::out8(uint16_t port, uint8_t v)
{
    if (!enabled())
        return;
    const unsigned shift = 8 * (port & 3);
    // Registers change as whole dwords, so the other three bytes are read back and kept; port
    // 0xCFE replaces bits 23-16.
    write(m_address, (read(m_address) & ~(0xFFu << shift)) | uint32_t{v} << shift);
}

uint32_t pci_space::in32(uint16_t port) const
{
    if (port == port_address)
        return m_address;
    return enabled() ? read(m_address) : 0xFFFFFFFFu;
}

void pci_space::out32(uint16_t port, uint32_t v)
{
    if (port == port_address)
        m_address = v;
    else if (enabled())
        write(m_address, v);
}

} // namespace sim
