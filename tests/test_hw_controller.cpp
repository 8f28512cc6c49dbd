// The SPI controller drivers and PCI access, seen as port traffic on the
// simulated board.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "board/cpu_info.h"
#include "platform/ports.h"
#include "flash/spi_if.h"
#include "ports/sim_ports.h"
#include "support/harness.h"

namespace {

// Attaches a board for direct driver tests and records its port traffic.
struct attached {
    sim::board board;
    std::ostringstream ports;
    // The flash starts fully erased, 0xFF over cfg.size bytes; none of the tests below needs other
    // contents.
    explicit attached(sim::board_config cfg)
        : board(cfg, std::vector<uint8_t>(cfg.size, 0xFF))
    {
        // The port layer is given the address of this member, so an attached object has to stay
        // where it was built: a copy's destructor would detach the board under the original.
        attach_sim_board(&board);
    }
    // The body runs before the members are destroyed, so the board is detached while it still
    // exists. Drivers declared after the attached object are destroyed earlier and can still reach
    // the ports.
    ~attached() { attach_sim_board(nullptr); }
    void start_trace()
    {
        // Drops the text of an earlier trace, so stop_trace returns only the traffic since this
        // call.
        ports.str("");
        board.trace_ports(&ports);
    }
    std::string stop_trace()
    {
        board.trace_ports(nullptr);
        return ports.str();
    }
};

TEST(Pci, ReadIsAddressThenData)
{
    attached a(board_config_for("LC", 0x800000));
    a.start_trace();
    // The register number goes out with bit 31 set, 0x90 as 80000090. Its contents are the board's
    // signature, which auto_create reads to recognise the processor.
    EXPECT_EQ(read_pci(0x90), 0x334C5251u);
    EXPECT_EQ(a.stop_trace(), "outl 0CF8 80000090\ninl 0CFC 334C5251\n");
}

TEST(Pci, WriteCarriesAllFourBytes)
{
    attached a(board_config_for("LC", 0x800000));
    a.start_trace();
    write_pci(0x38C4, 0x0001);
    // Bit 31 is already set here and the address still goes out as 800038C4: the bit is or'ed in,
    // since adding it would carry out of the 32 bits and leave 000038C4.
    write_pci(0x800038C4, 0x0000);
    EXPECT_EQ(a.stop_trace(), "outl 0CF8 800038C4\noutl 0CFC 00000001\n"
                              "outl 0CF8 800038C4\noutl 0CFC 00000000\n");
}

TEST(Controller, CommonDriverRegisters)
{
    attached a(board_config_for("LC", 0x800000));
    std::string d_why;
    std::unique_ptr<spi_if_caldrune> d = spi_if_caldrune::auto_create(0xFC00, d_why);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->get_iobase(), 0xFC00);
    // Sets a known start value before the trace begins, so the read-modify-write steps below can
    // be followed from 25.
    d->set_ctrl_reg(0x25);
    a.start_trace();
    d->set_ckdiv(12);
    d->enable_spi_access(0);
    EXPECT_EQ(d->clear_err(), 0);
    d->enable_spi_access(1);
    d->enable_cs();
    d->write_byte(0x06);
    d->disable_cs();
    auto t = a.stop_trace();
    // set_ckdiv turns 25 into 2C: 0x20 stays and the low digit becomes 12. enable_spi_access(0)
    // clears 0x20, giving 0C, and (1) sets it again, keeping the divider. Between them clear_err
    // writes 1F to FC05 and reads the port back, its 00 being the return value.
    EXPECT_EQ(t.substr(0, t.find("outb FC04")),
              "inb FC02 25\noutb FC02 2C\ninb FC02 2C\noutb FC02 0C\n"
              "outb FC05 1F\ninb FC05 00\ninb FC02 0C\noutb FC02 2C\n");
    // Two trace lines of 13 characters each: the chip select going low and the data byte. What
    // disable_cs writes after them is not compared.
    EXPECT_EQ(t.substr(t.find("outb FC04")).substr(0, 26), "outb FC04 00\noutb FC00 06\n");
}

