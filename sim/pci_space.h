// PCI configuration space of the board, reached through configuration
// mechanism #1: a 32-bit address written to port 0xCF8 (bit 31 enables the
// cycle), the register then read or written at 0xCFC-0xCFF. Two devices
// answer on bus 0: the host bridge 0/0/0 (the processor's signature at 0x90,
// the SPI I/O decode at 0x40) and 0/7/0 (the SPI enable at 0xC4 and the MTBF
// timer at 0x40). Anything else reads all ones, as an absent device does.
#pragma once

#include <array>
#include <cstdint>

#include "sim/board_config.h"

namespace sim {

class pci_space {
public:
    static constexpr uint16_t port_address = 0xCF8;
    static constexpr uint16_t port_data = 0xCFC;
    static constexpr uint32_t config_enable = 0x80000000u;

    explicit pci_space(const board_config& cfg);

    // Byte access reaches the data window 0xCFC-0xCFF only; dword access
    // reaches the address register and the data window.
    static bool is_data_port(uint16_t port) { return (port & ~3u) == port_data; }
    uint8_t in8(uint16_t port) const;
    void out8(uint16_t port, uint8_t v);
    static bool is_dword_port(uint16_t port) { return port == port_address || port == port_data; }
    uint32_t in32(uint16_t port) const;
    void out32(uint16_t port, uint32_t v);

    // A register by configuration address (bus, device, function, register;
    // the enable bit is ignored).
    uint32_t read(uint32_t address) const;

    // Register 0x40 of 0/0/0: bit 0 turns the SPI controller's I/O decode
    // on, bits 15-4 are its I/O base.
    bool spi_decode() const { return (m_regs[reg_spi_decode / 4] & 1) != 0; }
    uint16_t spi_base() const { return static_cast<uint16_t>(m_regs[reg_spi_decode / 4] & 0xFFF0); }

private:
    static constexpr uint32_t reg_signature = 0x90;   // 0/0/0, read only
    static constexpr uint32_t reg_spi_decode = 0x40;  // 0/0/0
    static constexpr uint32_t reg_spi_enable = 0xC4;  // 0/7/0
    static constexpr uint32_t reg_mtbf = 0x40;        // 0/7/0

    // Each device has 64 dword registers: 0/0/0 in slots 0-63, 0/7/0 in
    // slots 64-127.
    static constexpr int dev7_slots = 64;
    // The slot of a configuration address, or -1 for an absent device.
    static int slot(uint32_t address);
    void write(uint32_t address, uint32_t v);
    bool enabled() const { return (m_address & config_enable) != 0; }

    uint32_t m_address = 0;
    std::array<uint32_t, 128> m_regs{};
};

} // namespace sim
