// The processor's SPI controller, in its two register layouts: the common
// one of models LA-LG and the one of LH. Each answers in an I/O window whose
// base PCI register 0x40 sets; the board decodes the window and hands the
// controller the offset.
#pragma once

#include <cstdint>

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
    // A byte transfer as the status register shows it: the `done` bit
    // (`mask` in the status register) falls, the byte is clocked (never, on
    // a stuck controller), the byte that came in is latched in the receive
    // register when `latch`, and `done` rises. (Status bits are kept one to
    // a byte, holding 0 or the bit itself: a bit set or cleared is a plain
    // store, not a change of a byte that the next register access waits for.)
    // The byte goes to the part when it is selected; with no part
    // listening the byte answers FF (a violation).
    void run_byte(uint8_t mosi, bool receiving, uint8_t& done, uint8_t mask, bool latch)
    {
        done = 0;
        uint8_t miso;
        if (m_clocks_part) [[likely]]
            miso = m_part.transfer(mosi);
        else if (m_stuck)
            return;
        else
            miso = clock_unheard(mosi, receiving);
        if (latch)
            m_rx = miso;
        done = mask;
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
    uint8_t m_err = 0;
    uint8_t m_cs = 1; // 0 asserts chip select

private:
    uint8_t clock_unheard(uint8_t mosi, bool receiving);

    bool m_selected = false;
    // Selected and not stuck: a byte transfer reaches the part.
    bool m_clocks_part = false;
};

} // namespace sim
