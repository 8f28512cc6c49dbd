#include "sim/board.h"

#include <csignal>
#include <cstdio>
#include <utility>

#include "sim/fault_schedule.h"
#include "sim/flash_part.h"
#include "sim/pci_space.h"
#include "sim/port72.h"
#include "sim/protocol_log.h"
#include "sim/spi_controller.h"
#include "sim/text.h"

namespace sim {

namespace {
constexpr uint32_t signature_lh = 0x384C5251; // "QRL8"
} // namespace

// The board: its devices, the I/O decode that routes a port access to one of
// them, and what the board reports to its owner.
struct board::state final : flash_events {
    state(board_config c, std::vector<uint8_t> contents)
        : cfg(std::move(c)),
          faults(cfg.faults),
          flash(cfg, std::move(contents), *this),
          pci(cfg),
          mtbf(cfg.port72_busy_reads),
          busy(board_busy_times(cfg))
    {
        const bool stuck = cfg.faults.stuck_controller;
        if (cfg.signature_value() == signature_lh) {
            auto c = std::make_unique<lh_controller>(flash, log, stuck);
            lh = c.get();
            controller = std::move(c);
        } else {
            auto c = std::make_unique<common_controller>(flash, log, stuck);
            common = c.get();
            controller = std::move(c);
        }
        window = controller->window();
        update_decode();
    }

    board_config cfg;
    protocol_log log;
    fault_schedule faults;
    flash_part flash;
    pci_space pci;
    port72 mtbf;
    std::unique_ptr<spi_controller> controller;
    // The controller again, as its own layout: exactly one is set.
    common_controller* common = nullptr;
    lh_controller* lh = nullptr;

    // Where the controller answers, from PCI register 0x40.
    bool decode = false;
    uint16_t base = 0;
    unsigned window = 0;

    // After a power cut the board is dead: writes go nowhere, reads float.
    bool dead = false;
    // Alive and not tracing ports: an access goes straight to the decode.
    bool plain = true;
    // The owning board's short way to the controller; kept in step with
    // the decode, the trace and a power cut.
    board::port_path* fast = nullptr;

    std::function<void(uint32_t, uint32_t)> change_cb;
    std::function<void()> power_cut_cb;
    std::function<void(int)> signal_cb;
    std::ostream* port_trace = nullptr;

    // The board clock: port accesses are counted on the short way; busy time
    // the accesses did not cover is added when the part comes out of it.
    busy_times busy;
    uint64_t erase_ns = 0;
    uint64_t program_ns = 0;
    uint64_t busy_until = 0; // clock time at which the part's operation ends
    bool busy_erasing = false;
    bool busy_pending = false;

    uint64_t accesses() const { return fast ? fast->accesses : 0; }
    uint64_t now() const { return accesses() * cfg.timing.port_access_ns + erase_ns + program_ns; }

    // flash_events
    void violation(std::string text) override { log.report(text); }

    bool begin_operation() override
    {
        const fault_schedule::strike s = faults.begin_operation();
        if (s.spi_error)
            controller->raise_error(cfg.faults.spi_error);
        return s.power_cut;
    }

    void flash_changed(uint32_t addr, uint32_t len) override
    {
        if (change_cb)
            change_cb(addr, len);
    }

    void power_cut() override
    {
        dead = true;
        plain = false;
        update_fast_path();
        if (power_cut_cb)
            power_cut_cb();
        else
            throw power_lost{};
    }

    void end_operation() override
    {
        const int sig = faults.end_operation();
        if (sig == 0)
            return;
        if (signal_cb)
            signal_cb(sig);
        else
            std::raise(sig);
    }

    void busy_started(busy_kind kind) override
    {
        uint64_t t = busy.page_program_ns;
        switch (kind) {
        case busy_kind::page_program: break;
        case busy_kind::sector_erase: t = busy.sector_erase_ns; break;
        case busy_kind::block_erase: t = busy.block_erase_ns; break;
        case busy_kind::chip_erase: t = busy.chip_erase_ns; break;
        }
        busy_until = now() + t;
        busy_erasing = kind != busy_kind::page_program;
        busy_pending = true;
    }

