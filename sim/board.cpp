#include "sim/board.h"

#include <array>
#include <cstdio>

#include "sim/flash_part.h"
#include "sim/text.h"

namespace sim {

namespace {
// PCI configuration mechanism #1.
constexpr uint16_t port_config_address = 0xCF8;
constexpr uint16_t port_config_data = 0xCFC;
constexpr uint32_t config_enable = 0x80000000u;

// Chip-set registers (configuration addresses without the enable bit).
constexpr uint32_t reg_signature = 0x90;   // 0/0/0 0x90, read only
constexpr uint32_t reg_spi_decode = 0x40;  // 0/0/0 0x40: bit 0 decode on, bits 15-4 I/O base
constexpr uint32_t reg_spi_enable = 0x38C4; // 0/7/0 0xC4
constexpr uint32_t reg_mtbf = 0x3840;      // 0/7/0 0x40

constexpr uint16_t port_mtbf = 0x72;
constexpr uint8_t port_mtbf_busy = 0x01;

constexpr uint32_t signature_lh = 0x384C5251; // "QRL8"

// The common controller (models LA-LG).
namespace cd {
constexpr unsigned window = 0x08;
constexpr unsigned tx = 0x00, rx = 0x01, ctrl = 0x02, status = 0x03, cs = 0x04, err = 0x05;
constexpr uint8_t ctrl_access = 0x20;
constexpr uint8_t status_tx_done = 0x10;
constexpr uint8_t status_rx_ready = 0x20;
constexpr uint8_t err_clear = 0x1F;
} // namespace cd

// The LH controller.
namespace lh {
constexpr unsigned window = 0x20;
constexpr unsigned tx = 0x00, rx = 0x04, status = 0x08, cs = 0x0A, err = 0x0B, ckdiv = 0x10,
                   reset = 0x13, access = 0x1A;
constexpr uint8_t status_done = 0x10;
constexpr uint8_t err_clear = 0x1E;
constexpr uint8_t reset_start = 7;
// Status reads of reset_reg that still show the reset running.
constexpr unsigned reset_reads = 3;
} // namespace lh

// Violations beyond this many are counted but no longer reported one by one:
// a driver that keeps sending with access disabled would otherwise bury the
// terminal under millions of identical lines.
constexpr unsigned max_reported = 1000;
} // namespace

struct board::state final : flash_events {
    state(board_config c, std::vector<uint8_t> contents)
        : cfg(std::move(c)), flash(cfg, std::move(contents), *this)
    {
        lh = cfg.signature_value() == signature_lh;
        window = lh ? lh::window : cd::window;
        dev0[reg_signature / 4] = cfg.signature_value();
        dev0[reg_spi_decode / 4] = cfg.spi_base;
        dev7[(reg_spi_enable & 0xFF) / 4] = cfg.reg_38c4;
        dev7[(reg_mtbf & 0xFF) / 4] = cfg.reg_3840;
        update_decode();
    }

    board_config cfg;
    flash_part flash;

    // PCI configuration space: the two devices the board has.
    uint32_t config_address = 0;
    std::array<uint32_t, 64> dev0{};
    std::array<uint32_t, 64> dev7{};

    // Where the controller answers (cached from register 0x40).
    bool decode = false;
    uint16_t base = 0;
    unsigned window = 0;
    bool lh = false;

    // Controller registers. Power-on: chip select high, access off.
    uint8_t ctrl = 0;         // common: bits 3-0 clock divider, bit 5 access
    uint8_t status = 0;
    uint8_t rx = 0xFF;
    uint8_t err = 0;
    uint8_t cs_reg = 1;       // 0 asserts chip select
    uint8_t access_reg = 1;   // LH: 0 gives access
    uint16_t ckdiv = 0;       // LH
    unsigned reset_left = 0;  // LH
    bool flash_selected = false;

    // Port 0x72.
    bool mtbf_armed = false;
    uint32_t mtbf_left = 0;

    uint32_t operations = 0;
    bool dead = false;