TEST(Controller, LhDriverRegisters)
{
    auto cfg = board_config_for("LH", 0x800000);
    // The LH driver finds its base in the board's own setting and ignores the 0x1234 passed below.
    // Bit 0 is no part of the address: FC01 gives the base FC00.
    cfg.spi_base = 0xFC01;
    attached a(cfg);
    std::string d_why;
    std::unique_ptr<spi_if_caldrune> d = spi_if_caldrune::auto_create(0x1234, d_why);
    ASSERT_TRUE(d);
    ASSERT_NE(dynamic_cast<spi_if_caldrunelh*>(d.get()), nullptr);
    EXPECT_EQ(d->get_iobase(), 0xFC00);
    a.start_trace();
    d->set_ckdiv(12);
    d->enable_spi_access(1);
    EXPECT_EQ(d->clear_err(), 0);
    d->enable_spi_access(0);
    // Here the divider is one 16-bit write with no read before it, and the access switch is
    // inverted: enable_spi_access(1) writes 00 to FC1A and (0) writes 01.
    EXPECT_EQ(a.stop_trace(), "outw FC10 000C\noutb FC1A 00\noutb FC0B 1E\ninb FC0B 00\n"
                              "outb FC1A 01\n");
}

TEST(Controller, ForeignProcessorGetsNoDriverAndNoWrites)
{
    auto cfg = board_config_for("LG", 0x800000);
    cfg.signature = 0x12345678;
    attached a(cfg);
    a.start_trace();
    std::string why;
    EXPECT_EQ(spi_if_caldrune::auto_create(0xFC00, why), nullptr);
    EXPECT_EQ(why, "auto_create_spi_if_caldrune failed");
    // The signature read is the whole trace, so the refusal comes before any access to the
    // controller at FC00 or any PCI data write.
    EXPECT_EQ(a.stop_trace(), "outl 0CF8 80000090\ninl 0CFC 12345678\n");
}

TEST(Controller, SecondInstanceIsRefusedUntilTheFirstIsGone)
{
    attached a(board_config_for("LD", 0x800000));
    std::string first_why;
    std::unique_ptr<spi_if_caldrune> first = spi_if_caldrune::auto_create(0xFC00, first_why);
    ASSERT_TRUE(first);
    std::string why;
    EXPECT_EQ(spi_if_caldrune::auto_create(0xFC00, why), nullptr) << "a second driver was created";
    EXPECT_EQ(why, "spi_if_caldrune:multiply instance.");
    // The destructor gives up the single-instance claim; without that, no later auto_create in the
    // same process could succeed.
    first.reset();
    std::string again_why;
    std::unique_ptr<spi_if_caldrune> again = spi_if_caldrune::auto_create(0xFC00, again_why);
    EXPECT_TRUE(again);
}

TEST(Controller, DriverHoldsChipsetBitWhileItLives)
{
    auto cfg = board_config_for("LE", 0x800000);
    // The upper half is set to show that the register is written whole: it reads 1 while the
    // driver lives and 0 afterwards, so neither the old bits nor the old value come back.
    cfg.reg_38c4 = 0xFFFF0000;
    attached a(cfg);
    {
        std::string d_why;
    std::unique_ptr<spi_if_caldrune> d = spi_if_caldrune::auto_create(0xFC00, d_why);
        EXPECT_EQ(a.board.pci(0x38C4), 1u);
    }
    EXPECT_EQ(a.board.pci(0x38C4), 0u);
}

TEST(ProcessorId, ModelTable)
{
    struct row {
        const char* model;
        uint8_t ckdiv;
        int fix, frontdoor, crossbar, mac1;
        // Compared by address below, so get_cpu_info must hand out the shared tables themselves
        // and not copies of them.
        const pll_info_t* pll;
    };
    const row rows[] = {
        {"LA", 7, 1, 1, 0, 0, nullptr},        {"LB", 12, 1, 1, 0, 0, nullptr},
        {"LC", 12, 0, 1, 0, 0, nullptr},       {"LD", 12, 0, 1, 0, 0, nullptr},
        {"LE", 12, 0, 1, 0, 0, nullptr},       {"LF", 12, 0, 1, 0, 0, &pll_info_lf},
        {"LG", 12, 0, 1, 1, 0, &pll_info_lg},  {"LH", 12, 0, 0, 0, 1, nullptr},
    };
    for (const auto& r : rows) {
        attached a(board_config_for(r.model, 0x800000));
        // Zeroed first, so a field that get_cpu_info leaves alone compares as 0 or null and not as
        // stack garbage.
        cpu_info info{};
        ASSERT_EQ(get_cpu_info(&info), 0) << r.model;
        EXPECT_STREQ(info.model_name, r.model);
        EXPECT_EQ(info.spi_ckdiv, r.ckdiv) << r.model;
        EXPECT_EQ(info.need_fix_mtbf_timer, r.fix) << r.model;
        EXPECT_EQ(info.has_frontdoor, r.frontdoor) << r.model;
        EXPECT_EQ(info.has_crossbar, r.crossbar) << r.model;
        EXPECT_EQ(info.has_mac1, r.mac1) << r.model;
        EXPECT_EQ(info.pll_info, r.pll) << r.model;
    }
}

