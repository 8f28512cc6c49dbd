// The faults that strike at a counted erase or page program of the run: the
// power cut, the controller error and the signal. The other faults are
// properties of one device: a stuck controller, a part whose WIP never
// clears, weak bytes.
#pragma once

#include <cstdint>

#include "sim/board_config.h"

namespace sim {

class fault_schedule {
public:
    explicit fault_schedule(const fault_config& f)
        : m_power_cut_after(f.power_cut_after),
          m_spi_error_after(f.spi_error_after),
          m_signal_after(f.signal_after),
          m_signal(signal_number(f.signal))
    {
    }

    // What strikes the erase or program that is about to change the array.
    struct strike {
        bool power_cut = false; // it is cut short and the board loses power
        bool spi_error = false; // from now on the controller reports an error
    };

    strike begin_operation()
    {
        ++m_operations;
        return {m_power_cut_after != 0 && m_operations == m_power_cut_after,
                m_spi_error_after != 0 && m_operations == m_spi_error_after};
    }

    // The signal the process gets now that the operation is complete, or 0.
    int end_operation() const
    {
        return m_signal_after != 0 && m_operations == m_signal_after ? m_signal : 0;
    }

private:
    uint32_t m_power_cut_after;
    uint32_t m_spi_error_after;
    uint32_t m_signal_after;
    int m_signal;
    uint32_t m_operations = 0;
};

} // namespace sim