    unsigned violations = 0;
    std::vector<std::string> messages;
    std::function<void(const std::string&)> protocol_cb;
    std::function<void(uint32_t, uint32_t)> change_cb;
    std::function<void()> power_cut_cb;
    std::ostream* port_trace = nullptr;

    // flash_events
    void violation(std::string text) override
    {
        ++violations;
        if (violations > max_reported + 1)
            return;
        std::string line = violations > max_reported
                               ? strprintf("protocol: more than %u violations; the rest are only counted",
                                           max_reported)
                               : "protocol: " + text;
        messages.push_back(line);
        if (protocol_cb)
            protocol_cb(line);
    }

    bool begin_operation() override
    {
        ++operations;
        if (cfg.faults.spi_error_after != 0 && operations == cfg.faults.spi_error_after)
            err = cfg.faults.spi_error;
        return cfg.faults.power_cut_after != 0 && operations == cfg.faults.power_cut_after;
    }

    void flash_changed(uint32_t addr, uint32_t len) override
    {
        if (change_cb)
            change_cb(addr, len);
    }

    void power_cut() override
    {
        dead = true;
        if (power_cut_cb)
            power_cut_cb();
        else
            throw power_lost{};
    }

    // --- PCI -------------------------------------------------------------
    uint32_t* config_register(uint32_t address)
    {
        const uint32_t bus = address >> 16 & 0xFF, dev = address >> 11 & 0x1F, fn = address >> 8 & 7;
        const uint32_t index = (address & 0xFC) / 4;
        if (bus != 0 || fn != 0)
            return nullptr;
        if (dev == 0)
            return &dev0[index];
        if (dev == 7)
            return &dev7[index];
        return nullptr;
    }

    uint32_t config_read(uint32_t address)
    {
        const uint32_t* r = config_register(address);
        return r ? *r : 0xFFFFFFFFu; // nobody answers for an absent device
    }

    void config_write(uint32_t address, uint32_t v)
    {
        uint32_t* r = config_register(address);
        if (!r || (address & 0xFFFFFC) == reg_signature)
            return;
        *r = v;
        if ((address & 0xFFFFFC) == reg_spi_decode)
            update_decode();
    }

    void update_decode()
    {
        const uint32_t r = dev0[reg_spi_decode / 4];
        decode = (r & 1) != 0;
        base = static_cast<uint16_t>(r & 0xFFF0);
    }

    bool config_enabled() const { return (config_address & config_enable) != 0; }

    // --- chip select ------------------------------------------------------
    // The part sees chip select only while the controller owns the flash.
    void update_chip_select()
    {
        const bool sel = cs_reg == 0 && has_access() && reset_left == 0;
        if (sel == flash_selected)
            return;
        flash_selected = sel;
        if (sel)
            flash.select();
        else
            flash.deselect();
    }

    bool has_access() const { return lh ? access_reg == 0 : (ctrl & cd::ctrl_access) != 0; }

    // One byte clocked on the bus: what the part answers, or FF with no
    // part listening.
    uint8_t clock(uint8_t mosi, bool receiving)
    {
        if (flash_selected)
            return flash.transfer(mosi);
        const char* what = receiving ? "byte received" : "byte sent";
        if (lh && reset_left != 0)
            violation(strprintf("%s (%02X) while the controller is in reset", what, mosi));
        else if (!has_access())
            violation(strprintf("%s (%02X) while SPI access is disabled", what, mosi));
        else
            violation(strprintf("%s (%02X) without chip select asserted", what, mosi));
        return 0xFF;
    }

    // --- byte ports --------------------------------------------------------
    uint8_t in8(uint16_t port)
    {
        const unsigned off = static_cast<uint16_t>(port - base);
        if (decode && off < window)
            return lh ? lh_in(off) : cd_in(off);
        if (port == port_mtbf)
            return mtbf_read();
        if ((port & ~3u) == port_config_data)
            return config_enabled() ? static_cast<uint8_t>(config_read(config_address) >> 8 * (port & 3)) : 0xFF;
        return 0xFF;
    }

