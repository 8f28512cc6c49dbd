#include "sim/protocol_log.h"

#include "sim/text.h"

namespace sim {

namespace {
// Violations beyond this many are counted but no longer reported one by one:
// a driver that keeps sending with access disabled would otherwise bury the
// terminal under millions of identical lines.
constexpr unsigned max_reported = 1000;
} // namespace

void protocol_log::report(const std::string& text)
{
    ++m_count;
    if (m_count > max_reported + 1)
        return;
    const std::string line =
        m_count > max_reported
            ? strprintf("protocol: more than %u violations; the rest are only counted", max_reported)
            : "protocol: " + text;
    m_messages.push_back(line);
    if (m_callback)
        m_callback(line);
}

} // namespace sim
