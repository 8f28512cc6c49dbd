// "ufdd" and "fddver" end to end on simulated boards.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ops/disk/fdd_driver.h"
#include "support/harness.h"

namespace {

// Length of the region at the top of the flash. The tests place the driver at offset 0x3F000 in
// it, which is the last 4 KB sector of the part whatever the part's size.
constexpr uint32_t bios_len = 0x40000;

// The size check has to come first: with a tail longer than the string the subtraction would wrap
// and compare would throw instead of the helper returning false.
bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Start of the last 256 KB: a part of 0x800000 bytes gives 0x7C0000, so the driver's sector is at
// 0x7FF000. The size must be at least bios_len or the result wraps.
uint32_t bios_base_of(uint32_t size)
{
    return size - bios_len;
}

std::vector<uint8_t> flash_of(sim::board& b)
{
    return {b.flash().begin(), b.flash().end()};
}

// A driver block: the signature, filler code, and the version tag with its
// text at `at` (none when `at` is 0).
std::vector<uint8_t> driver_block(size_t at, const std::string& version, bool nul = true)
{
    auto block = random_bytes(fdd::block_len, 11);
    for (auto& v : block)
        v |= 0x80; // no NUL, CR or LF among the filler
    block[0] = 0x55;
    block[1] = 0xAA;
    if (at) {
        std::memcpy(block.data() + at, fdd::version_tag, fdd::version_tag_len);
        const size_t text = at + fdd::version_tag_len;
        // A version too long for the rest of the block is cut, so the copy stays inside it. This
        // needs the tag itself to fit: at plus the tag's length must not exceed block_len.
        const size_t n = std::min(version.size(), fdd::block_len - text);
        std::memcpy(block.data() + text, version.data(), n);
        if (nul && text + n < fdd::block_len)
            block[text + n] = 0;
    }
    return block;
}

// The parameter is the flash size in bytes.
class Ufdd : public testing::TestWithParam<uint32_t> {};

// The new driver lands in the first half of the 0x3F000 sector; the board's
// records in the upper half, and every other byte of the flash, stay.
TEST_P(Ufdd, ReplacesTheDriverAndKeepsTheRecords)
{
    const uint32_t size = GetParam();
    const uint32_t sector = bios_base_of(size) + 0x3F000;
    // Random contents rather than a blank part, so that a record lost or moved by the update shows
    // in the comparison.
    sim::board b(board_config_for("LG", size), random_bytes(size, 2));
    const auto before = flash_of(b);
    temp_dir dir;
    const auto file = dir.file("FDD.ROM");
    const auto driver = driver_block(0x180, "3.2");
    write_file(file, driver);

    std::ostringstream trace;
    b.trace_spi(&trace);
    auto r = run_tool(b, {"ufdd", file});
    b.trace_spi(nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, "\nUpdate flash disk driver from " + file +
                                     ":\nNOTICE : Newer BIOS doesn't support updating flash disk "
                                     "driver.\nOk\n"))
        << r.out;

    // The expected flash is the old one with only the driver laid over it, so the comparison also
    // covers the upper half of the sector and all bytes below it.
    auto expect = before;
    std::copy(driver.begin(), driver.end(), expect.begin() + sector);
    EXPECT_EQ(flash_of(b), expect);
    // Parts above 16 MB take four address bytes, so of the sizes tested only 0x2000000 uses 4; the
    // trace has to be parsed with the same width.
    const int ab = size > 0x1000000 ? 4 : 3;
    EXPECT_EQ(trace_addresses(trace.str(), 0x20, ab), std::vector<uint32_t>{sector});
    // 16 pages of 256 bytes make the whole 4 KB sector: the erase also clears the records, so they
    // are programmed again along with the driver.
    EXPECT_EQ(trace_addresses(trace.str(), 0x02, ab).size(), 16u);
    EXPECT_EQ(b.protocol_violations(), 0u);

    r = run_tool(b, {"fddver"});
    EXPECT_TRUE(ends_with(r.out, "\nFlash disk driver version : QRL SPI FLASH-DISK 3.2\nOk\n"));
}

INSTANTIATE_TEST_SUITE_P(Disk, Ufdd,
                         testing::Values(0x400000u, 0x800000u, 0x1000000u, 0x2000000u),
                         [](const auto& info) { return std::to_string(info.param >> 20) + "MB"; });

