// Port 0x72: the MTBF timer's status port. After the first write of a run it
// reads non-zero (settling) for a configured number of reads, then 0x00 for
// good; later writes do not restart the count.
#pragma once

#include <cstdint>

namespace sim {

class port72 {
public:
    static constexpr uint16_t port = 0x72;

    explicit port72(uint32_t busy_reads) : m_busy_reads(busy_reads) {}

    uint8_t read()
    {
        if (m_left == 0)
            return 0x00;
        --m_left;
        return busy;
    }

    void write()
    {
        if (m_armed)
            return;
        m_armed = true;
        m_left = m_busy_reads;
    }

private:
    static constexpr uint8_t busy = 0x01;

    uint32_t m_busy_reads;
    bool m_armed = false;
    uint32_t m_left = 0;
};

} // namespace sim
