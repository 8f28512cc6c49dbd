// The simulated board seen from the hardware side: register accesses in,
// what the silicon would answer and do out. These tests drive the ports
// directly, without the tool's drivers, so that the model is checked against
// the register tables and the SPI NOR command set rather than against the
// code that uses it.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/text.h"

namespace {

using bytes = std::vector<uint8_t>;

// Registers are addressed as offsets from this port. It must match the base a default
// configuration decodes; BaseFollowsRegister40 is the one test that moves it.
constexpr uint16_t base = 0xFC00;

// The default size is 8 MB, so tests that fill the array by hand pass 0x800000 bytes. The two
// sizes must agree, or the board's constructor throws.
sim::board_config config(const std::string& model = "LG", uint32_t size = 0x800000)
{
    sim::board_config cfg;
    cfg.model = model;
    cfg.size = size;
    return cfg;
}

// A minimal bus master that speaks to either controller register by register.
struct host {
    // Held by reference, so the board has to outlive its host. A second host on the same board
    // continues from the board's state.
    sim::board& b;
    // Selects one of two register layouts: LH exchanges a byte in each direction at once, while
    // the other models send and receive in separate steps.
    bool lh;

    // The model is recognised by the signature that an LH board also returns at PCI register 0x90.
    // Passing false for access leaves the flash unreachable until set_access(true).
    explicit host(sim::board& board, bool access = true)
        : b(board), lh(board.config().signature_value() == 0x384C5251)
    {
        // The reset has to come before access is set, because LH comes out of it with access off.
        // The poll stops after 100 reads so that a reset that never ends cannot hang the test.
        if (lh) {
            b.outb(base + 0x13, 7);
            for (int i = 0; i < 100 && b.inb(base + 0x13) != 0; ++i) {
            }
        }
        set_access(access);
    }

    // The two layouts have opposite polarity. LH takes 0 in register 0x1A to give access, while
    // the others take bit 0x20 set in ctrl_reg; 0x2C and 0x0C differ in that bit alone.
    void set_access(bool on)
    {
        if (lh)
            b.outb(base + 0x1A, on ? 0 : 1);
        else
            b.outb(base + 2, static_cast<uint8_t>(on ? 0x2C : 0x0C));
    }
    // Chip select is active low on both layouts: writing 0 asserts it and 1 releases it.
    void cs(bool asserted) { b.outb(lh ? base + 0x0A : base + 4, asserted ? 0 : 1); }

    // On LH a send is an exchange whose answer is dropped. On the others, bit 0x10 of register 3
    // must report the byte sent before the next one goes out.
    void send(uint8_t v)
    {
        if (lh) {
            exchange(v);
            return;
        }
        b.outb(base + 0, v);
        EXPECT_NE(b.inb(base + 3) & 0x10, 0) << "byte not reported sent";
    }
    uint8_t receive()
    {
        // LH receives only while it sends, so a filler FF goes out to clock the answer in.
        if (lh)
            return exchange(0xFF);
        // The write starts the transfer and its value carries no data. Bit 0x20 of register 3 then
        // marks the byte ready in the same register.
        b.outb(base + 1, 0);
        EXPECT_NE(b.inb(base + 3) & 0x20, 0) << "byte not reported received";
        return b.inb(base + 1);
    }
    // LH only: the write to offset 0 starts the transfer, bit 0x10 at offset 8 reports it
    // complete, and the byte that came back is read at offset 4.
    uint8_t exchange(uint8_t v)
    {
        b.outb(base + 0, v);
        EXPECT_NE(b.inb(base + 8) & 0x10, 0) << "exchange not reported complete";
        return b.inb(base + 4);
    }

    // One chip-select frame: send `out`, then receive `in` bytes.
    bytes frame(const bytes& out, size_t in = 0)
    {
        cs(true);
        for (uint8_t v : out)
            send(v);
        bytes got;
        for (size_t i = 0; i < in; ++i)
            got.push_back(receive());
        // Releasing chip select is what lets a program or erase run. The part cannot decide
        // earlier, since an erase frame with a byte too many must be refused.
        cs(false);
        return got;
    }

