// The board clock: what a run would cost on a real board, from its port
// accesses and the flash part's busy times.
#include <gtest/gtest.h>

#include <regex>

#include "sim/board.h"
#include "sim/board_config.h"
#include "support/harness.h"

namespace {

constexpr uint64_t ms = 1000000;

// A disk write of `len` random bytes from offset 0: sector erases, page
// programs and their read-back.
tool_run write_disk(sim::board& b, const temp_dir& dir, uint32_t len, const char* option = nullptr)
{
    const auto img = dir.file("disk.img");
    write_file(img, random_bytes(len, 17));
    std::vector<std::string> args{"wdisk", img};
    if (option)
        args.push_back(option);
    return run_tool(b, args);
}

TEST(BoardClock, LineHasTheFormatOfTheBoardTime)
{
    sim::board_time t;
    t.port_accesses = 3000000;
    t.port_ns = 3000000000;
    t.erases = 170;
    t.erase_ns = 8500000000;
    t.programs = 1208;
    t.program_ns = 845678000;
    EXPECT_EQ(sim::format_board_time(t),
              "board time: 12.345678 s = ports 3.000000 s (3000000 accesses) + erase 8.500000 s (170) + "
              "program 0.845678 s (1208)");
    // Each part to the microsecond; the total is their sum.
    t.port_ns = 1499;
    t.erase_ns = 1500;
    t.program_ns = 499;
    EXPECT_EQ(sim::format_board_time(t),
              "board time: 0.000003 s = ports 0.000001 s (3000000 accesses) + erase 0.000002 s (170) + "
              "program 0.000000 s (1208)");
}

TEST(BoardClock, BusyTimesComeFromTheBoardThenThePartThenTheDefaults)
{
    // A part sized by its SFDP table alone: the clock's defaults.
    auto cfg = board_config_for("LG", 0x800000);
    cfg.jedec_id = sim::generic_jedec_id(cfg.size);
    auto t = sim::board_busy_times(cfg);
    EXPECT_EQ(t.sector_erase_ns, 50 * ms);
    EXPECT_EQ(t.block_erase_ns, 150 * ms);
    EXPECT_EQ(t.chip_erase_ns, 8000 * ms); // 1,000 ms per MB
    EXPECT_EQ(t.page_program_ns, 700000u);

    // Every part of the table: its own datasheet figures.
    for (const auto& p : sim::known_parts()) {
        cfg = board_config_for("LG", p.size);
        cfg.jedec_id = p.id;
        t = sim::board_busy_times(cfg);
        EXPECT_EQ(t.sector_erase_ns, uint64_t{p.timing.sector_erase_ms} * ms) << p.name;
        EXPECT_EQ(t.block_erase_ns, uint64_t{p.timing.block_erase_ms} * ms) << p.name;
        EXPECT_EQ(t.chip_erase_ns, uint64_t{p.timing.chip_erase_ms} * ms) << p.name;
        EXPECT_EQ(t.page_program_ns, uint64_t{p.timing.page_program_us} * 1000) << p.name;
    }

    // The board's own figures over the part's.
    cfg = board_config_for("LG", 0x800000);
    cfg.timing.sector_erase_ms = 7;
    cfg.timing.block_erase_ms = 70;
    cfg.timing.chip_erase_ms = 700;
    cfg.timing.page_program_us = 77;
    t = sim::board_busy_times(cfg);
    EXPECT_EQ(t.sector_erase_ns, 7 * ms);
    EXPECT_EQ(t.block_erase_ns, 70 * ms);
    EXPECT_EQ(t.chip_erase_ns, 700 * ms);
    EXPECT_EQ(t.page_program_ns, 77000u);
}

struct overlap_case {
    const char* name;
    uint32_t port_access_ns;
};

class BoardClockOverlap : public testing::TestWithParam<overlap_case> {};

// Erase and program time is each operation's busy time less what the port
// accesses while it lasted already covered: with free port accesses all of
// it, with slow ones (the status polls outlast the part) none of it, in
// between some. The three parts always add up to the clock.
TEST_P(BoardClockOverlap, ErasesAndProgramsCostTheirTimeLessTheOverlap)
{
    auto cfg = board_config_for("LG", 0x800000);
    cfg.timing.port_access_ns = GetParam().port_access_ns;
    cfg.timing.sector_erase_ms = 40;
    cfg.timing.page_program_us = 500;
    sim::board b(cfg, std::vector<uint8_t>(cfg.size, 0x00));
    temp_dir dir;
    const tool_run r = write_disk(b, dir, 0x3000);
    ASSERT_EQ(r.status, 0) << r.out;

    const sim::board_time t = b.time();
    EXPECT_EQ(t.erases, 3u);
    EXPECT_EQ(t.programs, 48u);
    EXPECT_EQ(t.port_ns, t.port_accesses * cfg.timing.port_access_ns);
    const uint64_t all_erase = t.erases * 40 * ms;
    const uint64_t all_program = t.programs * 500000ull;
    switch (cfg.timing.port_access_ns) {
    case 0:
        EXPECT_EQ(t.erase_ns, all_erase);
        EXPECT_EQ(t.program_ns, all_program);
        break;
    case 1000000:
        EXPECT_EQ(t.erase_ns, 0u);
        EXPECT_EQ(t.program_ns, 0u);
        break;
    default:
        EXPECT_GT(t.erase_ns, 0u);
        EXPECT_LT(t.erase_ns, all_erase);
        EXPECT_GT(t.program_ns, 0u);
        EXPECT_LT(t.program_ns, all_program);
        break;
    }
    EXPECT_EQ(t.total_ns(), t.port_ns + t.erase_ns + t.program_ns);
}

INSTANTIATE_TEST_SUITE_P(Sim, BoardClockOverlap,
                         testing::Values(overlap_case{"FreePortAccesses", 0},
                                         overlap_case{"OneMicrosecond", 1000},
                                         overlap_case{"OneMillisecond", 1000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A part whose status reads never show it busy still takes its time.
TEST(BoardClock, APartThatIsNeverSeenBusyStillTakesItsTime)
{
    auto cfg = board_config_for("LG", 0x800000);
    cfg.faults.busy_reads = 0;
    cfg.faults.erase_busy_reads = 0;
    sim::board b(cfg, std::vector<uint8_t>(cfg.size, 0x00));
    temp_dir dir;
    ASSERT_EQ(write_disk(b, dir, 0x1000).status, 0);
    const auto t = b.time();
    EXPECT_EQ(t.erases, 1u);
    // Nothing ran during the busy time: all of it is on the clock.
    const sim::busy_times busy = sim::board_busy_times(cfg);
    EXPECT_EQ(t.erase_ns, busy.sector_erase_ns);
    EXPECT_EQ(t.program_ns, 16 * busy.page_program_ns);
}

// One block erase instead of sixteen sector erases: the clock shows the
// difference the option makes, by the part's own erase times.
TEST(BoardClock, AFastDiskWriteSpendsLessTimeErasing)
{
    temp_dir dir;
    auto cfg = board_config_for("LG", 0x800000);
    const sim::busy_times busy = sim::board_busy_times(cfg);
    sim::board plain(cfg, std::vector<uint8_t>(cfg.size, 0x00));
    sim::board fast(cfg, std::vector<uint8_t>(cfg.size, 0x00));
    ASSERT_EQ(write_disk(plain, dir, 0x20000).status, 0);
    ASSERT_EQ(write_disk(fast, dir, 0x20000, "fast").status, 0);
    EXPECT_EQ(plain.time().erases, 32u);
    EXPECT_EQ(fast.time().erases, 2u);
    // What the status polls overlap of the busy time is the ports'.
    const auto near = [](uint64_t t, uint64_t busy) { return t <= busy && t * 100 >= busy * 99; };
    EXPECT_TRUE(near(plain.time().erase_ns, 32 * busy.sector_erase_ns)) << plain.time().erase_ns;
    EXPECT_TRUE(near(fast.time().erase_ns, 2 * busy.block_erase_ns)) << fast.time().erase_ns;
    EXPECT_LT(fast.time().erase_ns, plain.time().erase_ns);
    EXPECT_EQ(fast.time().programs, plain.time().programs);
}

// --- the programs ----------------------------------------------------------

proc_result sim_cmd(const temp_dir& cwd, const std::vector<std::string>& args)
{
    return run_program(cwd, ZANTIPOR_SIM_EXE, args, "env -u ZANTIPOR_BOARD");
}

proc_result board_cmd(const temp_dir& cwd, const std::vector<std::string>& args)
{
    return run_program(cwd, ZANTIPOR_BOARD_EXE, args, "env -u ZANTIPOR_BOARD");
}

const std::regex board_time_line(
    R"(board time: (\d+)\.(\d{6}) s = ports (\d+)\.(\d{6}) s \((\d+) accesses\) \+ erase (\d+)\.(\d{6}) s \((\d+)\) \+ program (\d+)\.(\d{6}) s \((\d+)\)\n)");

struct clock_line {
    uint64_t total_us, ports_us, accesses, erase_us, erases, program_us, programs;
};

// The clock's line at the end of standard error.
bool read_clock_line(const std::string& err, clock_line& c)
{
    std::smatch m;
    const size_t at = err.rfind("board time: ");
    if (at == std::string::npos)
        return false;
    const std::string line = err.substr(at);
    if (!std::regex_match(line, m, board_time_line))
        return false;
    auto us = [&](int i) { return std::stoull(m[i].str()) * 1000000 + std::stoull(m[i + 1].str()); };
    c = {us(1), us(3), std::stoull(m[5].str()), us(6), std::stoull(m[8].str()), us(9), std::stoull(m[11].str())};
    return true;
}

// The line is on standard error only with --board-time and leaves standard
// output alone; its accesses are the lines of the port trace, its seconds
// the accesses at the board's port_access_ns, and its parts add up.
TEST(BoardClockProgram, BoardTimeLineCountsWhatTheTraceShows)
{
    temp_dir t;
    ASSERT_EQ(board_cmd(t, {"create", "b"}).status, 0);
    ASSERT_EQ(board_cmd(t, {"set", "b", "timing.port_access_ns=250", "timing.sector_erase_ms=30",
                            "timing.page_program_us=600"})
                  .status,
              0);
    write_file(t.file("disk.img"), random_bytes(0x2000, 3));
    const auto without = sim_cmd(t, {"--board", "b", "wdisk", "disk.img"});
    ASSERT_EQ(without.status, 0);
    EXPECT_EQ(without.err, "");

    const auto r = sim_cmd(t, {"--board", "b", "--board-time", "--trace-ports", "ports.txt", "wdisk", "disk.img"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, without.out);
    clock_line c{};
    ASSERT_TRUE(read_clock_line(r.err, c)) << r.err;
    EXPECT_EQ(r.err.find("board time: "), 0u) << "one line, nothing else: " << r.err;
    EXPECT_EQ(c.accesses, count_of(read_text(t.file("ports.txt")), "\n"));
    EXPECT_EQ(c.ports_us, (c.accesses * 250 + 500) / 1000);
    EXPECT_EQ(c.erases, 2u);
    EXPECT_EQ(c.programs, 32u);
    EXPECT_LE(c.erase_us, 2 * 30000u);
    EXPECT_GT(c.erase_us, 0u);
    EXPECT_LE(c.program_us, 32 * 600u);
    EXPECT_EQ(c.total_us, c.ports_us + c.erase_us + c.program_us);
}

// A run cut short by a power cut reports the time up to its end.
TEST(BoardClockProgram, APowerCutReportsTheTimeUpToIt)
{
    temp_dir t;
    ASSERT_EQ(board_cmd(t, {"create", "b"}).status, 0);
    ASSERT_EQ(board_cmd(t, {"set", "b", "faults.power_cut_after=5"}).status, 0);
    write_file(t.file("disk.img"), random_bytes(0x2000, 3));
    const auto r = sim_cmd(t, {"--board", "b", "--board-time", "wdisk", "disk.img"});
    EXPECT_EQ(r.status, 99);
    clock_line c{};
    ASSERT_TRUE(read_clock_line(r.err, c)) << r.err;
    EXPECT_EQ(count_of(r.err, "board time: "), 1u);
    EXPECT_EQ(c.erases + c.programs, 5u);
    EXPECT_GT(c.accesses, 0u);
}

// The tool's deadlines run on the board's clock: a part stuck busy ends the
// run once 5 s of board time have passed, a controller that stops once
// 0.1 s have, and each run of the same board says the same figure.
TEST(BoardClockProgram, ATimeoutCostsItsDeadlineInBoardTime)
{
    struct {
        const char* fault;
        uint64_t deadline_us;
        const char* message;
    } cases[] = {
        {"faults.stuck_wip=true", 5000000, "\nFlash timeout: write in progress never cleared\n"},
        {"faults.stuck_controller=true", 100000, "\nSPI controller timeout: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        temp_dir t;
        ASSERT_EQ(board_cmd(t, {"create", "b"}).status, 0);
        ASSERT_EQ(board_cmd(t, {"set", "b", c.fault}).status, 0);
        write_file(t.file("disk.img"), random_bytes(0x2000, 3));
        clock_line first{};
        for (int run = 0; run < 2; ++run) {
            const auto r = sim_cmd(t, {"--board", "b", "--board-time", "wdisk", "disk.img"});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
            clock_line now{};
            ASSERT_TRUE(read_clock_line(r.err, now)) << r.err;
            EXPECT_GE(now.total_us, c.deadline_us);
            // Bring-up and the poll's last round come on top: a few ms.
            EXPECT_LT(now.total_us, c.deadline_us + 50000);
            if (run == 0)
                first = now;
            else
                EXPECT_EQ(now.total_us, first.total_us);
        }
    }
}

// [timing] is part of the board: set takes its keys, show prints the part's
// figures, and a key it does not have is refused.
TEST(BoardClockProgram, TimingKeysAreSetAndShown)
{
    temp_dir t;
    ASSERT_EQ(board_cmd(t, {"create", "b", "--flash", "W25Q256JV"}).status, 0);
    auto show = board_cmd(t, {"show", "b"});
    EXPECT_NE(show.out.find("port access 1000 ns"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("4 KB erase 50 ms"), std::string::npos) << show.out;
    ASSERT_EQ(board_cmd(t, {"set", "b", "timing.block_erase_ms=200", "timing.port_access_ns=800"}).status, 0);
    const auto cfg = sim::load_board_config(t.path() / "b");
    EXPECT_EQ(cfg.timing.block_erase_ms, 200u);
    EXPECT_EQ(cfg.timing.port_access_ns, 800u);
    EXPECT_FALSE(cfg.timing.sector_erase_ms.has_value());
    show = board_cmd(t, {"show", "b"});
    EXPECT_NE(show.out.find("64 KB erase 200 ms"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("port access 800 ns"), std::string::npos) << show.out;
    const auto bad = board_cmd(t, {"set", "b", "timing.nothing=1"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(board_cmd(t, {"set", "b", "timing.page_program_us=-1"}).status, 2);
}

} // namespace
