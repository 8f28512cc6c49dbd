/*
 * Turns register state into select and deselect calls on the flash part, and answers bytes that
 * reach no part. The derived controllers call update_chip_select() whenever chip select, access or
 * reset changes.
 */
#include "sim/spi_controller.h"

#include "sim/text.h"

namespace sim {

spi_controller::spi_controller(flash_part& part, protocol_log& log, bool stuck)
    : m_part(part), m_log(log), m_stuck(stuck)
{
}

bool spi_controller::write16(unsigned, uint16_t)
{
    return false;
}

void spi_controller::update_chip_select()
{
    const bool sel = m_cs == 0 && has_access() && !in_reset();
    // Only a change reaches the part: writing 0 to chip select twice selects it once.
    if (sel == m_selected)
        return;
    m_selected = sel;
    m_clocks_part = sel && !m_stuck;
    if (sel)
        m_part.select();
    else
        m_part.deselect();
}

uint8_t spi_controller::clock_unheard(uint8_t mosi, bool receiving)
{
    // Reset is tested first because an LH reset also turns access off, which would otherwise be
    // logged as the reason.
    const char* what = receiving ? "byte received" : "byte sent";
    if (in_reset())
        m_log.report(strprintf("%s (%02X) while the controller is in reset", what, mosi));
    else if (!has_access())
        m_log.report(strprintf("%s (%02X) while SPI access is disabled", what, mosi));
    else
        m_log.report(strprintf("%s (%02X) without chip select asserted", what, mosi));
    return 0xFF;
}

} // namespace sim
