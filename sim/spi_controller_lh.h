// The SPI controller of model LH: a 32-byte window. Every transfer is one
// exchange: the byte written to the transmit register goes out while the one
// that comes in is latched in the receive register. The controller has its
// own access register and a reset that takes a few status reads to finish.
#pragma once

#include "sim/spi_controller.h"

namespace sim {

class lh_controller final : public spi_controller {
public:
    lh_controller(flash_part& part, protocol_log& log, bool stuck) : spi_controller(part, log, stuck) {}

    unsigned window() const override { return 0x20; }

    uint8_t read(unsigned off) override
    {
        switch (off) {
        case rx:
            return m_rx;
        case status:
            return m_done;
        case cs:
            return m_cs;
        case err:
            return m_err;
        case ckdiv:
            return static_cast<uint8_t>(m_ckdiv);
        case ckdiv + 1:
            return static_cast<uint8_t>(m_ckdiv >> 8);
        case reset:
            if (m_reset_left == 0)
                return 0x00;
            if (--m_reset_left == 0)
                update_chip_select();
            return reset_start;
        case access:
            return m_access;
        default:
            return 0x00;
        }
    }

    void write(unsigned off, uint8_t v) override
    {
        switch (off) {
        case tx:
            // One exchange: the byte goes out while one comes in.
            run_byte(v, false, m_done, status_done, true);
            return;
        case cs:
            write_cs(v);
            return;
        case err:
            write_err(v, err_clear);
            return;
        case ckdiv:
            m_ckdiv = static_cast<uint16_t>((m_ckdiv & 0xFF00) | v);
            return;
        case ckdiv + 1:
            m_ckdiv = static_cast<uint16_t>((m_ckdiv & 0x00FF) | v << 8);
            return;
        case reset:
            if (v != reset_start)
                return;
            // Back to power-on: chip select high, access off, no error.
            m_cs = 1;
            m_access = 1;
            m_done = 0;
            m_err = 0;
            m_rx = 0xFF;
            m_ckdiv = 0;
            m_reset_left = reset_reads;
            update_chip_select();
            return;
        case access:
            m_access = v & 1;
            update_chip_select();
            return;
        default:
            return;
        }
    }

    bool write16(unsigned off, uint16_t v) override
    {
        if (off != ckdiv)
            return false;
        m_ckdiv = v;
        return true;
    }

private:
    static constexpr unsigned tx = 0x00, rx = 0x04, status = 0x08, cs = 0x0A, err = 0x0B, ckdiv = 0x10,
                              reset = 0x13, access = 0x1A;
    static constexpr uint8_t status_done = 0x10;
    static constexpr uint8_t err_clear = 0x1E;
    static constexpr uint8_t reset_start = 7;
    // Reads of the reset register that still show the reset running.
    static constexpr unsigned reset_reads = 3;

    bool has_access() const override { return m_access == 0; }
    bool in_reset() const override { return m_reset_left != 0; }

    uint8_t m_access = 1;      // 0 gives access; power-on: access off
    uint16_t m_ckdiv = 0;
    unsigned m_reset_left = 0;
    uint8_t m_done = 0; // status bit 4: 0 or the bit; power-on: clear
};

} // namespace sim