TEST(ProcessorId, OnlyTheEightSignatures)
{
    // The first two differ from LC's 334C5251 in the top byte alone, and the last has its bytes in
    // the opposite order, so a match on part of the signature would show up here. Even on failure
    // has_frontdoor is set to 1.
    for (uint32_t sig : {0x304C5251u, 0x394C5251u, 0x00000000u, 0xFFFFFFFFu, 0x51524C31u}) {
        auto cfg = board_config_for("LG", 0x800000);
        cfg.signature = sig;
        attached a(cfg);
        cpu_info info{};
        EXPECT_EQ(get_cpu_info(&info), 1) << std::hex << sig;
        EXPECT_EQ(info.has_frontdoor, 1);
        EXPECT_EQ(info.pll_info, nullptr);
    }
}

TEST(ProcessorId, PllTablesWalkEveryRow)
{
    EXPECT_EQ(pll_info_lg.num_bytes, 6);
    EXPECT_EQ(pll_info_lg.table_len, 22);
    EXPECT_EQ(pll_info_lf.num_bytes, 7);
    EXPECT_EQ(pll_info_lf.table_len, 2);
    for (const auto* info : {&pll_info_lg, &pll_info_lf}) {
        for (int i = 0; i < info->num_bytes; ++i) {
            // PLL bytes sit in the MAC0/MTBF-limit/ISO-data gap, never on them.
            EXPECT_GE(info->offsets[i], 0x3FFB6u);
            EXPECT_LE(info->offsets[i], 0x3FFBFu);
            // Leaves 3FFB6-3FFB7 and 3FFBB-3FFBF, seven offsets in all, as many as the LF table
            // has bytes.
            EXPECT_FALSE(info->offsets[i] >= 0x3FFB8 && info->offsets[i] <= 0x3FFBA);
        }
        // A table_len larger than the rows filled in would reach a null name.
        for (int i = 0; i < info->table_len; ++i)
            EXPECT_NE(info->table[i].name, nullptr);
    }
    // Rows are picked by index, the last of each table among them, so a row inserted or moved
    // earlier in a table shows up here.
    EXPECT_STREQ(pll_table_lg[13].name, "200/200/33");
    EXPECT_EQ(pll_table_lg[13].bytes[3], 0x02);
    EXPECT_EQ(pll_table_lg[21].bytes[4], 0x5F);
    EXPECT_EQ(pll_table_lf[1].bytes[4], 0x54);
}

TEST(MtbfTimer, RegisterRestoredAfterThePortWait)
{
    // Bit 8 clear, bit 8 alone, and other bits around a clear bit 8: 12345678 must become 12345778
    // during the wait and then return. Starting from 100 shows that the old value is restored and
    // the bit not merely cleared.
    for (uint32_t start : {0x00000000u, 0x00000100u, 0x12345678u}) {
        auto cfg = board_config_for("LA", 0x800000);
        cfg.reg_3840 = start;
        cfg.port72_busy_reads = 5;
        attached a(cfg);
        a.start_trace();
        fix_mtbf_timer();
        auto t = a.stop_trace();
        EXPECT_EQ(a.board.pci(0x3840), start);
        char set[40];
        std::snprintf(set, sizeof set, "outl 0CFC %08X\n", start | 0x100);
        EXPECT_NE(t.find(set), std::string::npos) << t;
        // Six passes: five busy reads, then 00.
        size_t passes = 0;
        // Each pass selects index 00 through port 72 once, so counting those writes counts the
        // passes.
        for (size_t p = t.find("outb 0072 00"); p != std::string::npos;
             p = t.find("outb 0072 00", p + 1))
            ++passes;
        EXPECT_EQ(passes, 6u);
    }
}

} // namespace