TEST(Disk, UfddRefusesAFileOfAnotherSize)
{
    // One byte short, one byte long and empty; each must be refused before the flash is changed.
    for (size_t bytes : {2047u, 2049u, 0u}) {
        sim::board b(board_config_for("LG", 0x800000), random_bytes(0x800000, 4));
        const auto before = flash_of(b);
        temp_dir dir;
        const auto file = dir.file("FDD.ROM");
        write_file(file, std::vector<uint8_t>(bytes, 0x55));
        auto r = run_tool(b, {"ufdd", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.out, ":\nfile size error\nError\n")) << bytes;
        EXPECT_EQ(flash_of(b), before) << bytes;
    }
    auto b = make_board("LG");
    auto r = run_tool(b, {"ufdd", "no-such-file.rom"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, "\nunable to open input file no-such-file.rom\nError\n"));
}

// A sector that does not take the data, be it in the driver or in MAC0 above
// it, is reported rather than passed as updated.
TEST(Disk, UfddReportsASectorThatDidNotTakeTheData)
{
    const uint32_t size = 0x800000;
    // The first offset is in the driver at 0x10, the second in the records that are put back after
    // the erase.
    for (uint32_t weak : {0x3F010u, 0x3FFB0u}) {
        auto cfg = board_config_for("LG", size);
        cfg.faults.weak_bytes = {bios_base_of(size) + weak};
        auto flash = random_bytes(size, 6);
        // A weak byte stays FF after the erase, so the fault shows only if the byte to be written
        // is not FF. Zero here ensures that for the record, and driver[0x10] below does the same
        // for the driver.
        flash[bios_base_of(size) + weak] = 0x00;
        sim::board b(cfg, flash);
        temp_dir dir;
        const auto file = dir.file("FDD.ROM");
        auto driver = driver_block(0x40, "1.0");
        driver[0x10] = 0x00;
        write_file(file, driver);

        auto r = run_tool(b, {"ufdd", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.out, "\nVerify flash disk driver failed\nError\n")) << r.out;
        EXPECT_EQ(r.out.find("NOTICE"), std::string::npos);
    }
}

// The text in shown carries its own newline, as the test appends "Ok" or "Error" directly; a
// status other than 0 selects "Error".
struct version_case {
    const char* name;
    uint32_t flash_size;
    std::vector<uint8_t> block;
    int status;
    const char* shown; // last line before "Ok" or "Error"
};

class Fddver : public testing::TestWithParam<version_case> {};

TEST_P(Fddver, ShowsTheVersionOrWhyNot)
{
    const auto& c = GetParam();
    // Everything outside the block is blank, so the answer can come only from the block under
    // test.
    std::vector<uint8_t> flash(c.flash_size, 0xFF);
    std::copy(c.block.begin(), c.block.end(), flash.begin() + bios_base_of(c.flash_size) + 0x3F000);
    sim::board b(board_config_for("LG", c.flash_size), flash);
    auto r = run_tool(b, {"fddver"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(ends_with(r.out, std::string("\n") + c.shown + (c.status ? "Error\n" : "Ok\n")))
        << r.out;
}

std::vector<uint8_t> lower_case_tag()
{
    auto block = driver_block(0x200, "1.0");
    // Changes one letter of an otherwise valid tag, to show that the search for it is
    // case-sensitive.
    block[0x200 + 2] = 'q';
    return block;
}

// The tag is tried at both ends of its range, directly after the two signature bytes and at 2025.
// The failures tell two cases apart: no signature means no driver, while a signature without a
// matching tag means a driver of unknown version.
INSTANTIATE_TEST_SUITE_P(
    Disk, Fddver,
    testing::Values(
        version_case{"TagRightAfterTheSignature", 0x800000, driver_block(2, "1.0"), 0,
                     "Flash disk driver version : QRL SPI FLASH-DISK 1.0\n"},
        version_case{"TagAtTheLastOffset", 0x2000000, driver_block(2025, "7"), 0,
                     "Flash disk driver version : QRL SPI FLASH-DISK 7\n"},
        // 64 characters from the "Q": the 19 of the name and 45 of the text.
        version_case{"UnterminatedTextCutAt64", 0x1000000,
                     driver_block(0x300, std::string(50, '5'), false), 0,
                     "Flash disk driver version : QRL SPI FLASH-DISK 555555555555555555555"
                     "555555555555555555555555\n"},
        version_case{"ErasedBlock", 0x400000, std::vector<uint8_t>(fdd::block_len, 0xFF), 1,
                     "No flash disk driver in BIOS.\n"},
        version_case{"SignatureButNoTag", 0x800000, driver_block(0, ""), 1,
                     "Can't find flash disk driver version information.\n"},
        version_case{"LowerCaseTag", 0x800000, lower_case_tag(), 1,
                     "Can't find flash disk driver version information.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
