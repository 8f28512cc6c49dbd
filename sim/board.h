// The simulated board: PCI configuration space, port 0x72, the processor's
// SPI controller (the common layout of models LA-LG or the LH layout) and the
// SPI NOR flash part behind it, seen through the five port operations.
//
// It models the hardware, not the tool: it answers register accesses as the
// silicon does, acts on flash commands at chip-select release as a real part
// does, and refuses what a real part refuses (a program without the write
// enable latch changes nothing, programming only clears bits, bytes sent with
// access disabled never reach the part). Driver mistakes are counted and
// reported as protocol violations so that tests can assert there were none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/board_config.h"
#include "sim/spi_controller_common.h"
#include "sim/spi_controller_lh.h"

namespace sim {

// Thrown by the default power-cut handler. Deliberately not a std::exception,
// so that the tool's own error handling cannot swallow a power loss.
struct power_lost {};

// The board clock: what a run has cost on a real board so far. Erase and
// program time is only the part's busy time that port accesses did not
// cover (polling overlaps the part's work).
struct board_time {
    uint64_t port_accesses = 0;
    uint32_t erases = 0;   // sector, block and chip erases
    uint32_t programs = 0; // page programs
    uint64_t port_ns = 0;
    uint64_t erase_ns = 0;
    uint64_t program_ns = 0;
    uint64_t total_ns() const { return port_ns + erase_ns + program_ns; }
};

// "board time: 12.345678 s = ports 3.000000 s (3000000 accesses) + erase
// 8.500000 s (170) + program 0.845678 s (1208)", without a line end.
std::string format_board_time(const board_time& t);

class board {
public:
    // `flash` is the part's contents and must have exactly cfg.size bytes;
    // a description that does not hold together throws board_error.
    board(board_config cfg, std::vector<uint8_t> flash);
    ~board();
    board(board&&) noexcept;
    board& operator=(board&&) noexcept;
    board(const board&) = delete;
    board& operator=(const board&) = delete;

    // The five port operations. Byte accesses in the controller's window of
    // a live, untraced board go straight to the controller (see port_path).
    uint8_t inb(uint16_t port)
    {
        ++m_fast.accesses;
        const unsigned off = static_cast<uint16_t>(port - m_fast.base);
        if (off < m_fast.window) [[likely]]
            return m_fast.common ? m_fast.common->read(off) : m_fast.lh->read(off);
        return inb_decode(port);
    }
    uint32_t inl(uint16_t port);
    void outb(uint16_t port, uint8_t v)
    {
        ++m_fast.accesses;
        const unsigned off = static_cast<uint16_t>(port - m_fast.base);
        if (off < m_fast.window) [[likely]] {
            if (m_fast.common)
                m_fast.common->write(off, v);
            else
                m_fast.lh->write(off, v);
            return;
        }
        outb_decode(port, v);
    }
    void outw(uint16_t port, uint16_t v);
    void outl(uint16_t port, uint32_t v);

    const std::vector<uint8_t>& flash() const;
    // Current value of a configuration register; `address` as for read_pci
    // (bus, device, function, register, no enable bit). Absent devices read
    // all ones.
    uint32_t pci(uint32_t address) const;
    const board_config& config() const;

    unsigned protocol_violations() const;
    // "protocol: ..." lines, in order (the first ones, if there are very many).
    const std::vector<std::string>& protocol_messages() const;
    void on_protocol(std::function<void(const std::string&)> f);
    // Called after every erase or program the part carries out (also one cut
    // short by a power cut), with the range of flash it changed.
    void on_flash_change(std::function<void(uint32_t addr, uint32_t len)> f);
    // Called when a power cut fault strikes; the default throws power_lost.
    // From then on the board is dead: writes are ignored, reads give all ones.
    void on_power_cut(std::function<void()> f);
    // Called when the signal fault strikes, right after the erase or program
    // it follows is complete (and reported to on_flash_change), with the
    // signal number; the default raises the signal in this process.
    void on_signal(std::function<void(int sig)> f);

    // One line per chip-select frame: the bytes sent, "03 12 34 56 FF FF".
    void trace_spi(std::ostream* os);
    // One line per port access: "outl 0CF8 80000090".
    void trace_ports(std::ostream* os);

    uint32_t erase_count() const;
    uint32_t program_count() const;
    // The board clock up to now.
    board_time time() const;

private:
    // Where a byte access lands without going through the whole decode:
    // the controller's window while the board is alive, untraced and its
    // controller decode is on, and the controller of the board's layout.
    // An empty window sends every access the long way. Every port access
    // of the board, whichever way it goes, is counted here too.
    struct port_path {
        uint16_t base = 0;
        uint16_t window = 0;
        common_controller* common = nullptr;
        lh_controller* lh = nullptr;
        uint64_t accesses = 0;
    };

    struct state;
    uint8_t inb_decode(uint16_t port);
    void outb_decode(uint16_t port, uint8_t v);

    std::unique_ptr<state> m;
    // Kept here rather than in `state`: one load fewer on every access.
    port_path m_fast;
};

} // namespace sim
