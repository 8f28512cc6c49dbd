// "wdisk", "rdisk" and "vdisk" end to end on simulated boards.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <sstream>

#include "progress_line.h"
#include "scratch_device.h"
#include "sim/text.h"
#include "support/harness.h"

namespace {

constexpr uint32_t bios_len = 0x40000;

bool contains(const std::string& out, const std::string& text)
{
    return out.find(text) != std::string::npos;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A board whose flash holds pseudo-random bytes everywhere, so that a
// misplaced or wrapped address reads or keeps bytes that do not match.
sim::board random_board(uint32_t size, uint32_t seed = 1)
{
    return sim::board(board_config_for("LG", size), random_bytes(size, seed));
}

std::vector<uint8_t> flash_of(sim::board& b)
{
    return {b.flash().begin(), b.flash().end()};
}

// Runs a command with the SPI trace on and returns the trace.
std::string traced(sim::board& b, const std::vector<std::string>& args, tool_run& r)
{
    std::ostringstream trace;
    b.trace_spi(&trace);
    r = run_tool(b, args);
    b.trace_spi(nullptr);
    return trace.str();
}

int addr_bytes(uint32_t flash_size)
{
    return flash_size > 0x1000000 ? 4 : 3;
}

// The two steps that a read or a verify reports for every page up to `end`.
std::vector<progress_step> page_steps(uint32_t end, uint32_t total, int first, int second)
{
    std::vector<progress_step> steps;
    for (uint32_t p = 0; p < end; p += 0x100) {
        steps.push_back({p, total, first});
        steps.push_back({p, total, second});
    }
    return steps;
}

class DiskRoundTrip : public testing::TestWithParam<uint32_t> {};

// rdisk saves exactly the disk and vdisk of that file agrees with the flash:
// on a 32 MB part, the disk above 16 MB is reached only by 4-byte addresses,
// and a wrapped address would read other bytes. A file differing in one
// byte fails at its page.
TEST_P(DiskRoundTrip, RdiskThenVdisk)
{
    const uint32_t size = GetParam();
    const uint32_t disk = size - bios_len;
    auto b = random_board(size);
    temp_dir dir;
    const auto img = dir.file("disk.img");

    auto r = run_tool(b, {"rdisk", img});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "Read flash disk image and write to " + img + ":\n")) << r.out;
    char last[64];
    std::snprintf(last, sizeof last, "\rADDR : %x/%x  [ 906]\nOk\n", disk - 0x100, disk);
    EXPECT_TRUE(ends_with(r.out, last));
    const auto saved = read_file(img);
    ASSERT_EQ(saved.size(), disk);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), b.flash().begin()));
    EXPECT_EQ(steps_differ(progress_steps(r.out), page_steps(disk, disk, 904, 906)), "");

    r = run_tool(b, {"vdisk", img});
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 400);
    EXPECT_TRUE(contains(r.out, "Verify flash disk image and file " + img + ":\n"));
    std::snprintf(last, sizeof last, "\rADDR : %x/%x  [ 950]\nOk\n", disk - 0x100, disk);
    EXPECT_TRUE(ends_with(r.out, last));
    EXPECT_EQ(steps_differ(progress_steps(r.out), page_steps(disk, disk, 948, 950)), "");

    auto changed = saved;
    changed[0x12345] ^= 0x01;
    write_file(img, changed);
    r = run_tool(b, {"vdisk", img});
    EXPECT_EQ(r.status, 1);
    std::snprintf(last, sizeof last, "\rADDR : 12300/%x  [ 950]\nVerify file data error\nError\n",
                  disk);
    EXPECT_TRUE(ends_with(r.out, last));
    EXPECT_EQ(steps_differ(progress_steps(r.out), page_steps(0x12400, disk, 948, 950)), "");
    EXPECT_EQ(b.protocol_violations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Disk, DiskRoundTrip, testing::Values(0x800000u, 0x2000000u),
                         [](const auto& info) { return std::to_string(info.param >> 20) + "MB"; });

class WdiskShortFile : public testing::TestWithParam<uint32_t> {};