    void busy_ended() override
    {
        if (!busy_pending)
            return;
        busy_pending = false;
        // Polling overlaps the part's work: the clock moves on to the end of
        // the busy time only if the accesses have not already passed it.
        const uint64_t t = now();
        if (busy_until > t)
            (busy_erasing ? erase_ns : program_ns) += busy_until - t;
    }

    void update_decode()
    {
        decode = pci.spi_decode();
        base = pci.spi_base();
        update_fast_path();
    }

    void update_fast_path()
    {
        if (!fast)
            return;
        const bool open = plain && decode;
        fast->base = base;
        fast->window = static_cast<uint16_t>(open ? window : 0);
        fast->common = common;
        fast->lh = lh;
    }

    // --- I/O decode --------------------------------------------------------
    // The controller's window first (a base that overlaps another device
    // hides it, as the chip set's decode order does), then port 0x72, then
    // PCI configuration. Nothing else answers: reads float to all ones.
    uint8_t in8(uint16_t port)
    {
        const unsigned off = static_cast<uint16_t>(port - base);
        if (decode && off < window)
            return controller->read(off);
        if (port == port72::port)
            return mtbf.read();
        if (pci_space::is_data_port(port))
            return pci.in8(port);
        return 0xFF;
    }

    void out8(uint16_t port, uint8_t v)
    {
        const unsigned off = static_cast<uint16_t>(port - base);
        if (decode && off < window) {
            controller->write(off, v);
        } else if (port == port72::port) {
            mtbf.write();
        } else if (pci_space::is_data_port(port)) {
            pci.out8(port, v);
            update_decode();
        }
    }

    void out16(uint16_t port, uint16_t v)
    {
        const unsigned off = static_cast<uint16_t>(port - base);
        if (decode && off < window && controller->write16(off, v))
            return;
        out8(port, static_cast<uint8_t>(v));
        out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(v >> 8));
    }

    uint32_t in32(uint16_t port)
    {
        if (pci_space::is_dword_port(port))
            return pci.in32(port);
        uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i)
            v |= uint32_t{in8(static_cast<uint16_t>(port + i))} << 8 * i;
        return v;
    }

    void out32(uint16_t port, uint32_t v)
    {
        if (pci_space::is_dword_port(port)) {
            pci.out32(port, v);
            update_decode();
            return;
        }
        for (unsigned i = 0; i < 4; ++i)
            out8(static_cast<uint16_t>(port + i), static_cast<uint8_t>(v >> 8 * i));
    }

    // --- the port operations of a dead or traced board ---------------------
    void trace_port(const char* op, uint16_t port, uint32_t v, int digits)
    {
        char line[40];
        const int n = std::snprintf(line, sizeof line, "%s %04X %0*X\n", op, port, digits, v);
        port_trace->write(line, n);
    }

    // A read of `digits` hex digits: all ones from a dead board.
    template <class Read>
    [[gnu::noinline]] uint32_t slow_in(const char* op, uint16_t port, int digits, Read read)
    {
        const uint32_t v = dead ? 0xFFFFFFFFu >> (32 - 4 * digits) : read();
        if (port_trace)
            trace_port(op, port, v, digits);
        return v;
    }

    template <class Write>
    [[gnu::noinline]] void slow_out(const char* op, uint16_t port, uint32_t v, int digits, Write write)
    {
        if (port_trace)
            trace_port(op, port, v, digits);
        if (!dead)
            write();
    }
};

board::board(board_config cfg, std::vector<uint8_t> flash)
{
    validate(cfg);
    if (flash.size() != cfg.size)
        throw board_error(strprintf("the flash contents are %zu bytes; the part has %u", flash.size(), cfg.size));
    m = std::make_unique<state>(std::move(cfg), std::move(flash));
    m->fast = &m_fast;
    m->update_fast_path();
}

board::~board() = default;

board::board(board&& o) noexcept : m(std::move(o.m)), m_fast(std::exchange(o.m_fast, {}))
{
    if (m)
        m->fast = &m_fast;
}

