// "u ... diff" and "wdisk ... diff": each erase unit is compared with what it
// must hold before anything is erased or programmed in it. Told from the SPI
// trace: which units are erased, which pages programmed, in which order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>

#include "progress_line.h"
#include "sim/board.h"
#include "support/harness.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t sector = 0x1000;
constexpr uint32_t block = 0x10000;
constexpr uint32_t region = 0x40000;
constexpr uint8_t op_sector_erase = 0x20;
constexpr uint8_t op_block_erase = 0xD8;
constexpr uint8_t op_program = 0x02;

int addr_bytes(uint32_t flash_size)
{
    return flash_size > 0x1000000 ? 4 : 3;
}

// A run with its SPI trace.
struct traced_run {
    tool_run run;
    std::string trace;
    std::vector<uint32_t> frames(uint8_t op, uint32_t size) const
    {
        return trace_addresses(trace, op, addr_bytes(size));
    }
};

traced_run traced(sim::board& b, const std::vector<std::string>& args)
{
    std::ostringstream trace;
    b.trace_spi(&trace);
    traced_run r{run_tool(b, args), {}};
    b.trace_spi(nullptr);
    r.trace = trace.str();
    return r;
}

// The output without its progress line: what the operator reads at the end.
std::string without_progress(const std::string& out)
{
    std::string s;
    for (size_t pos = 0; pos < out.size();) {
        if (out.compare(pos, 8, "\rADDR : ") == 0) {
            pos = out.find(']', pos) + 1;
            continue;
        }
        s += out[pos++];
    }
    return s;
}

// The text a run without diff prints, with the line that diff adds.
std::string with_held_line(const std::string& plain, const std::string& line)
{
    const std::string tail = "Ok\n";
    EXPECT_TRUE(plain.ends_with(tail)) << plain;
    return plain.substr(0, plain.size() - tail.size()) + line + "\n" + tail;
}

// No unit is erased twice in a run.
void expect_each_erased_once(const std::vector<uint32_t>& addrs)
{
    const std::set<uint32_t> once(addrs.begin(), addrs.end());
    EXPECT_EQ(once.size(), addrs.size()) << "a unit was erased twice";
}

// A BIOS image as vendors ship it: code with blank stretches, the customer
// CMOS defaults blank.
bytes bios_image(uint32_t size, uint32_t seed)
{
    bytes img = random_bytes(size, seed);
    const uint32_t r = size - region;
    std::fill_n(img.begin() + r + 0x3BC00, 0x400, uint8_t{0xFF});
    std::fill_n(img.begin() + r + 0x20000, sector, uint8_t{0xFF});
    std::fill_n(img.begin() + r + 0x10300, 0x100, uint8_t{0xFF});
    return img;
}

struct bios_setup {
    temp_dir dir;
    std::string rom;
    bytes image;
    explicit bios_setup(uint32_t size = 0x80000, uint32_t seed = 3)
        : rom(dir.file("ROM.BIN")), image(bios_image(size, seed))
    {
        write_file(rom, image);
    }
    void rewrite() const { write_file(rom, image); }
};

// An 8 MB LG board in service: random bytes everywhere, records included.
sim::board service_board(uint32_t size = 0x800000, uint32_t seed = 5)
{
    return sim::board(board_config_for("LG", size), random_bytes(size, seed));
}

// Rerunning an update onto a board that holds it: nothing erased, nothing
// programmed, every sector counted as holding its data; the output is the
// plain update's with the one line more.
TEST(DiffUpdate, IdenticalRerunErasesAndProgramsNothing)
{
    bios_setup s;
    auto b = service_board();
    ASSERT_EQ(run_tool(b, {"u", s.rom, "nomd5"}).status, 0);
    const bytes updated = b.flash();
    const tool_run plain = run_tool(b, {"u", s.rom, "nomd5"});
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(b.flash(), updated);

    const auto r = traced(b, {"u", s.rom, "nomd5", "diff"});
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_TRUE(r.frames(op_sector_erase, 0x800000).empty());
    EXPECT_TRUE(r.frames(op_block_erase, 0x800000).empty());
    EXPECT_TRUE(r.frames(op_program, 0x800000).empty());
    EXPECT_EQ(b.flash(), updated);
    EXPECT_EQ(without_progress(r.run.out),
              with_held_line(without_progress(plain.out), "128 of 128 sectors already held the data"));
    // Any word order, any letter case.
    const auto again = traced(b, {"u", s.rom, "DIFF", "nomd5"});
    EXPECT_EQ(again.run.status, 0);
    EXPECT_TRUE(again.frames(op_program, 0x800000).empty());
    EXPECT_EQ(b.protocol_violations(), 0u);
}

