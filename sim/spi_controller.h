// The processor's SPI controller, in its two register layouts: the common
// one of models LA-LG and the one of LH. Each answers in an I/O window whose
// base PCI register 0x40 sets; the board decodes the window and hands the
// controller the offset.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/flash_part.h"
#include "sim/protocol_log.h"

namespace sim {

class spi_controller {
public:
    virtual ~spi_controller() = default;

    // The width of the register window.
    virtual unsigned window() const = 0;
    virtual uint8_t read(unsigned off) = 0;
    virtual void write(unsigned off, uint8_t v) = 0;
    // A 16-bit write at `off`: false when no 16-bit register lies there,
    // and the write then reaches the two byte registers one after the other.
    virtual bool write16(unsigned off, uint16_t v);

    // The error register reads `code` until the driver clears it.
    void raise_error(uint8_t code) { m_err = code; }

protected:
    // `stuck`: the controller never reports a byte done (a fault).
    spi_controller(flash_part& part, protocol_log& log, bool stuck);

    // Whether the controller owns the flash (access given) and is not in a
    // reset; only then does the part see chip select.
    virtual bool has_access() const = 0;
    virtual bool in_reset() const { return false; }
    void update_chip_select();
    // One byte clocked on the bus: what the part answers, or FF with no
    // part listening (a violation).
    uint8_t clock(uint8_t mosi, bool receiving)
    {
        if (m_selected) [[likely]]
            return m_part.transfer(mosi);
        return clock_unheard(mosi, receiving);
    }

    // A byte transfer as the status register shows it: `done` falls, the
    // byte is clocked (never, on a stuck controller), the byte that came in
    // is latched in the receive register when `latch`, and `done` rises.
    void run_byte(uint8_t mosi, bool receiving, uint8_t done, bool latch)
    {
        m_status &= static_cast<uint8_t>(~done);
        if (m_stuck)
            return;
        const uint8_t miso = clock(mosi, receiving);
        if (latch)
            m_rx = miso;
        m_status |= done;
    }

    // The chip-select register: bit 0, low asserts.
    void write_cs(uint8_t v)
    {
        m_cs = v & 1;
        update_chip_select();
    }

    // The error register clears on its own clear value, nothing else.
    void write_err(uint8_t v, uint8_t clear_value)
    {
        if (v == clear_value)
            m_err = 0;
    }

    flash_part& m_part;
    protocol_log& m_log;
    const bool m_stuck;

    // Registers both layouts have. Power-on: chip select high, no error.
    uint8_t m_rx = 0xFF;
    uint8_t m_status = 0;
    uint8_t m_err = 0;
    uint8_t m_cs = 1; // 0 asserts chip select

private:
    uint8_t clock_unheard(uint8_t mosi, bool receiving);

    bool m_selected = false;
};

std::unique_ptr<spi_controller> make_common_controller(flash_part& part, protocol_log& log, bool stuck);
std::unique_ptr<spi_controller> make_lh_controller(flash_part& part, protocol_log& log, bool stuck);

} // namespace sim
