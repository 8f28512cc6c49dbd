/*
 * Drives the processor's SPI controller through port I/O, for two register layouts. auto_create
 * reads the signature and the decode register from PCI configuration space and builds the matching
 * driver. The constructor saves the registers it changes, and the destructor writes them back. A
 * byte transfer writes a data register, then polls a status bit; a read fetches the byte after
 * that. The static m_created flag ties these lifetimes together: while it is 1, auto_create hands
 * out no second driver.
 */
#include "flash/spi_if.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/poll.h"
#include "platform/ports.h"

namespace {

// PCI configuration registers the drivers touch (configuration addresses).
constexpr uint32_t pci_signature = 0x90;    // 0/0/0 0x90: "QRLn"
constexpr uint32_t pci_spi_decode = 0x40;   // 0/0/0 0x40: SPI I/O base, bit 0 = decode on
constexpr uint32_t pci_spi_enable = 0x38C4; // 0/7/0 0xC4: bit 0 held while a driver exists

constexpr uint32_t signature_qrl = 0x004C5251; // "QRL" in bytes 0-2
// The low 24 bits equal signature_qrl, so an LH also passes the first test in auto_create; only
// the top byte, 0x38, tells it apart.
constexpr uint32_t signature_lh = 0x384C5251;  // "QRL8"

// Common controller registers (offsets from the I/O base).
namespace cd {
constexpr uint8_t tx = 0x00;
constexpr uint8_t rx = 0x01;
constexpr uint8_t ctrl = 0x02;
constexpr uint8_t status = 0x03;
constexpr uint8_t cs = 0x04;
constexpr uint8_t err = 0x05;
constexpr uint8_t ctrl_access = 0x20;
constexpr uint8_t status_tx_done = 0x10;
constexpr uint8_t status_rx_ready = 0x20;
constexpr uint8_t err_clear = 0x1F;
} // namespace cd

// LH controller registers.
namespace lh {
constexpr uint8_t tx = 0x00;
constexpr uint8_t rx = 0x04;
constexpr uint8_t status = 0x08;
constexpr uint8_t cs = 0x0A;
constexpr uint8_t err = 0x0B;
constexpr uint8_t ckdiv = 0x10;
constexpr uint8_t reset = 0x13;
constexpr uint8_t access = 0x1A;
constexpr uint8_t status_done = 0x10;
constexpr uint8_t err_clear = 0x1E;
constexpr uint8_t reset_start = 7;
} // namespace lh

// Both layouts take the same two values for chip select; only the register offset differs, 0x04
// here and 0x0A on the LH.
constexpr uint8_t cs_assert = 0;
constexpr uint8_t cs_release = 1;

} // namespace

int spi_if_caldrune::m_created = 0;

// The status is printed as two lower-case hex digits, so 0x0A reads "0a"; the text is 22
// characters long and fits the buffer.
outcome spi_error(uint8_t status)
{
    char text[32];
    std::snprintf(text, sizeof text, "SPI error, status = %02x", status);
    return outcome::failed(text);
}

// Any nonzero bit counts as a failure, so a bit left from an earlier operation does too unless
// clear_err() ran in between.
outcome check_spi_error(spi_if_base& spi)
{
    const uint8_t status = spi.check_err();
    return status != 0 ? spi_error(status) : outcome::done();
}

std::unique_ptr<spi_if_caldrune> spi_if_caldrune::auto_create(uint16_t default_iobase, std::string& why)
{
    // The signature is tested first, so on a foreign processor the function returns before it
    // touches the other registers.
    const uint32_t sig = static_cast<uint32_t>(read_pci(pci_signature));
    if ((sig & 0x00FFFFFF) != signature_qrl) {
        why = "auto_create_spi_if_caldrune failed";
        return nullptr;
    }
    if (m_created == 1) {
        why = "spi_if_caldrune:multiply instance.";
        return nullptr;
    }
    const uint32_t decode = static_cast<uint32_t>(read_pci(pci_spi_decode));
    // The LH's controller is used only where its firmware put it.
    const bool lh = sig == signature_lh;
    // With bit 0 set the firmware's base is used and default_iobase is ignored. With it clear, a
    // nonzero default_iobase is enough for the other models, while an LH is refused whatever
    // default was passed.
    if ((decode & 1) == 0 && (lh || default_iobase == 0)) {
        why = "SPI I/O address not enabled.";
        return nullptr;
    }
    if (lh)
        return std::make_unique<spi_if_caldrunelh>(decode);
    return std::make_unique<spi_if_caldrune>(decode, default_iobase);
}

spi_if_caldrune::spi_if_caldrune(uint32_t decode, uint16_t default_iobase)
{
    m_base_enabled = 0;
    if (decode & 1) {
        // Bits 4 to 15 are the base: a decode value of 0xFF01 gives 0xFF00.
        m_iobase = static_cast<uint16_t>(decode & 0xFFF0);
    } else {
        // The firmware left the controller undecoded: give it our base for
        // the run and put the register back as found at the end.
        write_pci(pci_spi_decode, static_cast<uint32_t>(default_iobase | 1));
        m_iobase = default_iobase;
        // Tells the destructor that the decode register was changed here. It stays 0 when the
        // firmware's base is used, and the register is then left alone.
        m_base_enabled = 1;
        m_saved_reg40 = static_cast<uint16_t>(decode & 0xFFFF);
    }
    // Saved before bit 0 is set, so that the destructor puts the bit back as it was found, whether
    // set or clear.
    m_saved_regc4 = static_cast<uint16_t>(read_pci(pci_spi_enable) & 0xFFFF);
    write_pci(pci_spi_enable, static_cast<uint32_t>(m_saved_regc4 | 1));
    m_created = 1;
}