// A blank part: no erase at all, the same pages programmed as by the plain
// update, the same flash after it.
TEST(DiffUpdate, BlankPartIsProgrammedWithoutAnErase)
{
    bios_setup s;
    auto plain = make_board("LG", 0x800000);
    auto diff = make_board("LG", 0x800000);
    const auto rp = traced(plain, {"u", s.rom, "nomd5"});
    const auto rd = traced(diff, {"u", s.rom, "nomd5", "diff"});
    ASSERT_EQ(rp.run.status, 0);
    EXPECT_EQ(rd.run.status, 0) << rd.run.out;
    EXPECT_TRUE(rd.frames(op_sector_erase, 0x800000).empty());
    EXPECT_EQ(rd.frames(op_program, 0x800000), rp.frames(op_program, 0x800000));
    EXPECT_EQ(diff.flash(), plain.flash());
    // The three keyboard-firmware and MTBF sectors are the board's: they
    // hold their data by definition; so does the image's blank sector.
    EXPECT_TRUE(has(rd.run.out, "\n4 of 128 sectors already held the data\nOk\n")) << rd.run.out;
    EXPECT_EQ(diff.protocol_violations(), 0u);
}

struct one_change {
    const char* name;
    uint32_t image_offset; // of the byte changed in the image
};

class DiffUpdateOneByte : public testing::TestWithParam<one_change> {};