// Only the three sectors the file reaches are erased, each once; the all-0xFF
// page is counted and not programmed; the rest of the flash keeps its bytes.
TEST_P(WdiskShortFile, ErasesAndWritesOnlyWhatTheFileReaches)
{
    const uint32_t size = GetParam();
    auto b = random_board(size);
    const auto before = flash_of(b);
    temp_dir dir;
    const auto img = dir.file("short.img");
    auto file = random_bytes(0x3000, 7);
    std::fill(file.begin() + 0x1100, file.begin() + 0x1200, 0xFF);
    write_file(img, file);

    tool_run r;
    const auto trace = traced(b, {"wdisk", img}, r);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "Write flash disk image from " + img + ":\n"));
    EXPECT_TRUE(ends_with(r.out, "\rADDR : 2f00/3000  [ 861]\n1 blank data block(s) skipped\nOk\n"))
        << r.out.substr(r.out.size() - 200);

    EXPECT_EQ(trace_addresses(trace, 0x20, addr_bytes(size)),
              (std::vector<uint32_t>{0x0000, 0x1000, 0x2000}));
    std::vector<uint32_t> pages;
    for (uint32_t p = 0; p < 0x3000; p += 0x100)
        if (p != 0x1100)
            pages.push_back(p);
    EXPECT_EQ(trace_addresses(trace, 0x02, addr_bytes(size)), pages);
    // Every page announces itself; only those it programs report around the
    // program.
    std::vector<progress_step> steps;
    for (uint32_t p = 0; p < 0x3000; p += 0x100) {
        steps.push_back({p, 0x3000, 846});
        if (p != 0x1100) {
            steps.push_back({p, 0x3000, 859});
            steps.push_back({p, 0x3000, 861});
        }
    }
    EXPECT_EQ(steps_differ(progress_steps(r.out), steps), "");

    const auto after = flash_of(b);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), after.begin()));
    EXPECT_TRUE(std::equal(after.begin() + 0x3000, after.end(), before.begin() + 0x3000));
    EXPECT_EQ(b.protocol_violations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Disk, WdiskShortFile, testing::Values(0x800000u, 0x1000000u, 0x2000000u),
                         [](const auto& info) { return std::to_string(info.param >> 20) + "MB"; });

// The largest file the disk takes is written whole and verifies; bytes of
// the BIOS region above it are not touched.
TEST(Disk, WdiskOfAWholeDiskImageVerifies)
{
    const uint32_t size = 0x800000;
    auto b = random_board(size);
    const auto before = flash_of(b);
    temp_dir dir;
    const auto img = dir.file("whole.img");
    const auto file = random_bytes(size - bios_len, 9);
    write_file(img, file);

    auto r = run_tool(b, {"wdisk", img});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, "\n0 blank data block(s) skipped\nOk\n"));
    EXPECT_TRUE(std::equal(file.begin(), file.end(), b.flash().begin()));
    EXPECT_TRUE(std::equal(before.end() - bios_len, before.end(), b.flash().end() - bios_len));

    r = run_tool(b, {"vdisk", img});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(b.protocol_violations(), 0u);
}

struct fast_case {
    const char* name;
    uint32_t flash_size;
    uint32_t file_size;
    const char* word; // the option word as typed
};

class WdiskFast : public testing::TestWithParam<fast_case> {};