board& board::operator=(board&& o) noexcept
{
    m = std::move(o.m);
    m_fast = std::exchange(o.m_fast, {});
    if (m)
        m->fast = &m_fast;
    return *this;
}

// A live board with no port trace goes straight to the decode; the rest
// takes the slow paths above. (The slow paths' lambdas capture the port and
// value by copy: an address taken here would cost the plain path a stack
// frame.)
uint8_t board::inb_decode(uint16_t port)
{
    state& s = *m;
    if (s.plain)
        return s.in8(port);
    return static_cast<uint8_t>(s.slow_in("inb", port, 2, [&s, port] { return s.in8(port); }));
}

uint32_t board::inl(uint16_t port)
{
    ++m_fast.accesses;
    state& s = *m;
    if (s.plain)
        return s.in32(port);
    return s.slow_in("inl", port, 8, [&s, port] { return s.in32(port); });
}

void board::outb_decode(uint16_t port, uint8_t v)
{
    state& s = *m;
    if (s.plain)
        s.out8(port, v);
    else
        s.slow_out("outb", port, v, 2, [&s, port, v] { s.out8(port, v); });
}

void board::outw(uint16_t port, uint16_t v)
{
    ++m_fast.accesses;
    state& s = *m;
    if (s.plain)
        s.out16(port, v);
    else
        s.slow_out("outw", port, v, 4, [&s, port, v] { s.out16(port, v); });
}

void board::outl(uint16_t port, uint32_t v)
{
    ++m_fast.accesses;
    state& s = *m;
    if (s.plain)
        s.out32(port, v);
    else
        s.slow_out("outl", port, v, 8, [&s, port, v] { s.out32(port, v); });
}

const std::vector<uint8_t>& board::flash() const
{
    return m->flash.contents();
}

uint32_t board::pci(uint32_t address) const
{
    return m->pci.read(address & ~pci_space::config_enable);
}

const board_config& board::config() const
{
    return m->cfg;
}

unsigned board::protocol_violations() const
{
    return m->log.count();
}

const std::vector<std::string>& board::protocol_messages() const
{
    return m->log.messages();
}

void board::on_protocol(std::function<void(const std::string&)> f)
{
    m->log.on_report(std::move(f));
}

void board::on_flash_change(std::function<void(uint32_t addr, uint32_t len)> f)
{
    m->change_cb = std::move(f);
}

void board::on_power_cut(std::function<void()> f)
{
    m->power_cut_cb = std::move(f);
}

void board::on_signal(std::function<void(int sig)> f)
{
    m->signal_cb = std::move(f);
}

void board::trace_spi(std::ostream* os)
{
    m->flash.trace(os);
}

void board::trace_ports(std::ostream* os)
{
    m->port_trace = os;
    m->plain = !m->dead && !os;
    m->update_fast_path();
}

uint32_t board::erase_count() const
{
    return m->flash.erase_count();
}

uint32_t board::program_count() const
{
    return m->flash.program_count();
}

board_time board::time() const
{
    const state& s = *m;
    board_time t;
    t.port_accesses = s.accesses();
    t.erases = s.flash.erase_count();
    t.programs = s.flash.program_count();
    t.port_ns = t.port_accesses * s.cfg.timing.port_access_ns;
    t.erase_ns = s.erase_ns;
    t.program_ns = s.program_ns;
    return t;
}

std::string format_board_time(const board_time& t)
{
    // Each part to the nearest microsecond; the total is their sum.
    auto us = [](uint64_t ns) { return (ns + 500) / 1000; };
    auto sec = [](uint64_t micro) {
        return strprintf("%llu.%06llu", static_cast<unsigned long long>(micro / 1000000),
                         static_cast<unsigned long long>(micro % 1000000));
    };
    const uint64_t ports = us(t.port_ns), erase = us(t.erase_ns), program = us(t.program_ns);
    return "board time: " + sec(ports + erase + program) + " s = ports " + sec(ports) + " s (" +
           std::to_string(t.port_accesses) + " accesses) + erase " + sec(erase) + " s (" +
           std::to_string(t.erases) + ") + program " + sec(program) + " s (" +
           std::to_string(t.programs) + ")";
}

} // namespace sim