    // The address goes out most significant byte first, so 0x123456 with opcode 03 becomes 03 12
    // 34 56. Bits above 24 are dropped, which limits this form to parts of up to 16 MB.
    static bytes addr3(uint8_t op, uint32_t a) { return {op, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}; }
    // The form for parts above 16 MB: 0x1FFFFF0 goes out as 01 FF FF F0 after the opcode.
    static bytes addr4(uint8_t op, uint32_t a)
    {
        return {op, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    }

    // The latch clears after each program or erase, so this is needed before every one of them, in
    // a frame of its own.
    void wren() { frame({0x06}); }
    // Sends neither the write enable nor the status poll. Callers add wren() before and wait()
    // after, and the tests for refused programs leave wren() out on purpose.
    void program(uint32_t a, const bytes& data)
    {
        bytes out = addr3(0x02, a);
        out.insert(out.end(), data.begin(), data.end());
        frame(out);
    }
    // Status reads in one frame until WIP has read clear; returns the reads.
    bytes wait()
    {
        // Chip select stays asserted through the whole poll, which relies on the part repeating
        // its status byte for as long as the frame lasts.
        cs(true);
        send(0x05);
        bytes seen;
        // The limit keeps a part that stays busy from hanging the test; StuckWipNeverClears
        // expects exactly these 1000 reads.
        for (int i = 0; i < 1000; ++i) {
            // The read that shows WIP clear is kept too, so a part busy for two reads gives 03 03
            // 00.
            seen.push_back(receive());
            if (!(seen.back() & 1))
                break;
        }
        cs(false);
        return seen;
    }
    bytes read(uint32_t a, size_t n) { return frame(addr3(0x03, a), n); }
};

// Looks into the array directly, without port accesses, so it neither uses up busy reads nor adds
// violations. The range must lie inside the array; it does not wrap as a flash read does.
bytes slice(const sim::board& b, uint32_t a, size_t n)
{
    return bytes(b.flash().begin() + a, b.flash().begin() + a + n);
}

bool has_message(const sim::board& b, const std::string& text)
{
    // The rfind from position 0 tests for the prefix, so a message counts only if it starts with
    // "protocol: " and also contains the text.
    for (const auto& m : b.protocol_messages())
        if (m.rfind("protocol: ", 0) == 0 && m.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(SimFlash, PageProgramWithoutWriteEnableChangesNothing)
{
    for (const char* model : {"LG", "LH"}) {
        sim::board b(config(model), bytes(0x800000, 0xFF));
        host h(b);
        h.program(0x1000, {0x12, 0x34});
        EXPECT_EQ(slice(b, 0x1000, 2), (bytes{0xFF, 0xFF})) << model;
        // One violation for the whole frame, not one for each of its six bytes.
        EXPECT_EQ(b.protocol_violations(), 1u) << model;
        EXPECT_TRUE(has_message(b, "page program at 0x001000 without write enable")) << model;
        EXPECT_EQ(b.program_count(), 0u);
    }
}

TEST(SimFlash, EraseWithoutWriteEnableChangesNothing)
{
    // The array starts as zeros so that an erase carried out by mistake would show up as FF.
    sim::board b(config(), bytes(0x800000, 0x00));
    host h(b);
    h.frame(host::addr3(0x20, 0x3000));
    h.frame(host::addr3(0xD8, 0x10000));
    h.frame({0xC7});
    EXPECT_EQ(slice(b, 0x3000, 4), (bytes{0, 0, 0, 0}));
    EXPECT_EQ(b.flash()[0x10000], 0);
    EXPECT_EQ(b.protocol_violations(), 3u);
    EXPECT_EQ(b.erase_count(), 0u);
}

TEST(SimFlash, ProgrammingOnlyClearsBits)
{
    sim::board b(config(), bytes(0x800000, 0xF0));
    host h(b);
    h.wren();
    h.program(0x2000, {0x0F, 0xFF, 0x3C});
    h.wait();
    // Programming ANDs the data into the cells: F0 with 0F gives 00, F0 with FF stays F0, and F0
    // with 3C gives 30. The fourth byte was not programmed.
    EXPECT_EQ(slice(b, 0x2000, 4), (bytes{0x00, 0xF0, 0x30, 0xF0}));
    EXPECT_EQ(b.protocol_violations(), 0u);
}

TEST(SimFlash, WriteEnableLatchClearsAfterEachProgram)
{
    sim::board b(config(), bytes(0x800000, 0xFF));
    host h(b);
    h.wren();
    h.program(0x100, {0x11});
    EXPECT_EQ(h.wait().back(), 0x00) << "WEL and WIP both clear at the end of the cycle";
    // No wren() this time: the latch set for the first program is used up, so 0x101 stays FF and
    // one violation is counted.
    h.program(0x101, {0x22});
    EXPECT_EQ(slice(b, 0x100, 2), (bytes{0x11, 0xFF}));
    EXPECT_EQ(b.protocol_violations(), 1u);
}

TEST(SimFlash, WriteDisableClearsTheLatch)
{
    sim::board b(config(), bytes(0x800000, 0xFF));
    host h(b);
    h.wren();
    // Status 02 is the write enable latch set with WIP clear.
    EXPECT_EQ(h.frame({0x05}, 1), (bytes{0x02}));
    h.frame({0x04});
    EXPECT_EQ(h.frame({0x05}, 1), (bytes{0x00}));
    h.program(0x100, {0x11});
    EXPECT_EQ(b.flash()[0x100], 0xFF);
}

TEST(SimFlash, PageProgramWrapsInsideItsPage)
{
    sim::board b(config(), bytes(0x800000, 0xFF));
    host h(b);
    bytes data(32);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    h.wren();
    // The page ends at 0x10FF, so the first 16 bytes fit and the other 16 wrap round to 0x1000.
    h.program(0x10F0, data);
    h.wait();
    EXPECT_EQ(slice(b, 0x10F0, 16), bytes(data.begin(), data.begin() + 16));
    EXPECT_EQ(slice(b, 0x1000, 16), bytes(data.begin() + 16, data.end()));
    EXPECT_EQ(b.flash()[0x1100], 0xFF) << "the next page is not touched";
    // The wrapped program is carried out and still counts as a violation, since a driver that
    // crosses a page edge has most likely made a mistake.
    EXPECT_EQ(b.protocol_violations(), 1u);
    EXPECT_TRUE(has_message(b, "page program at 0x0010F0: 32 data bytes run past the end of its page"));
}

TEST(SimFlash, MoreThanAPageKeepsTheLastBytes)
{
    sim::board b(config(), bytes(0x800000, 0xFF));
    host h(b);
    // FF programs nothing, so only the bytes set to other values below can leave a mark.
    bytes data(300, 0xFF);
    data[0] = 0x00;   // overwritten by byte 256 (0xFF)
    data[299] = 0x5A; // lands at page offset 43
    h.wren();
    h.program(0x2000, data);
    h.wait();
    // Byte 0 has to be replaced in the page buffer before anything is programmed. Had both bytes
    // been ANDed into the cell, it would read 00.
    EXPECT_EQ(b.flash()[0x2000], 0xFF);
    EXPECT_EQ(b.flash()[0x2000 + 43], 0x5A);
}

TEST(SimFlash, SectorBlockAndChipErase)
{
    // A 256 KB part keeps the array small enough to compare whole after the chip erase.
    sim::board b(config("LG", 0x40000), bytes(0x40000, 0x00));
    host h(b);
    h.wren();
    // An address inside the sector selects all of it: 0x3123 erases 0x3000 to 0x3FFF. The checks
    // look at both edges and the byte beyond each.
    h.frame(host::addr3(0x20, 0x3123));
    h.wait();
    EXPECT_EQ(b.flash()[0x2FFF], 0x00);
    EXPECT_EQ(slice(b, 0x3000, 1), bytes{0xFF});
    EXPECT_EQ(b.flash()[0x3FFF], 0xFF);
    EXPECT_EQ(b.flash()[0x4000], 0x00);
    h.wren();
    // The same for a 64 KB block: 0x2ABCD erases 0x20000 to 0x2FFFF.
    h.frame(host::addr3(0xD8, 0x2ABCD));
    h.wait();
    EXPECT_EQ(b.flash()[0x1FFFF], 0x00);
    EXPECT_EQ(b.flash()[0x20000], 0xFF);
    EXPECT_EQ(b.flash()[0x2FFFF], 0xFF);
    EXPECT_EQ(b.flash()[0x30000], 0x00);
    // The table read at 0xFFFFF0 lies far above the 0x40000 byte array. The chip erase that
    // follows carries no address, so that leftover must have no effect on it.
    h.frame({0x5A, 0xFF, 0xFF, 0xF0, 0x00}, 1); // leaves the address latch beyond the array
    h.wren();
    h.frame({0xC7});
    h.wait();
    EXPECT_EQ(b.flash(), bytes(0x40000, 0xFF));
    EXPECT_EQ(b.erase_count(), 3u);
    EXPECT_EQ(b.protocol_violations(), 0u);
}

TEST(SimFlash, EraseFrameWithExtraBytesIsNotExecuted)
{
    sim::board b(config(), bytes(0x800000, 0x00));
    host h(b);
    h.wren();
    // A whole sector erase for 0x003000 plus one byte. Write enable was given, so the length is
    // the only ground for refusing it.
    h.frame({0x20, 0x00, 0x30, 0x00, 0x00});
    EXPECT_EQ(b.flash()[0x3000], 0x00);
    EXPECT_TRUE(has_message(b, "sector erase (20) frame of 5 bytes; not executed"));
}

TEST(SimFlash, WipShowsForTheConfiguredStatusReads)
{
    struct row {
        // How many status reads show the part busy, after a program and after an erase.
        uint32_t busy, erase_busy;
    };
    for (row r : {row{2, 20}, row{0, 0}, row{5, 1}}) {
        auto cfg = config();
        cfg.faults.busy_reads = r.busy;
        cfg.faults.erase_busy_reads = r.erase_busy;
        sim::board b(cfg, bytes(cfg.size, 0xFF));
        host h(b);
        h.wren();
        h.program(0, {0});
        // WEL stays set along with WIP during the cycle, hence 03, and both clear together. With
        // zero busy reads the first status is already 00.
        bytes expect(r.busy, 0x03);
        expect.push_back(0x00);
        EXPECT_EQ(h.wait(), expect) << r.busy;
        h.wren();
        h.frame(host::addr3(0x20, 0));
        expect.assign(r.erase_busy, 0x03);
        expect.push_back(0x00);
        EXPECT_EQ(h.wait(), expect) << r.erase_busy;
        EXPECT_EQ(b.protocol_violations(), 0u);
    }
}

TEST(SimFlash, CommandsWhileBusyAreRefused)
{
    auto cfg = config();
    sim::board b(cfg, bytes(cfg.size, 0x00));
    host h(b);
    h.wren();
    // There is no wait() here, so the next two frames reach the part while it is still erasing.
    h.frame(host::addr3(0x20, 0x5000));
    EXPECT_EQ(h.read(0x5000, 2), (bytes{0xFF, 0xFF})) << "a busy part answers nothing";
    h.frame({0x04}); // write disable: refused too, WEL stays until the cycle ends
    EXPECT_EQ(b.protocol_violations(), 2u);
    EXPECT_TRUE(has_message(b, "command 03 while the part is busy (WIP); ignored"));
    EXPECT_TRUE(has_message(b, "command 04 while the part is busy (WIP); ignored"));
    h.wait();
    EXPECT_EQ(h.read(0x5000, 2), (bytes{0xFF, 0xFF}));
    // This sector was not erased and must read 00. A read that was still refused would give FF, so
    // this also proves the part answers again.
    EXPECT_EQ(h.read(0x6000, 1), (bytes{0x00}));
}

TEST(SimFlash, StatusRepeatsWhileChipSelectStaysAsserted)
{
    sim::board b(config(), bytes(0x800000, 0xFF));
    host h(b);
    h.wren();
    EXPECT_EQ(h.frame({0x05}, 4), (bytes{0x02, 0x02, 0x02, 0x02}));
}

TEST(SimFlash, UnknownOpcodeIsReportedAndIgnored)
{
    sim::board b(config(), bytes(0x800000, 0xFF));
    host h(b);
    // The model has no command 0B, so nothing drives the answer and both bytes read FF. The seven
    // bytes of the frame make one violation.
    EXPECT_EQ(h.frame({0x0B, 0, 0, 0, 0}, 2), (bytes{0xFF, 0xFF}));
    EXPECT_EQ(b.protocol_violations(), 1u);
    EXPECT_TRUE(has_message(b, "unknown opcode 0B"));
}

TEST(SimFlash, JedecIdAndArrayRead)
{
    sim::board b(config(), bytes(0x800000, 0xFF));
    host h(b);
    EXPECT_EQ(h.frame({0x9F}, 3), (bytes{0xC2, 0x25, 0x37}));
    auto cfg = config();
    bytes contents(cfg.size);
    // Neighbouring bytes differ by 7, so a read that is off by one address shows up.
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<uint8_t>(i * 7);
    sim::board b2(cfg, contents);
    host h2(b2);
    EXPECT_EQ(h2.read(0x123456, 3), slice(b2, 0x123456, 3));
    // The two values differ, F9 at the last byte and 00 at the first, so the wrap cannot pass by
    // chance.
    EXPECT_EQ(h2.read(0x7FFFFF, 2), (bytes{contents[0x7FFFFF], contents[0]})) << "reads wrap at the top";
}

TEST(SimFlash, FourByteAddressesAboveSixteenMegabytes)
{
    const uint32_t size = 0x2000000;
    auto cfg = config("LG", size);
    cfg.jedec_id = {0xC2, 0x20, 0x19};
    bytes contents(size, 0xFF);
    // The two marked addresses differ only in bit 24. A part that dropped the top address byte
    // would answer B2 where A1 is expected.
    contents[0x1FFFFF0] = 0xA1;
    contents[0x0FFFFF0] = 0xB2;
    sim::board b(cfg, contents);
    host h(b);
    EXPECT_EQ(h.frame(host::addr4(0x03, 0x1FFFFF0), 1), bytes{0xA1});
    h.wren();
    // Spelled out because program() sends three address bytes: four for 0x1FFFFF1, then the data
    // byte 00.
    h.frame({0x02, 0x01, 0xFF, 0xFF, 0xF1, 0x00});
    h.wait();
    EXPECT_EQ(b.flash()[0x1FFFFF1], 0x00);
    h.wren();
    h.frame(host::addr4(0x20, 0x1FFF000));
    h.wait();
    EXPECT_EQ(b.flash()[0x1FFFFF0], 0xFF);
    // The byte 16 MB below the erased sector keeps its value, so the erase used all four address
    // bytes.
    EXPECT_EQ(b.flash()[0x0FFFFF0], 0xB2);
    EXPECT_EQ(b.protocol_violations(), 0u);

    // A 16 MB part takes three address bytes: the fourth is a data byte.
    auto cfg16 = config("LG", 0x1000000);
    bytes c16(cfg16.size, 0xFF);
    c16[0xFFFFF0] = 0xC3;
    sim::board b16(cfg16, c16);
    host h16(b16);
    EXPECT_EQ(h16.frame(host::addr3(0x03, 0xFFFFF0), 1), bytes{0xC3});
}

// A JESD216 reader written from the standard, for the tables the part answers.
struct sfdp_view {
    // Stays false, with the other fields 0, when the headers are not as expected. Check it before
    // using them.
    bool ok = false;
    uint32_t density = 0;
    uint32_t dword1 = 0;
    uint32_t dword8 = 0;
};

// Reads the two headers first and then the table they point to, all through the ports like a real
// driver.
sfdp_view read_sfdp(host& h)
{
    auto rd = [&](uint32_t a, size_t n) {
        bytes out = host::addr3(0x5A, a);
        out.push_back(0); // dummy byte
        return h.frame(out, n);
    };
    auto dw = [](const bytes& b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    sfdp_view v;
    // Eight bytes of SFDP header followed by the first parameter header, also eight bytes.
    const bytes head = rd(0, 16);
    // The signature is the letters SFDP read as a little-endian number; byte 5 is the major
    // revision.
    if (dw(head, 0) != 0x50444653 || head[5] != 1)
        return v;
    // First parameter header: the JEDEC basic table (ID FF00), major 1.
    if (head[8] != 0x00 || head[15] != 0xFF || head[10] != 1 || head[11] < 9)
        return v;
    // A 24-bit pointer, low byte first. The length in byte 11 counts DWORDs, hence the factor 4
    // below; at least 9 of them means the eighth, at byte 28, is present.
    const uint32_t ptr = uint32_t(head[12]) | uint32_t(head[13]) << 8 | uint32_t(head[14]) << 16;
    const bytes t = rd(ptr, head[11] * 4u);
    v.dword1 = dw(t, 0);
    v.density = dw(t, 4);
    v.dword8 = dw(t, 28);
    v.ok = true;
    return v;
}

uint64_t density_bytes(uint32_t d)
{
    // With bit 31 clear the field is the size in bits less one: 0x03FFFFFF is 0x4000000 bits, or 8
    // MB. With it set, the rest is a power of two: 0x80000020 is 2^32 bits, or 512 MB. That no
    // longer fits 32 bits, hence the 64-bit arithmetic.
    return d & 0x80000000u ? (uint64_t{1} << (d & 0x7FFFFFFF)) / 8 : (uint64_t{d} + 1) / 8;
}

TEST(SimSfdp, EveryKnownPartDescribesItsSize)
{
    for (const auto& p : sim::known_parts()) {
        // Size and ID come from the same table entry, so each part is tested as its own consistent
        // board.
        auto cfg = config("LG", p.size);
        cfg.jedec_id = p.id;
        sim::board b(cfg, bytes(p.size, 0xFF));
        host h(b);
        EXPECT_EQ(h.frame({0x9F}, 3), bytes(p.id.begin(), p.id.end())) << p.name;
        const sfdp_view v = read_sfdp(h);
        ASSERT_TRUE(v.ok) << p.name;
        EXPECT_EQ(density_bytes(v.density), p.size) << p.name;
        // Address bytes: 3 only up to 16 MB, 4 only above.
        EXPECT_EQ(v.dword1 >> 17 & 3, p.size > 0x1000000 ? 2u : 0u) << p.name;
        EXPECT_EQ(v.dword1 & 3, 1u) << "4 KB erase " << p.name;
        EXPECT_EQ(v.dword1 >> 8 & 0xFF, 0x20u) << p.name;
        // Each erase type is a pair of size exponent and opcode, low byte first: 0C 20 is 2^12
        // bytes with opcode 20, and 10 D8 is 2^16 bytes with D8.
        EXPECT_EQ(v.dword8, 0xD810200Cu) << "erase types 4 KB/20 and 64 KB/D8 " << p.name;
        EXPECT_EQ(b.protocol_violations(), 0u) << p.name;
    }
}

TEST(SimSfdp, DensityFormsOfJesd216)
{
    struct row {
        uint32_t size, density;
    };
    // The rows straddle the change of form: 0x10000000 bytes are 2^31 bits, the largest size the
    // first form holds, and 0x20000000 bytes are 2^32 bits, which need the exponent form.
    for (row r : {row{0x40000, 0x001FFFFF}, row{0x1000000, 0x07FFFFFF}, row{0x10000000, 0x7FFFFFFF},
                  row{0x20000000, 0x80000020}, row{0x80000000, 0x80000022}}) {
        const bytes t = sim::make_sfdp(r.size);
        const uint32_t d = uint32_t(t[0x34]) | uint32_t(t[0x35]) << 8 | uint32_t(t[0x36]) << 16 |
                           uint32_t(t[0x37]) << 24;
        EXPECT_EQ(d, r.density) << std::hex << r.size;
        EXPECT_EQ(density_bytes(d), r.size);
    }
}

TEST(SimSfdp, FileContentsAreAnsweredThenFF)
{
    auto cfg = config();
    cfg.sfdp_data = {'S', 'F', 'D', 'P', 0x00, 0x02};
    sim::board b(cfg, bytes(cfg.size, 0xFF));
    host h(b);
    // The read starts at address 2, so it returns the four bytes left of the six and then FF past
    // the end.
    EXPECT_EQ(h.frame({0x5A, 0, 0, 2, 0}, 6), (bytes{'D', 'P', 0x00, 0x02, 0xFF, 0xFF}));
}

TEST(SimSfdp, WithoutATableEveryByteIsFF)
{
    // A part without SFDP, and one whose SFDP file is empty, take the read
    // as real parts do: every byte FF, and the probe is no violation.
    struct row {
        const char* name;
        bool sfdp;
        const char* file;
    };
    // The second row names a file but leaves sfdp_data empty, which is how a configuration with an
    // empty file looks to the board.
    for (row r : {row{"no SFDP", false, ""}, row{"empty SFDP file", true, "sfdp.bin"}}) {
        auto cfg = config();
        cfg.sfdp = r.sfdp;
        cfg.sfdp_file = r.file;
        sim::board b(cfg, bytes(cfg.size, 0xFF));
        host h(b);
        EXPECT_EQ(h.frame({0x5A, 0, 0, 0, 0}, 16), bytes(16, 0xFF)) << r.name;
        EXPECT_EQ(h.frame({0x5A, 0, 0, 0x30, 0}, 4), bytes(4, 0xFF)) << r.name;
        EXPECT_EQ(h.frame({0x9F}, 3), (bytes{0xC2, 0x25, 0x37})) << "the next command is decoded: " << r.name;
        EXPECT_EQ(b.protocol_violations(), 0u) << r.name;
    }
}

TEST(SimController, AccessDisabledDoesNotReachTheFlash)
{
    for (const char* model : {"LC", "LH"}) {
        sim::board b(config(model), bytes(0x800000, 0xFF));
        host h(b, false);
        h.frame({0x06});
        h.program(0x1000, {0x00});
        EXPECT_EQ(b.flash()[0x1000], 0xFF) << model;
        // Counted per byte here: one for the write enable frame and five for the program frame of
        // opcode, three address bytes and data.
        EXPECT_EQ(b.protocol_violations(), 6u) << model;
        EXPECT_TRUE(has_message(b, "byte sent (06) while SPI access is disabled")) << model;
        // With access given, the same frames do reach the part.
        h.set_access(true);
        h.frame({0x06});
        h.program(0x1000, {0x00});
        EXPECT_EQ(b.flash()[0x1000], 0x00) << model;
        // The count is still 6, so nothing from the refused frames was left behind to disturb the
        // good ones.
        EXPECT_EQ(b.protocol_violations(), 6u) << model;
    }
}

TEST(SimController, ByteWithoutChipSelectIsAViolation)
{
    sim::board b(config(), bytes(0x800000, 0xFF));
    host h(b);
    // No cs(true) before this, so the byte is clocked out with no part selected.
    h.send(0x06);
    h.receive();
    EXPECT_EQ(b.protocol_violations(), 2u);
    EXPECT_TRUE(has_message(b, "byte sent (06) without chip select asserted"));
    EXPECT_TRUE(has_message(b, "byte received (FF) without chip select asserted"));
}

TEST(SimController, CommonRegisters)
{
    auto cfg = config("LD");
    // The error follows the first erase or program, so the ID read below must leave the error
    // register at 0.
    cfg.faults.spi_error_after = 1;
    cfg.faults.spi_error = 0x04;
    sim::board b(cfg, bytes(cfg.size, 0xFF));
    // ctrl_reg keeps every bit written: clock divider, access, the rest.
    b.outb(base + 2, 0xA5);
    EXPECT_EQ(b.inb(base + 2), 0xA5);
    b.outb(base + 2, 0x2C);
    EXPECT_EQ(b.inb(base + 5), 0x00);
    // Receiving starts with a write of rx_reg; the byte is then ready.
    b.outb(base + 4, 0);
    b.outb(base + 0, 0x9F);
    EXPECT_EQ(b.inb(base + 3) & 0x10, 0x10);
    b.outb(base + 1, 0);
    EXPECT_EQ(b.inb(base + 3) & 0x20, 0x20);
    EXPECT_EQ(b.inb(base + 1), 0xC2);
    b.outb(base + 4, 1);
    // An erase raises the configured controller error until 0x1F clears it.
    host h(b);
    h.wren();
    h.frame(host::addr3(0x20, 0));
    h.wait();
    EXPECT_EQ(b.inb(base + 5), 0x04);
    b.outb(base + 5, 0x1E);
    EXPECT_EQ(b.inb(base + 5), 0x04) << "0x1E is the LH clear value, not this controller's";
    b.outb(base + 5, 0x1F);
    EXPECT_EQ(b.inb(base + 5), 0x00);
}

TEST(SimController, LhRegisters)
{
    auto cfg = config("LH");
    cfg.faults.spi_error_after = 1;
    cfg.faults.spi_error = 0x08;
    sim::board b(cfg, bytes(cfg.size, 0xFF));
    EXPECT_EQ(b.inb(base + 0x13), 0x00) << "no reset running at power-on";
    b.outb(base + 0x13, 7);
    int busy = 0;
    // Each read that still shows the reset running counts as one; the limit ends the loop if it
    // never finishes.
    while (b.inb(base + 0x13) != 0 && busy < 100)
        ++busy;
    EXPECT_GT(busy, 0) << "the reset takes a while";
    EXPECT_LT(busy, 100);
    b.outw(base + 0x10, 0x000C);
    EXPECT_EQ(b.inb(base + 0x10), 0x0C);
    EXPECT_EQ(b.inb(base + 0x1A), 0x01) << "access off after reset";
    b.outb(base + 0x1A, 0);
    // One exchange sends and receives at once.
    b.outb(base + 0x0A, 0);
    b.outb(base + 0x00, 0x9F);
    EXPECT_EQ(b.inb(base + 0x08) & 0x10, 0x10);
    // While the opcode goes out the part has nothing to say yet, so the byte that comes back is
    // FF. The first ID byte arrives with the next exchange.
    EXPECT_EQ(b.inb(base + 0x04), 0xFF);
    b.outb(base + 0x00, 0xFF);
    EXPECT_EQ(b.inb(base + 0x04), 0xC2);
    b.outb(base + 0x0A, 1);
    // The constructor resets the controller again and gives access back, after which one program
    // is enough to raise the configured error.
    host h(b);
    h.wren();
    h.program(0, {0});
    h.wait();
    EXPECT_EQ(b.inb(base + 0x0B), 0x08);
    b.outb(base + 0x0B, 0x1F);
    EXPECT_EQ(b.inb(base + 0x0B), 0x08) << "0x1F is the common controller's clear value";
    b.outb(base + 0x0B, 0x1E);
    EXPECT_EQ(b.inb(base + 0x0B), 0x00);
    EXPECT_EQ(b.protocol_violations(), 0u);
}

TEST(SimController, StuckControllerNeverReportsAByteDone)
{
    for (const char* model : {"LG", "LH"}) {
        auto cfg = config(model);
        cfg.faults.stuck_controller = true;
        sim::board b(cfg, bytes(cfg.size, 0xFF));
        const bool lh = std::string(model) == "LH";
        // The registers are written by hand because host::send() expects every byte to be reported
        // done, which must not happen here.
        b.outb(lh ? base + 0x1A : base + 2, lh ? 0 : 0x20);
        b.outb(lh ? base + 0x0A : base + 4, 0);
        b.outb(base, 0x9F);
        // The mask covers both the sent and the received bit of the common layout; LH reports
        // completion in 0x10.
        EXPECT_EQ(b.inb(lh ? base + 8 : base + 3) & 0x30, 0) << model;
    }
}

TEST(SimController, BaseFollowsRegister40)
{
    auto cfg = config("LE");
    cfg.spi_base = 0; // decode off: nothing answers at any base
    sim::board b(cfg, bytes(cfg.size, 0xFF));
    b.outb(base + 2, 0x5A);
    EXPECT_EQ(b.inb(base + 2), 0xFF);
    // The base sits in PCI register 0x40, reached by writing the address to 0xCF8 and the value to
    // 0xCFC. The low bit is not part of the base: 0xE001 puts the controller at 0xE000.
    b.outl(0xCF8, 0x80000040);
    b.outl(0xCFC, 0x0000E001);
    b.outb(0xE002, 0x5A);
    EXPECT_EQ(b.inb(0xE002), 0x5A);
    EXPECT_EQ(b.inb(base + 2), 0xFF);
    b.outl(0xCF8, 0x80000040);
    b.outl(0xCFC, 0x0000FC81);
    // With the base now 0xFC80, ctrl_reg is at 0xFC82 and still holds the 5A written at the old
    // base.
    EXPECT_EQ(b.inb(0xFC82), 0x5A) << "the same controller, now at the new base";
    EXPECT_EQ(b.pci(0x40), 0x0000FC81u);
}

TEST(SimPci, ConfigurationSpace)
{
    auto cfg = config("LH");
    cfg.reg_38c4 = 0x12340000;
    sim::board b(cfg, bytes(cfg.size, 0xFF));
    auto rd = [&](uint32_t a) {
        b.outl(0xCF8, a);
        return b.inl(0xCFC);
    };
    EXPECT_EQ(rd(0x80000090), 0x384C5251u);
    // The address port still selects register 0x90 from the read before, so this write is aimed at
    // the signature.
    b.outl(0xCFC, 0);
    EXPECT_EQ(rd(0x80000090), 0x384C5251u) << "the signature is read only";
    EXPECT_EQ(rd(0x00000090), 0xFFFFFFFFu) << "no configuration cycle without the enable bit";
    EXPECT_EQ(rd(0x800038C4), 0x12340000u);
    // The device number starts at bit 11 and the bus number at bit 16, so 0x1800 is device 3 and
    // 0x10000 in the next check is bus 1.
    EXPECT_EQ(rd(0x80001890), 0xFFFFFFFFu) << "device 3 is absent";
    EXPECT_EQ(rd(0x80010090), 0xFFFFFFFFu) << "bus 1 is absent";
    b.outl(0xCF8, 0x800038C4);
    b.outl(0xCFC, 1);
    EXPECT_EQ(b.pci(0x38C4), 1u);
    // pci() takes the address with or without the enable bit.
    EXPECT_EQ(b.pci(0x800038C4), 1u);
    EXPECT_EQ(b.inl(0xCF8), 0x800038C4u);
}

TEST(SimPort72, BusyForTheConfiguredReadsAfterTheFirstWrite)
{
    auto cfg = config("LA");
    cfg.port72_busy_reads = 3;
    sim::board b(cfg, bytes(cfg.size, 0xFF));
    // Before anything is written the port reads ready; the count starts with the first write.
    EXPECT_EQ(b.inb(0x72), 0x00);
    b.outb(0x72, 0);
    bytes seen;
    for (int i = 0; i < 3; ++i) {
        seen.push_back(b.inb(0x72));
        b.outb(0x72, 0); // later writes do not restart the count
    }
    seen.push_back(b.inb(0x72));
    EXPECT_NE(seen[0], 0);
    EXPECT_NE(seen[2], 0);
    EXPECT_EQ(seen[3], 0);
}

TEST(SimTrace, SpiFramesAsHostBytes)
{
    auto cfg = config();
    bytes contents(cfg.size, 0xFF);
    contents[0x123456] = 0x11;
    sim::board b(cfg, contents);
    std::ostringstream t;
    b.trace_spi(&t);
    host h(b);
    h.read(0x123456, 2);
    h.wren();
    h.frame({0x05}, 1);
    // Received bytes appear as the FF the host clocks out, not as the answer: the array holds 11
    // at this address, yet the trace shows FF. Each frame is one line.
    EXPECT_EQ(t.str(), "03 12 34 56 FF FF\n06\n05 FF\n");

    // The LH controller exchanges: the trace shows what was sent.
    auto lh_cfg = config("LH");
    sim::board lb(lh_cfg, bytes(lh_cfg.size, 0xFF));
    std::ostringstream lt;
    lb.trace_spi(&lt);
    host lhh(lb);
    lhh.frame({0x9F}, 3);
    EXPECT_EQ(lt.str(), "9F FF FF FF\n");
}

TEST(SimTrace, PortAccessLines)
{
    sim::board b(config("LH"), bytes(0x800000, 0xFF));
    std::ostringstream t;
    b.trace_ports(&t);
    b.outl(0xCF8, 0x80000090);
    b.inl(0xCFC);
    b.outw(0xFC10, 0x000C);
    b.outb(0xFC1A, 0x00);
    b.inb(0xFC08);
    b.inb(0x0080);
    // Data is printed as wide as the access: eight digits for outl, four for outw, two for outb.
    // Port 0x0080 belongs to nothing here and reads FF.
    EXPECT_EQ(t.str(), "outl 0CF8 80000090\ninl 0CFC 384C5251\noutw FC10 000C\noutb FC1A 00\n"
                       "inb FC08 00\ninb 0080 FF\n");
}

TEST(SimPersistence, EveryEraseAndProgramIsReported)
{
    sim::board b(config(), bytes(0x800000, 0x00));
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    b.on_flash_change([&](uint32_t a, uint32_t n) { changes.emplace_back(a, n); });
    host h(b);
    h.wren();
    h.frame(host::addr3(0x20, 0x3F123));
    h.wait();
    h.wren();
    h.program(0x3F010, {1, 2, 3});
    h.wait();
    h.program(0x3F020, {1}); // refused: no write enable
    // An erase is reported from the start of its sector, so 0x3F123 becomes 0x3F000 with length
    // 0x1000, and a program with its own address and length. The refused one leaves no entry.
    EXPECT_EQ(changes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x3F000, 0x1000}, {0x3F010, 3}}));
}

TEST(SimFaults, PowerCutLeavesHalfAndKillsTheBoard)
{
    auto cfg = config();
    cfg.faults.power_cut_after = 2;
    sim::board b(cfg, bytes(cfg.size, 0x00));
    host h(b);
    h.wren();
    h.frame(host::addr3(0x20, 0x1000)); // first operation: completes
    h.wait();
    h.wren();
    // With no on_power_cut handler set, the cut leaves the frame as an exception.
    EXPECT_THROW(h.frame(host::addr3(0x20, 0x2000)), sim::power_lost);
    EXPECT_EQ(b.flash()[0x1FFF], 0xFF);
    EXPECT_EQ(b.flash()[0x2000], 0xFF);
    EXPECT_EQ(b.flash()[0x27FF], 0xFF);
    EXPECT_EQ(b.flash()[0x2800], 0x00) << "the second half of the sector is as it was";
    // Dead: reads all ones, writes go nowhere.
    EXPECT_EQ(b.inb(base + 2), 0xFF);
    b.outl(0xCF8, 0x80000090);
    EXPECT_EQ(b.inl(0xCFC), 0xFFFFFFFFu);

    auto pcfg = config();
    pcfg.faults.power_cut_after = 1;
    sim::board p(pcfg, bytes(pcfg.size, 0xFF));
    bool cut = false;
    // With a handler set, the handler is called and the frame returns normally, so the checks
    // below can follow without a catch.
    p.on_power_cut([&] { cut = true; });
    host ph(p);
    ph.wren();
    ph.program(0x100, {0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(cut);
    // Half of the six bytes were programmed before the cut; the rest stay erased.
    EXPECT_EQ(slice(p, 0x100, 6), (bytes{0, 0, 0, 0xFF, 0xFF, 0xFF}));
}

TEST(SimFaults, SignalFollowsTheNthOperationOnce)
{
    struct row {
        uint32_t after;
        const char* name;
        int number;
    };
    for (row r : {row{1, "INT", SIGINT}, row{2, "TERM", SIGTERM}, row{3, "HUP", SIGHUP}}) {
        auto cfg = config();
        cfg.faults.signal_after = r.after;
        cfg.faults.signal = r.name;
        sim::board b(cfg, bytes(cfg.size, 0x00));
        std::vector<std::string> events;
        b.on_flash_change([&](uint32_t a, uint32_t n) { events.push_back(sim::strprintf("change %X+%X", a, n)); });
        // Setting a handler keeps the signal inside the test. Raised for real, the default action
        // of INT, TERM or HUP would end the test program.
        b.on_signal([&](int sig) {
            // The operation is complete when the signal comes: in the
            // array and reported.
            events.push_back(sim::strprintf("signal %d after %u erases, %u programs", sig, b.erase_count(),
                                            b.program_count()));
        });
        host h(b);
        for (uint32_t s = 0; s < 2; ++s) {
            h.wren();
            h.frame(host::addr3(0x20, 0x1000 * s));
            h.wait();
            h.wren();
            h.program(0x1000 * s, {0x12});
            h.wait();
        }
        std::vector<std::string> want = {"change 0+1000", "change 0+1", "change 1000+1000", "change 1000+1"};
        // Erases and programs alternate, starting with an erase, so after n operations there are
        // (n + 1) / 2 erases and n / 2 programs: for n = 3, two and one. The signal's line comes
        // right behind the n-th change.
        want.insert(want.begin() + r.after,
                    sim::strprintf("signal %d after %u erases, %u programs", r.number, (r.after + 1) / 2,
                                   r.after / 2));
        EXPECT_EQ(events, want) << r.name;
        EXPECT_EQ(b.flash()[0x1000], 0x12) << "the board goes on after the signal: " << r.name;
        EXPECT_EQ(b.protocol_violations(), 0u) << r.name;
    }
}

// At namespace scope because the handler is a plain function that can capture nothing, and of the
// type the language lets a signal handler write.
volatile std::sig_atomic_t g_hangups = 0;

TEST(SimFaults, SignalIsRaisedInTheProcessByDefault)
{
    struct sigaction caught {}, old {};
    caught.sa_handler = [](int) { g_hangups = g_hangups + 1; };
    sigemptyset(&caught.sa_mask);
    ASSERT_EQ(sigaction(SIGHUP, &caught, &old), 0);
    g_hangups = 0;
    auto cfg = config();
    cfg.faults.signal_after = 1;
    cfg.faults.signal = "HUP";
    sim::board b(cfg, bytes(cfg.size, 0xFF));
    host h(b);
    h.wren();
    h.program(0x100, {0x00});
    // Copied before the second program, so the checks can tell a signal that came with the first
    // operation from one that came late.
    const int after_first = g_hangups;
    h.wait();
    h.wren();
    h.program(0x200, {0x00});
    // The old handler goes back before the checks, so later tests find SIGHUP as it was.
    sigaction(SIGHUP, &old, nullptr);
    EXPECT_EQ(after_first, 1);
    EXPECT_EQ(g_hangups, 1);
}

TEST(SimFaults, WeakBytesDoNotTakeAProgram)
{
    auto cfg = config();
    cfg.faults.weak_bytes = {0x101};
    sim::board b(cfg, bytes(cfg.size, 0xFF));
    host h(b);
    h.wren();
    h.program(0x100, {0x00, 0x00, 0x00});
    h.wait();
    // Only the weak byte at 0x101 keeps FF; its neighbours in the same program take their data.
    EXPECT_EQ(slice(b, 0x100, 3), (bytes{0x00, 0xFF, 0x00}));
}

TEST(SimFaults, StuckWipNeverClears)
{
    auto cfg = config();
    cfg.faults.stuck_wip = true;
    sim::board b(cfg, bytes(cfg.size, 0xFF));
    host h(b);
    h.wren();
    h.program(0x100, {0x00});
    // wait() gives up after 1000 reads, and each shows WIP and WEL set, because the latch clears
    // only when the cycle ends.
    EXPECT_EQ(h.wait(), bytes(1000, 0x03));
}

TEST(SimBoard, RefusesFlashContentsOfTheWrongSize)
{
    // The configuration asks for 8 MB and gets 4 MB of contents.
    EXPECT_THROW(sim::board(config(), bytes(0x400000, 0xFF)), sim::board_error);
}

} // namespace