// With "fast" each 64 KB block the file covers whole is erased with one
// block erase just before its first page, the sectors of a block the file
// ends inside one by one; the pages programmed, the standard output and the
// flash are those of a plain wdisk. On a 32 MB part the blocks above 16 MB
// take 4-byte addresses.
TEST_P(WdiskFast, ErasesWholeBlocksAndOtherwiseWritesAsWithoutIt)
{
    const fast_case& c = GetParam();
    const int ab = addr_bytes(c.flash_size);
    temp_dir dir;
    const auto img = dir.file("disk.img");
    auto file = random_bytes(c.file_size, 11);
    // A blank page in a whole block and in the block the file ends in.
    std::fill(file.begin() + 0x200, file.begin() + 0x300, 0xFF);
    std::fill(file.end() - 0x100, file.end(), 0xFF);
    write_file(img, file);

    auto plain = random_board(c.flash_size, 5);
    auto fast = random_board(c.flash_size, 5);
    tool_run rp, rf;
    const auto tp = traced(plain, {"wdisk", img}, rp);
    const auto tf = traced(fast, {"wdisk", img, c.word}, rf);
    EXPECT_EQ(rf.status, 0) << rf.out.substr(rf.out.size() > 300 ? rf.out.size() - 300 : 0);
    EXPECT_EQ(rp.status, 0);
    EXPECT_EQ(rf.out, rp.out);
    EXPECT_TRUE(flash_of(fast) == flash_of(plain));
    EXPECT_TRUE(std::equal(file.begin(), file.end(), fast.flash().begin()));

    const uint32_t whole = c.file_size & ~0xFFFFu;
    std::vector<uint32_t> blocks, sectors;
    for (uint32_t a = 0; a < whole; a += 0x10000)
        blocks.push_back(a);
    for (uint32_t a = whole; a < c.file_size; a += 0x1000)
        sectors.push_back(a);
    EXPECT_EQ(trace_addresses(tf, 0xD8, ab), blocks);
    EXPECT_EQ(trace_addresses(tf, 0x20, ab), sectors);
    EXPECT_EQ(trace_addresses(tf, 0x02, ab), trace_addresses(tp, 0x02, ab));
    EXPECT_EQ(fast.erase_count(), blocks.size() + sectors.size());
    EXPECT_EQ(fast.protocol_violations(), 0u);

    // Each block's erase comes just before its first page.
    auto frame = [ab](uint8_t op, uint32_t a) {
        std::string f = sim::strprintf("%02X", op);
        for (int i = ab - 1; i >= 0; --i)
            f += sim::strprintf(" %02X", (a >> 8 * i) & 0xFF);
        return f;
    };
    for (uint32_t a : blocks) {
        const size_t at_erase = tf.find(frame(0xD8, a) + "\n");
        const size_t at_page = tf.find(frame(0x02, a) + " ");
        ASSERT_NE(at_erase, std::string::npos) << std::hex << a;
        ASSERT_NE(at_page, std::string::npos) << std::hex << a;
        EXPECT_LT(at_erase, at_page);
        EXPECT_EQ(tf.substr(at_erase, at_page - at_erase).find("\n02 "), std::string::npos)
            << "a page was programmed between block " << std::hex << a << "'s erase and its first page";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Disk, WdiskFast,
    testing::Values(fast_case{"TwoBlocksAndThreeSectors", 0x800000, 0x23000, "fast"},
                    fast_case{"ExactlyOneBlock", 0x800000, 0x10000, "FAST"},
                    fast_case{"LessThanABlock", 0x800000, 0x3000, "Fast"},
                    fast_case{"AcrossSixteenMegabytes32MB", 0x2000000, 0x1030000, "fast"}),
    [](const auto& info) { return std::string(info.param.name); });

// A power cut at any erase or program of a fast write leaves the block being
// written old, erased or partly programmed and later blocks as they were;
// the same command run again completes the disk.
TEST(Disk, WdiskFastAfterAPowerCutCompletesOnARerun)
{
    const uint32_t size = 0x800000;
    const auto start = random_bytes(size, 21);
    temp_dir dir;
    const auto img = dir.file("disk.img");
    const auto file = random_bytes(0x21000, 22);
    write_file(img, file);
    sim::board whole(board_config_for("LG", size), start);
    ASSERT_EQ(run_tool(whole, {"wdisk", img, "fast"}).status, 0);
    const uint32_t n = whole.erase_count() + whole.program_count();

    for (uint32_t k = 1; k <= n; k += 7) {
        SCOPED_TRACE("power cut at erase/program " + std::to_string(k) + " of " + std::to_string(n));
        auto cfg = board_config_for("LG", size);
        cfg.faults.power_cut_after = k;
        sim::board b(cfg, start);
        EXPECT_THROW(run_tool(b, {"wdisk", img, "fast"}), sim::power_lost);
        // Beyond the file nothing is touched (the sweep of every write
        // command checks block by block).
        const auto cut = flash_of(b);
        EXPECT_TRUE(std::equal(cut.begin() + 0x21000, cut.end(), start.begin() + 0x21000));

        sim::board again(board_config_for("LG", size), cut);
        const auto r = run_tool(again, {"wdisk", img, "fast"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), again.flash().begin()));
        EXPECT_TRUE(std::equal(again.flash().begin() + 0x21000, again.flash().end(), start.begin() + 0x21000));
        EXPECT_EQ(again.protocol_violations(), 0u);
    }
}

struct weak_disk_case {
    const char* name;
    std::vector<uint32_t> weak; // disk offsets of bytes that take no program
};

class WdiskWeakByte : public testing::TestWithParam<weak_disk_case> {};

