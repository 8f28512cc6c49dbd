// The power-cut sweep: every write command, cut off at each of its erases and
// page programs in turn. After a cut the board must have lost nothing but the
// sector being written, and a MAC or serial-number file must never have moved
// on past what the flash holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "fault_scenarios.h"

namespace {

using namespace fault_test;

constexpr uint32_t sector = 0x1000;
// BIOS-region offset of the first sector holding board records.
constexpr uint32_t records_from = 0x3B000;

// More cut points than this are sampled evenly (first and last included).
constexpr uint32_t max_cuts = 400;

std::vector<uint32_t> cut_points(uint32_t n)
{
    std::vector<uint32_t> ks;
    if (n <= max_cuts) {
        for (uint32_t k = 1; k <= n; ++k)
            ks.push_back(k);
        return ks;
    }
    for (uint32_t i = 0; i < max_cuts; ++i)
        ks.push_back(1 + static_cast<uint32_t>(uint64_t{i} * (n - 1) / (max_cuts - 1)));
    return ks;
}

bool same_sector(const bytes& a, const bytes& b, uint32_t s)
{
    return std::equal(a.begin() + s, a.begin() + s + sector, b.begin() + s);
}

bool record_is(const bytes& flash, const bytes& want, uint32_t base,
               const std::vector<record_range>& record)
{
    for (const auto& r : record)
        if (!std::equal(flash.begin() + base + r.offset, flash.begin() + base + r.offset + r.len,
                        want.begin() + base + r.offset))
            return false;
    return true;
}

class PowerCut : public testing::TestWithParam<scenario> {};

TEST_P(PowerCut, LosesNothingButTheSectorBeingWritten)
{
    const scenario& sc = GetParam();
    temp_dir dir;
    const laid_out setup = lay_out(sc, dir);
    const bytes& before = setup.flash;
    const uint32_t base = sc.flash_size - region_size;
    const std::string advanced = sc.advanced_file.empty() ? "" : dir.file(sc.advanced_file);
    const std::string old_file = advanced.empty() ? "" : read_text(advanced);

    // The whole run, uncut: how many cut points it has, and for each sector
    // it writes, the first and the last operation that changed it. In
    // between, the sector is being written: a command may have several
    // sectors open at once (an 8 KB keyboard firmware erases both its
    // sectors before it programs either).
    sim::board whole(setup.cfg, before);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> open_during; // sector -> first, last
    uint32_t op = 0;
    whole.on_flash_change([&](uint32_t a, uint32_t n) {
        ++op;
        for (uint32_t s = a & ~(sector - 1); s < a + n; s += sector) {
            auto [it, added] = open_during.try_emplace(s, op, op);
            it->second.second = op;
        }
    });
    const tool_run r = run_tool(whole, setup.args);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(whole.protocol_violations(), 0u);
    const bytes after = whole.flash();
    const std::string new_file = advanced.empty() ? "" : read_text(advanced);
    const uint32_t n = whole.erase_count() + whole.program_count();
    ASSERT_GT(n, 0u);
    ASSERT_EQ(op, n);

    const auto ks = cut_points(n);
    for (uint32_t k : ks) {
        SCOPED_TRACE("power cut at erase/program " + std::to_string(k) + " of " +
                     std::to_string(n));
        write_inputs(sc, dir);
        sim::board_config cfg = setup.cfg;
        cfg.faults.power_cut_after = k;
        sim::board b(cfg, before);
        bool lost = false;
        try {
            run_tool(b, setup.args);
        } catch (const sim::power_lost&) {
            lost = true;
        }
        ASSERT_TRUE(lost) << "the run ended before its cut point";
        const bytes& now = b.flash();

        // Sectors the command had finished hold their new contents, sectors
        // it had not begun (and all it never writes) their old ones. Only
        // the sectors open at the cut may hold anything.
        for (uint32_t s = 0; s < sc.flash_size; s += sector) {
            const auto it = open_during.find(s);
            if (it != open_during.end() && it->second.first <= k && k <= it->second.second)
                continue;
            const bool done = it != open_during.end() && it->second.second < k;
            EXPECT_TRUE(same_sector(now, done ? after : before, s))
                << "sector " << std::hex << s << " is not as "
                << (done ? "the command leaves it" : "it was");
        }
        if (!advanced.empty()) {
            const std::string file = read_text(advanced);
            EXPECT_TRUE(file == old_file || file == new_file) << file;
            if (file == new_file) {
                EXPECT_TRUE(record_is(now, after, base, sc.record))
                    << "the file moved on but the flash does not hold the new record";
            }
        }
        if (sc.rerun) {
            // Run again, the cut sector half erased or half programmed: the
            // command completes. A record sector cut in its rewrite has lost
            // the records it kept, and the rerun keeps what it finds there.
            sim::board again(setup.cfg, now);
            const tool_run rr = run_tool(again, rerun_args(setup.args, k));
            EXPECT_EQ(rr.status, 0) << rr.out.substr(rr.out.size() > 300 ? rr.out.size() - 300 : 0);
            for (uint32_t s = 0; s < sc.flash_size; s += sector) {
                const auto it = open_during.find(s);
                const bool cut_here = it != open_during.end() && it->second.first <= k && k <= it->second.second;
                if (cut_here && s >= base + records_from)
                    continue;
                EXPECT_TRUE(same_sector(again.flash(), after, s))
                    << "sector " << std::hex << s << " is not as the command leaves it after the rerun";
            }
            EXPECT_EQ(again.protocol_violations(), 0u);
        }
    }
    std::printf("power-cut sweep \"%s\": %zu cut points tried of %u erases and programs%s\n",
                sc.name.c_str(), ks.size(), n,
                ks.size() < n ? " (sampled evenly)" : "");
}

// A scenario's name as a test's: letters and digits, "_" for the rest.
std::string scenario_name(const testing::TestParamInfo<scenario>& info)
{
    std::string name;
    for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(WriteCommands, PowerCut, testing::ValuesIn(write_scenarios()),
                         scenario_name);

} // namespace

namespace {

// A cut between the erase of the top record sector and its last page leaves
// the sector erased, the processor's reset vector (its last 16 bytes) with
// it: the board cannot boot. A command that would write records into it, or
// verify it, says so and how to put it right, and writes nothing.
class TopSectorErased : public testing::TestWithParam<scenario> {};

TEST_P(TopSectorErased, RecordCommandSaysHowToRecoverAndWritesNothing)
{
    const scenario& sc = GetParam();
    temp_dir dir;
    laid_out setup = lay_out(sc, dir);
    const uint32_t base = sc.flash_size - region_size;
    fill(setup.flash, base + 0x3F000, sector, 0xFF);
    sim::board b(setup.cfg, setup.flash);
    const std::string advanced = sc.advanced_file.empty() ? "" : dir.file(sc.advanced_file);
    const std::string old_file = advanced.empty() ? "" : read_text(advanced);

    const tool_run r = run_tool(b, setup.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out,
                    "The BIOS code of the top record sector is erased (the processor's reset "
                    "vector reads FF): an earlier run was cut while it rewrote that sector, and "
                    "the board cannot boot.\nPut it right before the board is powered off: u "
                    "with the board's BIOS image, then wrecords with the board's backup.\n"
                    "Error\n"))
        << r.out;
    EXPECT_EQ(b.erase_count() + b.program_count(), 0u);
    EXPECT_EQ(b.flash(), setup.flash);
    if (!advanced.empty()) {
        EXPECT_EQ(read_text(advanced), old_file);
    }
}

std::vector<scenario> record_scenarios()
{
    std::vector<scenario> out;
    for (scenario sc : write_scenarios())
        if (sc.args[0] != "u" && sc.args[0] != "utrelmo" && sc.args[0] != "wdisk")
            out.push_back(sc);
    scenario v = write_scenarios().front();
    v.name = "v";
    v.args = {"v", "@bios.rom", "nomd5"};
    out.push_back(v);
    return out;
}

INSTANTIATE_TEST_SUITE_P(RecordCommands, TopSectorErased, testing::ValuesIn(record_scenarios()),
                         scenario_name);

// An update with the board's image puts the top sector's BIOS code back;
// the records then come back from the board's saved region.
TEST(TopSectorErasedRecovery, UpdateThenWrecordsBootsAgain)
{
    temp_dir dir;
    constexpr uint32_t size = 0x200000, base = size - region_size;
    const bytes image = sparse_image(region_size, 9);
    write_file(dir.file("bios.rom"), image);
    bytes flash(size, 0xFF);
    std::copy(image.begin(), image.end(), flash.end() - region_size);
    const bytes saved = bytes(flash.end() - region_size, flash.end());
    write_file(dir.file("saved.rom"), saved);
    fill(flash, base + 0x3F000, sector, 0xFF);
    sim::board b(board_config_for("LG", size), flash);

    EXPECT_EQ(run_tool(b, {"wrecords", dir.file("saved.rom")}).status, 1);
    ASSERT_EQ(run_tool(b, {"u", dir.file("bios.rom"), "nomd5"}).status, 0);
    const tool_run r = run_tool(b, {"wrecords", dir.file("saved.rom")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::equal(image.end() - 16, image.end(), b.flash().end() - 16));
}

} // namespace
