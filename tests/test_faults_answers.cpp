// What the tool answers when the hardware goes wrong under a write command:
// a controller error status, a part that stays busy, a controller that stops,
// a byte that does not take a program. None of them may end in "Ok".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "fault_scenarios.h"
#include "platform/poll.h"

namespace {

using namespace fault_test;

struct faulty_run {
    tool_run r;
    bytes flash;
    unsigned violations;
    uint32_t operations; // erases and programs carried out
    std::vector<std::pair<uint32_t, uint32_t>> changes; // flash ranges they changed
};

// Runs scenario `sc` on a fresh board with the faults `set` gives it.
faulty_run run_faulty(const scenario& sc, const std::function<void(sim::fault_config&)>& set)
{
    temp_dir dir;
    laid_out l = lay_out(sc, dir);
    set(l.cfg.faults);
    sim::board b(l.cfg, l.flash);
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    b.on_flash_change([&](uint32_t a, uint32_t n) { changes.emplace_back(a, n); });
    tool_run r = run_tool(b, l.args);
    return {r, b.flash(), b.protocol_violations(), b.erase_count() + b.program_count(), changes};
}

faulty_run run_whole(const scenario& sc)
{
    faulty_run whole = run_faulty(sc, [](sim::fault_config&) {});
    EXPECT_EQ(whole.r.status, 0) << whole.r.out;
    return whole;
}

void expect_failed_run(const tool_run& r)
{
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(has(r.out, "\nOk\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nError\n")) << r.out;
}

// Shortens the hardware deadlines for the tests that expect them to run out.
class ShortDeadlines : public testing::Test {
protected:
    void SetUp() override
    {
        saved = poll_limits();
        poll_limits().byte_transfer = std::chrono::milliseconds(5);
        poll_limits().flash_busy = std::chrono::milliseconds(20);
    }
    void TearDown() override { poll_limits() = saved; }
    poll_limits_t saved;
};

TEST(FaultAnswers, ControllerErrorStatusIsReportedOnceAndFailsTheRun)
{
    for (const scenario& sc : write_scenarios()) {
        const uint32_t n = run_whole(sc).operations;
        for (uint32_t nth : {1u, n}) {
            SCOPED_TRACE(sc.name + ", error after operation " + std::to_string(nth));
            const faulty_run f = run_faulty(sc, [&](sim::fault_config& c) {
                c.spi_error_after = nth;
                c.spi_error = 0x5A;
            });
            expect_failed_run(f.r);
            EXPECT_EQ(count_of(f.r.out, "\nSPI error, status = 5a\n"), 1u) << f.r.out;
            EXPECT_EQ(f.violations, 0u);
        }
    }
}

TEST(FaultAnswers, ByteThatDoesNotTakeAProgramFailsTheRun)
{
    for (const scenario& sc : write_scenarios()) {
        const faulty_run whole = run_whole(sc);
        // Bytes the command erases or programs and leaves other than 0xFF:
        // a weak one keeps what it held before the program.
        std::vector<uint32_t> programmed;
        for (const auto& [from, len] : whole.changes)
            for (uint32_t a = from; a < from + len; ++a)
                if (whole.flash[a] != 0xFF)
                    programmed.push_back(a);
        ASSERT_FALSE(programmed.empty()) << sc.name;
        for (uint32_t weak : {programmed.front(), programmed.back()}) {
            SCOPED_TRACE(sc.name + ", weak byte at " + std::to_string(weak));
            const faulty_run f = run_faulty(sc, [&](sim::fault_config& c) { c.weak_bytes = {weak}; });
            expect_failed_run(f.r);
        }
    }
}

// An update rewrites the sector of MAC0 and programs the board's MAC back
// into it; the verify of the image does not look at the board's records, so
// a MAC byte that did not take would go unnoticed but for the read-back.
TEST(FaultAnswers, BoardRecordLostInAnUpdateIsReported)
{
    const scenario sc = write_scenarios().front();
    ASSERT_EQ(sc.args.front(), "u");
    temp_dir dir;
    const bytes before = lay_out(sc, dir).flash;
    const uint32_t mac0 = sc.flash_size - region_size + 0x3FFB0;
    ASSERT_NE(before[mac0], 0xFF);
    const faulty_run f = run_faulty(sc, [&](sim::fault_config& c) { c.weak_bytes = {mac0}; });
    expect_failed_run(f.r);
    char line[120];
    std::snprintf(line, sizeof line,
                  "Flash does not hold the data written: address %08X reads FF, expected %02X\n",
                  mac0, before[mac0]);
    EXPECT_TRUE(has(f.r.out, line)) << f.r.out;
}

TEST_F(ShortDeadlines, PartThatStaysBusyEndsTheRunWithTheTimeout)
{
    for (const scenario& sc : write_scenarios()) {
        SCOPED_TRACE(sc.name);
        const faulty_run f = run_faulty(sc, [](sim::fault_config& c) { c.stuck_wip = true; });
        expect_failed_run(f.r);
        EXPECT_TRUE(has(f.r.out, "\nFlash timeout: write in progress never cleared\n")) << f.r.out;
    }
}

TEST_F(ShortDeadlines, ControllerThatStopsEndsTheRunWithTheTimeout)
{
    for (const char* model : {"LG", "LH"}) {
        for (const scenario& base : write_scenarios()) {
            scenario sc = base;
            sc.model = model;
            SCOPED_TRACE(sc.name + " on " + model);
            const faulty_run f =
                run_faulty(sc, [](sim::fault_config& c) { c.stuck_controller = true; });
            expect_failed_run(f.r);
            EXPECT_TRUE(has(f.r.out, "\nSPI controller timeout: ")) << f.r.out;
            EXPECT_TRUE(f.flash == lay_out(sc, temp_dir{}).flash);
        }
    }
}

// With the deadlines the tool ships with: a stuck part costs seconds, not a
// hang.
TEST(FaultAnswers, StuckPartGivesUpWithinSecondsWithTheShippedDeadlines)
{
    const scenario sc = write_scenarios().back();
    const auto start = std::chrono::steady_clock::now();
    const faulty_run f = run_faulty(sc, [](sim::fault_config& c) { c.stuck_wip = true; });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    expect_failed_run(f.r);
    EXPECT_TRUE(has(f.r.out, "\nFlash timeout: write in progress never cleared\n")) << f.r.out;
    std::printf("stuck part: \"%s\" gave up after %lld ms\n", sc.name.c_str(),
                static_cast<long long>(took.count()));
    EXPECT_LT(took, std::chrono::seconds(15));
}

} // namespace