// A byte that does not take its program is found by the read-back wherever
// it lies on a full disk: in the first sector, long done when the command
// ends, or in the last; with both, the lower address is reported.
TEST_P(WdiskWeakByte, IsReportedAtTheEndOfAFullDisk)
{
    const uint32_t size = 0x800000;
    const uint32_t disk = size - bios_len;
    auto cfg = board_config_for("LG", size);
    cfg.faults.weak_bytes = GetParam().weak;
    sim::board b(cfg, random_bytes(size, 3));
    temp_dir dir;
    const auto img = dir.file("whole.img");
    auto file = random_bytes(disk, 4);
    for (uint32_t a : GetParam().weak)
        file[a] = 0x5A;
    write_file(img, file);

    const auto r = run_tool(b, {"wdisk", img});
    EXPECT_EQ(r.status, 1);
    const uint32_t first = *std::min_element(GetParam().weak.begin(), GetParam().weak.end());
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  "\rADDR : %x/%x  [ 861]\n0 blank data block(s) skipped\n"
                  "Flash does not hold the data written: address %08X reads FF, expected 5A\n"
                  "Error\n",
                  disk - 0x100, disk, first);
    EXPECT_TRUE(ends_with(r.out, tail)) << r.out.substr(r.out.size() - 200);
    EXPECT_EQ(count_of(r.out, "Flash does not hold"), 1u);
    EXPECT_EQ(b.protocol_violations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Disk, WdiskWeakByte,
    testing::Values(weak_disk_case{"FirstSector", {0x10}},
                    weak_disk_case{"LastSector", {0x7BFFF0}},
                    weak_disk_case{"FirstAndLastSector", {0x7BFFF0, 0x10}},
                    weak_disk_case{"TwoInTheFirstSector", {0xFFF, 0x0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct refused_file {
    const char* name;
    uint32_t bytes;
};

class WdiskRefusesFileSize : public testing::TestWithParam<refused_file> {};

TEST_P(WdiskRefusesFileSize, BeforeTouchingTheFlash)
{
    auto b = random_board(0x800000);
    const auto before = flash_of(b);
    temp_dir dir;
    const auto img = dir.file("bad.img");
    write_file(img, std::vector<uint8_t>(GetParam().bytes, 0x00));

    tool_run r;
    const auto trace = traced(b, {"wdisk", img}, r);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        ends_with(r.out, "Write flash disk image from " + img + ":\nfile size error\nError\n"))
        << r.out;
    EXPECT_TRUE(trace_addresses(trace, 0x20, 3).empty());
    EXPECT_TRUE(trace_addresses(trace, 0x02, 3).empty());
    EXPECT_EQ(flash_of(b), before);
}

INSTANTIATE_TEST_SUITE_P(Disk, WdiskRefusesFileSize,
                         testing::Values(refused_file{"NotWholeSectors", 0x1800},
                                         refused_file{"OneSectorOverTheDisk", 0x7C1000},
                                         refused_file{"OneByte", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Disk, WdiskOfAnEmptyFileTouchesNothing)
{
    auto b = random_board(0x800000);
    const auto before = flash_of(b);
    temp_dir dir;
    const auto img = dir.file("empty.img");
    write_file(img, {});

    tool_run r;
    const auto trace = traced(b, {"wdisk", img}, r);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, "Write flash disk image from " + img +
                                     ":\n\n0 blank data block(s) skipped\nOk\n"));
    EXPECT_TRUE(trace_addresses(trace, 0x20, 3).empty());
    EXPECT_EQ(flash_of(b), before);
}

// Pages that are all 0xFF are left to the erase: every one is counted and
// none is programmed, and the sectors read back erased.
TEST(Disk, WdiskOfAnErasedImageOnlyErases)
{
    auto b = random_board(0x800000);
    temp_dir dir;
    const auto img = dir.file("ff.img");
    write_file(img, std::vector<uint8_t>(0x2000, 0xFF));

    tool_run r;
    const auto trace = traced(b, {"wdisk", img}, r);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, "\n32 blank data block(s) skipped\nOk\n"));
    EXPECT_EQ(trace_addresses(trace, 0x20, 3), (std::vector<uint32_t>{0x0000, 0x1000}));
    EXPECT_TRUE(trace_addresses(trace, 0x02, 3).empty());
    EXPECT_TRUE(std::all_of(b.flash().begin(), b.flash().begin() + 0x2000,
                            [](uint8_t v) { return v == 0xFF; }));
}

// The verify always covers the whole disk, so an image shorter than the disk
// fails once it runs out.
TEST(Disk, VdiskOfAShortImageRunsOutOfFile)
{
    auto b = random_board(0x800000);
    temp_dir dir;
    const auto img = dir.file("part.img");
    write_file(img, random_bytes(0x10000, 3));
    ASSERT_EQ(run_tool(b, {"wdisk", img}).status, 0);

    auto r = run_tool(b, {"vdisk", img});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, "\rADDR : ff00/7c0000  [ 950]\nRead file data error\nError\n"))
        << r.out.substr(r.out.size() - 200);
}