    void out8(uint16_t port, uint8_t v)
    {
        const unsigned off = static_cast<uint16_t>(port - base);
        if (decode && off < window) {
            if (lh)
                lh_out(off, v);
            else
                cd_out(off, v);
            return;
        }
        if (port == port_mtbf) {
            // The first write starts the timer's settling; later writes
            // do not restart it.
            if (!mtbf_armed) {
                mtbf_armed = true;
                mtbf_left = cfg.port72_busy_reads;
            }
            return;
        }
        if ((port & ~3u) == port_config_data && config_enabled()) {
            const unsigned shift = 8 * (port & 3);
            const uint32_t old = config_read(config_address);
            config_write(config_address, (old & ~(0xFFu << shift)) | uint32_t{v} << shift);
        }
    }

    uint8_t mtbf_read()
    {
        if (mtbf_left == 0)
            return 0x00;
        --mtbf_left;
        return port_mtbf_busy;
    }

    // --- common controller --------------------------------------------------
    uint8_t cd_in(unsigned off)
    {
        switch (off) {
        case cd::rx:
            status &= static_cast<uint8_t>(~cd::status_rx_ready);
            return rx;
        case cd::ctrl:
            return ctrl;
        case cd::status:
            return status;
        case cd::cs:
            return cs_reg;
        case cd::err:
            return err;
        default:
            return 0x00;
        }
    }

    void cd_out(unsigned off, uint8_t v)
    {
        switch (off) {
        case cd::tx:
            status &= static_cast<uint8_t>(~cd::status_tx_done);
            if (cfg.faults.stuck_controller)
                return;
            clock(v, false);
            status |= cd::status_tx_done;
            return;
        case cd::rx:
            // Any write starts a receive; the controller clocks out FF.
            status &= static_cast<uint8_t>(~cd::status_rx_ready);
            if (cfg.faults.stuck_controller)
                return;
            rx = clock(0xFF, true);
            status |= cd::status_rx_ready;
            return;
        case cd::ctrl:
            ctrl = v;
            update_chip_select();
            return;
        case cd::cs:
            cs_reg = v & 1;
            update_chip_select();
            return;
        case cd::err:
            if (v == cd::err_clear)
                err = 0;
            return;
        default:
            return;
        }
    }

    // --- LH controller -------------------------------------------------------
    uint8_t lh_in(unsigned off)
    {
        switch (off) {
        case lh::rx:
            return rx;
        case lh::status:
            return status;
        case lh::cs:
            return cs_reg;
        case lh::err:
            return err;
        case lh::ckdiv:
            return static_cast<uint8_t>(ckdiv);
        case lh::ckdiv + 1:
            return static_cast<uint8_t>(ckdiv >> 8);
        case lh::reset:
            if (reset_left == 0)
                return 0x00;
            if (--reset_left == 0)
                update_chip_select();
            return lh::reset_start;
        case lh::access:
            return access_reg;
        default:
            return 0x00;
        }
    }

    void lh_out(unsigned off, uint8_t v)
    {
        switch (off) {
        case lh::tx:
            // One exchange: the byte goes out while one comes in.
            status &= static_cast<uint8_t>(~lh::status_done);
            if (cfg.faults.stuck_controller)
                return;
            rx = clock(v, false);
            status |= lh::status_done;
            return;
        case lh::cs:
            cs_reg = v & 1;
            update_chip_select();
            return;
        case lh::err:
            if (v == lh::err_clear)
                err = 0;
            return;
        case lh::ckdiv:
            ckdiv = static_cast<uint16_t>((ckdiv & 0xFF00) | v);
            return;
        case lh::ckdiv + 1:
            ckdiv = static_cast<uint16_t>((ckdiv & 0x00FF) | v << 8);
            return;
        case lh::reset:
            if (v != lh::reset_start)
                return;
            // Back to power-on: chip select high, access off, no error.
            cs_reg = 1;
            access_reg = 1;
            status = 0;
            err = 0;
            rx = 0xFF;
            ckdiv = 0;
            reset_left = lh::reset_reads;
            update_chip_select();
            return;
        case lh::access:
            access_reg = v & 1;
            update_chip_select();
            return;
        default:
            return;
        }
    }