// One byte changed in the image: its sector alone is erased, and only that
// sector's pages are programmed. In the top sector, which holds the
// records, the records are put back as they were; the last byte of the
// image (the end of the region) is written.
TEST_P(DiffUpdateOneByte, ErasesThatSectorAndProgramsOnlyItsPages)
{
    const uint32_t size = 0x800000;
    bios_setup s;
    auto b = service_board(size);
    ASSERT_EQ(run_tool(b, {"u", s.rom, "nomd5"}).status, 0);
    const bytes before = b.flash();
    const uint32_t at = GetParam().image_offset;
    s.image[at] ^= 0x5A;
    s.rewrite();
    auto plain = sim::board(board_config_for("LG", size), before);
    ASSERT_EQ(run_tool(plain, {"u", s.rom, "nomd5"}).status, 0);

    const auto r = traced(b, {"u", s.rom, "nomd5", "diff"});
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    const uint32_t addr = size - 0x80000 + at;
    const uint32_t sec = addr & ~(sector - 1);
    EXPECT_EQ(r.frames(op_sector_erase, size), std::vector<uint32_t>{sec});
    for (uint32_t p : r.frames(op_program, size))
        EXPECT_EQ(p & ~(sector - 1), sec) << std::hex << p;
    EXPECT_FALSE(r.frames(op_program, size).empty());
    EXPECT_EQ(b.flash(), plain.flash());
    EXPECT_EQ(b.flash()[addr], s.image[at]);
    EXPECT_TRUE(has(r.run.out, "\n127 of 128 sectors already held the data\nOk\n")) << r.run.out;
    EXPECT_EQ(b.protocol_violations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(DiffUpdate, DiffUpdateOneByte,
                         testing::Values(one_change{"BelowTheRegion", 0x12345},
                                         one_change{"InTheRegion", 0x40000 + 0x2A001},
                                         one_change{"LastByteOfTheImage", 0x7FFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

// A change elsewhere leaves the records sector alone: it is neither erased
// nor programmed, and the records stay what they were.
TEST(DiffUpdate, RecordsSectorUntouchedWhenUnchanged)
{
    const uint32_t size = 0x800000;
    bios_setup s;
    auto b = service_board(size);
    ASSERT_EQ(run_tool(b, {"u", s.rom, "nomd5"}).status, 0);
    s.image[0x100] ^= 1;
    s.rewrite();
    const bytes before = b.flash();
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    b.on_flash_change([&](uint32_t a, uint32_t n) { changes.emplace_back(a, n); });
    const auto r = traced(b, {"u", s.rom, "nomd5", "diff"});
    EXPECT_EQ(r.run.status, 0);
    const uint32_t records = size - region + 0x3B000;
    for (const auto& [a, n] : changes)
        EXPECT_TRUE(a + n <= records) << "changed " << std::hex << a;
    EXPECT_TRUE(std::equal(before.end() - (region - 0x3B000), before.end(), b.flash().end() - (region - 0x3B000)));
}

// The production log's end line counts the sectors: with diff, how many held
// their data; for every u and wdisk, how many were erased and programmed.
TEST(DiffUpdate, ProductionLogCountsTheSectors)
{
    bios_setup s;
    auto b = service_board();
    ASSERT_EQ(run_tool(b, {"u", s.rom, "nomd5"}).status, 0);
    s.image[0x100] ^= 1;
    s.rewrite();
    const std::string log = s.dir.file("prod.log");
    ::setenv("ZANTIPOR_LOG", log.c_str(), 1);
    const tool_run r = run_tool(b, {"u", s.rom, "nomd5", "diff"});
    const tool_run plain = run_tool(b, {"u", s.rom, "nomd5"});
    ::unsetenv("ZANTIPOR_LOG");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(plain.status, 0);
    const std::string text = read_text(log);
    EXPECT_TRUE(has(text, "\"sectors_held\":127,\"sectors_erased\":1,\"sectors_programmed\":1")) << text;
    // Without diff: every sector but the three of the board's own erased;
    // the blank one (0x20000 of the region) is not programmed.
    EXPECT_TRUE(has(text, "\"sectors_erased\":125,\"sectors_programmed\":124")) << text;
    EXPECT_EQ(count_of(text, "sectors_held"), 1u);
}

// wdisk's units: sectors, or with fast 64 KB blocks and the sectors of the
// block the file ends inside.
struct disk_case {
    const char* name;
    uint32_t flash_size;
    uint32_t file_size;
    bool fast;
};

class DiffDisk : public testing::TestWithParam<disk_case> {};

std::vector<std::string> wdisk_args(const std::string& img, const disk_case& c, bool diff = true)
{
    std::vector<std::string> a{"wdisk", img};
    if (c.fast)
        a.push_back("fast");
    if (diff)
        a.push_back("diff");
    return a;
}

// A rerun onto a disk that holds the file: nothing erased or programmed, and
// the output is the plain command's with one line more.
TEST_P(DiffDisk, IdenticalRerunErasesAndProgramsNothing)
{
    const disk_case& c = GetParam();
    temp_dir dir;
    const auto img = dir.file("disk.img");
    bytes file = random_bytes(c.file_size, 11);
    std::fill_n(file.begin() + 0x200, 0x100, uint8_t{0xFF});
    write_file(img, file);
    auto b = service_board(c.flash_size, 12);
    const tool_run plain = run_tool(b, wdisk_args(img, c, false));
    ASSERT_EQ(plain.status, 0);
    const bytes written = b.flash();

    const auto r = traced(b, wdisk_args(img, c));
    EXPECT_EQ(r.run.status, 0);
    EXPECT_TRUE(r.frames(op_sector_erase, c.flash_size).empty());
    EXPECT_TRUE(r.frames(op_block_erase, c.flash_size).empty());
    EXPECT_TRUE(r.frames(op_program, c.flash_size).empty());
    EXPECT_EQ(b.flash(), written);
    const std::string n = std::to_string(c.file_size / sector);
    EXPECT_EQ(without_progress(r.run.out),
              with_held_line(without_progress(plain.out), n + " of " + n + " sectors already held the data"));
}

// A blank disk is programmed without any erase, page for page as the plain
// write programs it.
TEST_P(DiffDisk, BlankDiskIsProgrammedWithoutAnErase)
{
    const disk_case& c = GetParam();
    temp_dir dir;
    const auto img = dir.file("disk.img");
    write_file(img, random_bytes(c.file_size, 13));
    auto plain = make_board("LG", c.flash_size);
    auto diff = make_board("LG", c.flash_size);
    const auto rp = traced(plain, wdisk_args(img, c, false));
    const auto rd = traced(diff, wdisk_args(img, c));
    EXPECT_EQ(rd.run.status, 0);
    EXPECT_TRUE(rd.frames(op_sector_erase, c.flash_size).empty());
    EXPECT_TRUE(rd.frames(op_block_erase, c.flash_size).empty());
    EXPECT_EQ(rd.frames(op_program, c.flash_size), rp.frames(op_program, c.flash_size));
    EXPECT_EQ(diff.flash(), plain.flash());
    EXPECT_EQ(diff.protocol_violations(), 0u);
}

// One byte changed in a programmed unit: that unit alone is erased (a
// sector, or with fast its whole block) and only its pages are programmed.
// The last byte of a file that ends inside a block is written too.
TEST_P(DiffDisk, OneChangedByteRewritesItsUnitOnly)
{
    const disk_case& c = GetParam();
    temp_dir dir;
    const auto img = dir.file("disk.img");
    bytes file = random_bytes(c.file_size, 14);
    write_file(img, file);
    auto b = service_board(c.flash_size, 15);
    ASSERT_EQ(run_tool(b, wdisk_args(img, c, false)).status, 0);

    for (uint32_t at : {uint32_t{0x1234}, c.file_size - 1}) {
        SCOPED_TRACE(at);
        file[at] ^= 0x81;
        write_file(img, file);
        const auto r = traced(b, wdisk_args(img, c));
        EXPECT_EQ(r.run.status, 0) << r.run.out.substr(r.run.out.size() - 200);
        const bool in_block = c.fast && (at & ~(block - 1)) + block <= c.file_size;
        const uint32_t unit = in_block ? block : sector;
        const uint32_t first = at & ~(unit - 1);
        EXPECT_EQ(r.frames(in_block ? op_block_erase : op_sector_erase, c.flash_size),
                  std::vector<uint32_t>{first});
        EXPECT_TRUE(r.frames(in_block ? op_sector_erase : op_block_erase, c.flash_size).empty());
        const auto pages = r.frames(op_program, c.flash_size);
        EXPECT_EQ(pages.size(), unit / 0x100);
        for (uint32_t p : pages)
            EXPECT_EQ(p & ~(unit - 1), first) << std::hex << p;
        EXPECT_TRUE(std::equal(file.begin(), file.end(), b.flash().begin()));
    }
    EXPECT_EQ(b.protocol_violations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Disk, DiffDisk,
                         testing::Values(disk_case{"Sectors", 0x800000, 0x23000, false},
                                         disk_case{"FastBlocks", 0x800000, 0x23000, true},
                                         disk_case{"FastAbove16MB", 0x2000000, 0x1030000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk partly holding the file, partly blank, partly other data: the
// matched units are never erased (not by their own erase, nor by a later
// unit's), each other unit is erased at most once and only when it is not
// blank, and every byte is read back as the file has it.
TEST(DiffDisk, MixedDiskTouchesOnlyWhatDiffers)
{
    const uint32_t size = 0x800000;
    const uint32_t len = 0x50000;
    temp_dir dir;
    const auto img = dir.file("disk.img");
    const bytes file = random_bytes(len, 21);
    write_file(img, file);
    bytes flash = random_bytes(size, 22);
    // Block 1 holds the file, block 2 is blank, in block 3 one sector holds
    // the file and one is blank.
    std::copy_n(file.begin() + 0x10000, block, flash.begin() + 0x10000);
    std::fill_n(flash.begin() + 0x20000, block, uint8_t{0xFF});
    std::copy_n(file.begin() + 0x31000, sector, flash.begin() + 0x31000);
    std::fill_n(flash.begin() + 0x35000, sector, uint8_t{0xFF});

    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "sectors");
        sim::board b(board_config_for("LG", size), flash);
        std::vector<std::pair<uint32_t, uint32_t>> changes;
        b.on_flash_change([&](uint32_t a, uint32_t n) { changes.emplace_back(a, n); });
        const auto r = traced(b, fast ? std::vector<std::string>{"wdisk", img, "fast", "diff"}
                                      : std::vector<std::string>{"wdisk", img, "diff"});
        EXPECT_EQ(r.run.status, 0);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), b.flash().begin()));
        EXPECT_TRUE(std::equal(flash.begin() + len, flash.end(), b.flash().begin() + len));
        for (const auto& [a, n] : changes) {
            EXPECT_FALSE(a < 0x20000 && a + n > 0x10000) << "the matched block changed at " << std::hex << a;
            if (!fast) {
                EXPECT_FALSE(a < 0x32000 && a + n > 0x31000) << "the matched sector changed at " << std::hex << a;
            }
        }
        const auto sectors = r.frames(op_sector_erase, size);
        const auto blocks = r.frames(op_block_erase, size);
        expect_each_erased_once(sectors);
        expect_each_erased_once(blocks);
        if (fast) {
            EXPECT_EQ(blocks, (std::vector<uint32_t>{0x00000, 0x30000, 0x40000}));
            EXPECT_TRUE(sectors.empty());
        } else {
            for (uint32_t a : sectors) {
                EXPECT_FALSE(a >= 0x10000 && a < 0x30000) << std::hex << a;
                EXPECT_NE(a, 0x31000u);
                EXPECT_NE(a, 0x35000u);
            }
            EXPECT_EQ(sectors.size(), 16u + 14u + 16u);
        }
        EXPECT_TRUE(has(r.run.out, fast ? "\n16 of 80 sectors already held the data\n"
                                        : "\n17 of 80 sectors already held the data\n"))
            << r.run.out.substr(r.run.out.size() - 200);
        EXPECT_EQ(b.protocol_violations(), 0u);
    }
}

// A byte that does not take its program is caught by the read-back, in a
// unit that was erased and in a blank one programmed without an erase.
TEST(DiffDisk, EveryProgrammedByteIsReadBack)
{
    const uint32_t size = 0x800000;
    temp_dir dir;
    const auto img = dir.file("disk.img");
    bytes file = random_bytes(0x4000, 31);
    file[0x1777] = 0x5A;
    file[0x2888] = 0x5A;
    write_file(img, file);
    bytes flash(size, 0xFF);
    std::copy_n(random_bytes(sector, 32).begin(), sector, flash.begin() + 0x1000); // to be erased
    for (uint32_t weak : {0x2888u, 0x1777u}) {
        SCOPED_TRACE(weak);
        auto cfg = board_config_for("LG", size);
        cfg.faults.weak_bytes = {weak};
        sim::board b(cfg, flash);
        const tool_run r = run_tool(b, {"wdisk", img, "diff"});
        EXPECT_EQ(r.status, 1);
        char text[96];
        std::snprintf(text, sizeof text, "Flash does not hold the data written: address %08X reads FF, expected 5A\n",
                      weak);
        EXPECT_TRUE(has(r.out, text)) << r.out.substr(r.out.size() - 300);
    }
}

// SFDP tables as a part may give them: erase types of (size as a power of
// two, opcode).
bytes sfdp_with_erase_types(uint32_t size, std::vector<std::pair<uint8_t, uint8_t>> types)
{
    bytes t = sim::make_sfdp(size);
    const size_t at = 0x30 + 7 * 4;
    std::fill_n(t.begin() + at, 8, uint8_t{0});
    for (size_t i = 0; i < types.size(); ++i) {
        t[at + 2 * i] = types[i].first;
        t[at + 2 * i + 1] = types[i].second;
    }
    return t;
}

struct sfdp_case {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> types;
    uint8_t block_op; // 0: no 64 KB erase
};

class FastEraseFromSfdp : public testing::TestWithParam<sfdp_case> {};

// A part sized by its SFDP table erases its 64 KB blocks with the opcode
// the table gives; one whose table offers none (only 4 KB and 32 KB, or a
// 256 KB erase at D8) gets sector erases and says so once. No erase ever
// reaches a unit that already held its data.
TEST_P(FastEraseFromSfdp, UsesThePartsOwnBlockErase)
{
    const sfdp_case& c = GetParam();
    const uint32_t size = 0x1400000; // 20 MB: no row of the part table
    auto cfg = board_config_for("LG", size);
    ASSERT_EQ(sim::find_part(cfg.jedec_id), nullptr);
    cfg.sfdp_data = sfdp_with_erase_types(size, c.types);
    temp_dir dir;
    const auto img = dir.file("disk.img");
    const bytes file = random_bytes(0x80000, 41);
    write_file(img, file);
    bytes flash = random_bytes(size, 42);
    std::copy_n(file.begin() + 0x40000, block, flash.begin() + 0x40000); // holds its data

    for (const bool diff : {false, true}) {
        SCOPED_TRACE(diff ? "diff" : "plain");
        sim::board b(cfg, flash);
        std::vector<std::pair<uint32_t, uint32_t>> changes;
        b.on_flash_change([&](uint32_t a, uint32_t n) { changes.emplace_back(a, n); });
        const auto r = traced(b, diff ? std::vector<std::string>{"wdisk", img, "fast", "diff"}
                                      : std::vector<std::string>{"wdisk", img, "fast"});
        EXPECT_EQ(r.run.status, 0) << r.run.out.substr(0, 600);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), b.flash().begin()));
        EXPECT_TRUE(std::equal(flash.begin() + file.size(), flash.end(), b.flash().begin() + file.size()));
        EXPECT_EQ(count_of(r.run.out, "The flash part has no 64 KB block erase; erasing 4 KB sectors.\n"),
                  c.block_op ? 0u : 1u);
        std::vector<uint32_t> units;
        for (uint32_t a = 0; a < file.size(); a += c.block_op ? block : sector)
            if (!diff || a < 0x40000 || a >= 0x50000)
                units.push_back(a);
        EXPECT_EQ(trace_addresses(r.trace, c.block_op ? c.block_op : op_sector_erase, 4), units);
        if (c.block_op != op_block_erase) {
            EXPECT_TRUE(trace_addresses(r.trace, op_block_erase, 4).empty());
        }
        for (const auto& [a, n] : changes) {
            const bool in_matched = a < 0x50000 && a + n > 0x40000;
            EXPECT_FALSE(diff && in_matched) << "the matched block changed at " << std::hex << a;
        }
        EXPECT_EQ(b.protocol_violations(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Disk, FastEraseFromSfdp,
    testing::Values(sfdp_case{"BlockEraseAtDC", {{12, 0x20}, {15, 0x52}, {16, 0xDC}, {18, 0xD8}}, 0xDC},
                    sfdp_case{"BlockEraseAtD8", {{12, 0x20}, {16, 0xD8}}, 0xD8},
                    sfdp_case{"NoBlockErase", {{12, 0x20}, {15, 0x52}}, 0},
                    sfdp_case{"D8Erases256KB", {{12, 0x20}, {18, 0xD8}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct geometry_case {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> types; // empty: the table lists none
    uint8_t page_log2;                              // 0: a table without the page size
    uint8_t sector_op;                              // 0: no 4 KB erase
    uint32_t page;
};

class GeometryFromSfdp : public testing::TestWithParam<geometry_case> {};

// The 4 KB erase and the page come from the part's SFDP table as the 64 KB
// erase does: the opcode of its 4 KB erase type (with no erase types
// listed, the one its first dword gives), and the page from its eleventh
// dword (at most 256 bytes a program). A part with no 4 KB erase is not
// written at all.
TEST_P(GeometryFromSfdp, ErasesAndProgramsAsThePartSays)
{
    const geometry_case& c = GetParam();
    const uint32_t size = 0x1400000; // no row of the part table
    auto cfg = board_config_for("LG", size);
    bytes table = sfdp_with_erase_types(size, c.types);
    if (c.page_log2) {
        constexpr size_t dwords = 11;
        table.resize(0x30 + dwords * 4, 0xFF);
        table[11] = dwords;
        table[0x30 + 10 * 4] = static_cast<uint8_t>(c.page_log2 << 4 | 0x0F);
    }
    cfg.sfdp_data = table;
    temp_dir dir;
    const auto img = dir.file("disk.img");
    const bytes file = random_bytes(0x2000, 43);
    write_file(img, file);
    const bytes flash = random_bytes(size, 44);
    sim::board b(cfg, flash);
    const auto r = traced(b, {"wdisk", img});
    const std::vector<uint32_t> programs = r.frames(op_program, size);
    if (c.sector_op == 0) {
        EXPECT_EQ(r.run.status, 1);
        EXPECT_TRUE(has(r.run.out, "The flash part has no 4 KB sector erase; it cannot be written.\nError\n"))
            << r.run.out;
        EXPECT_TRUE(programs.empty());
        EXPECT_EQ(b.flash(), flash);
        return;
    }
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_TRUE(std::equal(file.begin(), file.end(), b.flash().begin()));
    EXPECT_EQ(r.frames(c.sector_op, size), (std::vector<uint32_t>{0, sector}));
    if (c.sector_op != op_sector_erase) {
        EXPECT_TRUE(r.frames(op_sector_erase, size).empty());
    }
    std::vector<uint32_t> pages;
    for (uint32_t a = 0; a < file.size(); a += c.page)
        pages.push_back(a);
    EXPECT_EQ(programs, pages);
    EXPECT_EQ(b.protocol_violations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Disk, GeometryFromSfdp,
    testing::Values(geometry_case{"SectorEraseAt21", {{12, 0x21}, {16, 0xD8}}, 0, 0x21, 0x100},
                    geometry_case{"NoTypesListedFirstDwordsErase", {}, 0, 0x20, 0x100},
                    geometry_case{"No4KbErase", {{15, 0x52}, {16, 0xD8}}, 0, 0, 0},
                    geometry_case{"Pages64", {{12, 0x20}, {16, 0xD8}}, 6, 0x20, 0x40},
                    geometry_case{"Pages512ProgrammedIn256s", {{12, 0x20}}, 9, 0x20, 0x100}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