struct controller_fault {
    const char* name;
    uint32_t error_after; // the Nth erase or page program raises the error
    uint8_t fill;         // image byte
};

class WdiskControllerError : public testing::TestWithParam<controller_fault> {};

// An erase error is caught even in a sector that has nothing to program.
TEST_P(WdiskControllerError, EndsTheWrite)
{
    const auto& c = GetParam();
    auto cfg = board_config_for("LG", 0x800000);
    cfg.faults.spi_error_after = c.error_after;
    cfg.faults.spi_error = 0x04;
    sim::board b(cfg, random_bytes(cfg.size, 5));
    temp_dir dir;
    const auto img = dir.file("img");
    write_file(img, std::vector<uint8_t>(0x2000, c.fill));

    auto r = run_tool(b, {"wdisk", img});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, "\nSPI error, status = 04\nError\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "skipped"));
}

INSTANTIATE_TEST_SUITE_P(Disk, WdiskControllerError,
                         testing::Values(controller_fault{"EraseOfABlankSector", 1, 0xFF},
                                         controller_fault{"PageProgram", 2, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

// A part below 8 MB has no disk (one of 256 KB has no room at all below
// the BIOS region): the command line refuses at once, without "Error", and
// no output file is made.
TEST(Disk, FourMegabyteBoardRefusesTheDiskCommands)
{
    for (const uint32_t size : {0x400000u, 0x200000u, 0x40000u})
    for (const char* cmd : {"wdisk", "rdisk", "vdisk"}) {
        SCOPED_TRACE(size);
        auto b = random_board(size);
        const auto before = flash_of(b);
        temp_dir dir;
        const auto img = dir.file("disk.img");
        if (std::string(cmd) != "rdisk")
            write_file(img, std::vector<uint8_t>(0x1000, 0));
        tool_run r;
        const auto trace = traced(b, {cmd, img}, r);
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_TRUE(ends_with(r.out, "\nInternal SPI Flash disk not supported\n")) << cmd << r.out;
        EXPECT_FALSE(contains(r.out, "Error")) << cmd;
        EXPECT_TRUE(trace_addresses(trace, 0x03, 3).empty()) << cmd;
        EXPECT_EQ(flash_of(b), before) << cmd;
        if (std::string(cmd) == "rdisk") {
            EXPECT_FALSE(std::filesystem::exists(img));
        }
    }
}

TEST(Disk, FilesThatCannotBeOpened)
{
    auto b = random_board(0x800000);
    temp_dir dir;
    const auto missing = dir.file("missing.img");
    const auto no_dir = dir.file("no/such/dir.img");

    auto r = run_tool(b, {"wdisk", missing});
    EXPECT_TRUE(ends_with(r.out, "\nunable to open input file " + missing + "\nError\n"));
    r = run_tool(b, {"vdisk", missing});
    EXPECT_TRUE(ends_with(r.out, "\nunable to open input file " + missing + "\nError\n"));
    r = run_tool(b, {"rdisk", no_dir});
    EXPECT_TRUE(ends_with(r.out, "\nunable to open output file " + no_dir + " (" +
                                     std::strerror(ENOENT) + ")\nError\n"));
    EXPECT_EQ(r.status, 1);
}

// A file system that takes no more bytes fails the save; the image must not
// pass for saved.
TEST(Disk, RdiskIntoAFullDeviceFails)
{
    // The simulator's tests run on Linux, which always has the full device.
    ASSERT_TRUE(std::filesystem::exists("/dev/full"));
    temp_dir dir;
    const std::string full = scratch_device(dir, "full");
    auto b = random_board(0x800000);
    auto r = run_tool(b, {"rdisk", full});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, "\nWrite file data error (" + std::string(std::strerror(ENOSPC)) +
                                     ")\nError\n"));
}

} // namespace