    // --- wider accesses --------------------------------------------------------
    void out16(uint16_t port, uint16_t v)
    {
        if (lh && decode && port == static_cast<uint16_t>(base + lh::ckdiv)) {
            ckdiv = v;
            return;
        }
        out8(port, static_cast<uint8_t>(v));
        out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(v >> 8));
    }

    uint32_t in32(uint16_t port)
    {
        if (port == port_config_address)
            return config_address;
        if (port == port_config_data)
            return config_enabled() ? config_read(config_address) : 0xFFFFFFFFu;
        uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i)
            v |= uint32_t{in8(static_cast<uint16_t>(port + i))} << 8 * i;
        return v;
    }

    void out32(uint16_t port, uint32_t v)
    {
        if (port == port_config_address) {
            config_address = v;
            return;
        }
        if (port == port_config_data) {
            if (config_enabled())
                config_write(config_address, v);
            return;
        }
        for (unsigned i = 0; i < 4; ++i)
            out8(static_cast<uint16_t>(port + i), static_cast<uint8_t>(v >> 8 * i));
    }

    void trace_port(const char* op, uint16_t port, uint32_t v, int digits)
    {
        char line[40];
        const int n = std::snprintf(line, sizeof line, "%s %04X %0*X\n", op, port, digits, v);
        port_trace->write(line, n);
    }
};

board::board(board_config cfg, std::vector<uint8_t> flash)
{
    validate(cfg);
    if (flash.size() != cfg.size)
        throw board_error(strprintf("the flash contents are %zu bytes; the part has %u", flash.size(), cfg.size));
    m = std::make_unique<state>(std::move(cfg), std::move(flash));
}

board::~board() = default;
board::board(board&&) noexcept = default;
board& board::operator=(board&&) noexcept = default;

uint8_t board::inb(uint16_t port)
{
    state& s = *m;
    const uint8_t v = s.dead ? 0xFF : s.in8(port);
    if (s.port_trace)
        s.trace_port("inb", port, v, 2);
    return v;
}

uint32_t board::inl(uint16_t port)
{
    state& s = *m;
    const uint32_t v = s.dead ? 0xFFFFFFFFu : s.in32(port);
    if (s.port_trace)
        s.trace_port("inl", port, v, 8);
    return v;
}

void board::outb(uint16_t port, uint8_t v)
{
    state& s = *m;
    if (s.port_trace)
        s.trace_port("outb", port, v, 2);
    if (!s.dead)
        s.out8(port, v);
}

void board::outw(uint16_t port, uint16_t v)
{
    state& s = *m;
    if (s.port_trace)
        s.trace_port("outw", port, v, 4);
    if (!s.dead)
        s.out16(port, v);
}

void board::outl(uint16_t port, uint32_t v)
{
    state& s = *m;
    if (s.port_trace)
        s.trace_port("outl", port, v, 8);
    if (!s.dead)
        s.out32(port, v);
}

const std::vector<uint8_t>& board::flash() const
{
    return m->flash.contents();
}

uint32_t board::pci(uint32_t address) const
{
    return m->config_read(address & ~config_enable);
}

const board_config& board::config() const
{
    return m->cfg;
}

unsigned board::protocol_violations() const
{
    return m->violations;
}

const std::vector<std::string>& board::protocol_messages() const
{
    return m->messages;
}

void board::on_protocol(std::function<void(const std::string&)> f)
{
    m->protocol_cb = std::move(f);
}

void board::on_flash_change(std::function<void(uint32_t addr, uint32_t len)> f)
{
    m->change_cb = std::move(f);
}

void board::on_power_cut(std::function<void()> f)
{
    m->power_cut_cb = std::move(f);
}

void board::trace_spi(std::ostream* os)
{
    m->flash.trace(os);
}

void board::trace_ports(std::ostream* os)
{
    m->port_trace = os;
}

uint32_t board::erase_count() const
{
    return m->flash.erase_count();
}

uint32_t board::program_count() const
{
    return m->flash.program_count();
}

} // namespace sim
