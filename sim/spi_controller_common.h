// The SPI controller of models LA-LG: eight byte registers. A byte goes out
// when written to the transmit register; a write of the receive register
// clocks FF out and latches the byte that comes in.
#pragma once

#include "sim/spi_controller.h"

namespace sim {

class common_controller final : public spi_controller {
public:
    common_controller(flash_part& part, protocol_log& log, bool stuck) : spi_controller(part, log, stuck) {}

    unsigned window() const override { return 0x08; }

    uint8_t read(unsigned off) override
    {
        // A byte read polls the status register, then reads the byte: those
        // two first, ahead of the others.
        if (off == status)
            return static_cast<uint8_t>(m_tx_done | m_rx_ready);
        if (off == rx) {
            m_rx_ready = 0;
            return m_rx;
        }
        switch (off) {
        case ctrl:
            return m_ctrl;
        case cs:
            return m_cs;
        case err:
            return m_err;
        default:
            return 0x00;
        }
    }

    void write(unsigned off, uint8_t v) override
    {
        if (off == rx) {
            // Any write starts a receive; the controller clocks out FF.
            run_byte(0xFF, true, m_rx_ready, status_rx_ready, true);
            return;
        }
        switch (off) {
        case tx:
            run_byte(v, false, m_tx_done, status_tx_done, false);
            return;
        case ctrl:
            m_ctrl = v;
            update_chip_select();
            return;
        case cs:
            write_cs(v);
            return;
        case err:
            write_err(v, err_clear);
            return;
        default:
            return;
        }
    }

private:
    static constexpr unsigned tx = 0x00, rx = 0x01, ctrl = 0x02, status = 0x03, cs = 0x04, err = 0x05;
    static constexpr uint8_t ctrl_access = 0x20;
    static constexpr uint8_t status_tx_done = 0x10;
    static constexpr uint8_t status_rx_ready = 0x20;
    static constexpr uint8_t err_clear = 0x1F;

    bool has_access() const override { return (m_ctrl & ctrl_access) != 0; }

    uint8_t m_ctrl = 0; // bits 3-0 clock divider, bit 5 access; power-on: access off
    // Status bits 4 and 5, each 0 or its bit; power-on: clear.
    uint8_t m_tx_done = 0;
    uint8_t m_rx_ready = 0;
};

} // namespace sim
