// The record of protocol violations: things a real part refuses or a careful
// driver never does. Every device of the board reports into one log, so that
// a test can assert that a command caused none.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sim {

class protocol_log {
public:
    // Counts a violation and reports it as one "protocol: ..." line.
    void report(const std::string& text);

    unsigned count() const { return m_count; }
    const std::vector<std::string>& messages() const { return m_messages; }
    void on_report(std::function<void(const std::string&)> f) { m_callback = std::move(f); }

private:
    unsigned m_count = 0;
    std::vector<std::string> m_messages;
    std::function<void(const std::string&)> m_callback;
};

} // namespace sim