// Puts the configuration registers back and lets auto_create build a driver again. Transfers must
// be finished by now, as the I/O base may no longer be decoded afterwards.
spi_if_caldrune::~spi_if_caldrune()
{
    if (m_base_enabled == 1)
        write_pci(pci_spi_decode, m_saved_reg40);
    write_pci(pci_spi_enable, m_saved_regc4);
    m_created = 0;
}

namespace {
// The controller's registers at one I/O base. A byte transfer takes the base
// once, into a register, instead of reloading it from the driver around
// every port call: three port accesses move each byte.
struct reg_window {
    uint16_t base;
    uint8_t in(uint8_t offset) const { return inportb(static_cast<uint16_t>(base + offset)); }
    void out(uint8_t offset, uint8_t v) const { outportb(static_cast<uint16_t>(base + offset), v); }
};
} // namespace

void spi_if_caldrune::reg_out(uint8_t offset, uint8_t v)
{
    reg_window{m_iobase}.out(offset, v);
}

uint8_t spi_if_caldrune::reg_in(uint8_t offset)
{
    return reg_window{m_iobase}.in(offset);
}

uint8_t spi_if_caldrune::get_ctrl_reg()
{
    return reg_in(cd::ctrl);
}

void spi_if_caldrune::set_ctrl_reg(uint8_t v)
{
    reg_out(cd::ctrl, v);
}

// A nonzero result means that some error bits are still set after the clear.
uint8_t spi_if_caldrune::clear_err()
{
    reg_out(cd::err, cd::err_clear);
    return reg_in(cd::err);
}

uint8_t spi_if_caldrune::check_err()
{
    return reg_in(cd::err);
}

// The divider is the low nibble of the control register, and the high nibble, which includes the
// access bit, is kept: old 0xA3 with div 5 becomes 0xA5. A div above 15 loses its upper bits.
void spi_if_caldrune::set_ckdiv(uint8_t div)
{
    const uint8_t old = get_ctrl_reg();
    set_ctrl_reg(static_cast<uint8_t>((old & 0xF0) | (div & 0x0F)));
}

// Changes the access bit alone, so the divider set by set_ckdiv() survives.
void spi_if_caldrune::enable_spi_access(int enable)
{
    const uint8_t old = get_ctrl_reg();
    set_ctrl_reg(enable ? static_cast<uint8_t>(old | cd::ctrl_access)
                        : static_cast<uint8_t>(old & ~cd::ctrl_access));
}

void spi_if_caldrune::disable_cs()
{
    reg_out(cd::cs, cs_release);
}

void spi_if_caldrune::enable_cs()
{
    reg_out(cd::cs, cs_assert);
}

void spi_if_caldrune::write_byte(uint8_t b)
{
    const reg_window r{m_iobase};
    r.out(cd::tx, b);
    // Waiting here lets the caller release chip select or send the next byte right after the call.
    poll_until([r] { return (r.in(cd::status) & cd::status_tx_done) != 0; }, &poll_limits_t::byte_transfer,
               "SPI controller timeout: byte not sent");
}

unsigned char spi_if_caldrune::read_byte()
{
    const reg_window r{m_iobase};
    // The write to the receive register starts the transfer; the same register is read for the
    // byte once the ready bit is set.
    r.out(cd::rx, 0);
    poll_until([r] { return (r.in(cd::status) & cd::status_rx_ready) != 0; }, &poll_limits_t::byte_transfer,
               "SPI controller timeout: byte not received");
    return r.in(cd::rx);
}

// The default base can be 0 because auto_create builds this driver only when the decode bit is
// set, so the base constructor takes the firmware's base.
spi_if_caldrunelh::spi_if_caldrunelh(uint32_t decode) : spi_if_caldrune(decode, 0)
{
    // Needs m_iobase, which the base constructor has set by now. The reset counts as complete when
    // the register reads back 0.
    reg_out(lh::reset, lh::reset_start);
    poll_until([this] { return reg_in(lh::reset) == 0; }, &poll_limits_t::byte_transfer,
               "SPI controller timeout: reset not complete");
}

uint8_t spi_if_caldrunelh::clear_err()
{
    reg_out(lh::err, lh::err_clear);
    return reg_in(lh::err);
}

uint8_t spi_if_caldrunelh::check_err()
{
    return reg_in(lh::err);
}

void spi_if_caldrunelh::set_ckdiv(uint8_t div)
{
    // The divider has a 16-bit register of its own here, so it is written whole, without the mask
    // and the read-back of the other layout.
    outportw(static_cast<uint16_t>(m_iobase + lh::ckdiv), div);
}

void spi_if_caldrunelh::enable_spi_access(int enable)
{
    // The sense is inverted against the other layout: 0 gives access and 1 takes it away.
    reg_out(lh::access, enable ? 0 : 1);
}

void spi_if_caldrunelh::disable_cs()
{
    reg_out(lh::cs, cs_release);
}

void spi_if_caldrunelh::enable_cs()
{
    reg_out(lh::cs, cs_assert);
}

void spi_if_caldrunelh::write_byte(uint8_t b)
{
    // The byte that arrives during the exchange is dropped.
    exchange_spi_byte(b);
}

unsigned char spi_if_caldrunelh::read_byte()
{
    // A byte comes in only while one goes out, so 0xFF is sent as filler.
    return exchange_spi_byte(0xFF);
}

unsigned char spi_if_caldrunelh::exchange_spi_byte(uint8_t b)
{
    const reg_window r{m_iobase};
    r.out(lh::tx, b);
    poll_until([r] { return (r.in(lh::status) & lh::status_done) != 0; }, &poll_limits_t::byte_transfer,
               "SPI controller timeout: byte exchange not complete");
    // Read only after the done bit is seen, since the received byte belongs to the exchange just
    // started.
    return r.in(lh::rx);
}
