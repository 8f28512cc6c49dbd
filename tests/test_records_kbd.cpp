// Keyboard-controller firmware, its date version, and the MTBF high-counter
// repair that shares the firmware's sector.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "records_support.h"

using namespace rec_test;

namespace {

// Drives the ukbd, kbdver, checkkbdver and fixbadmtbfh commands on a simulated board and checks
// output, exit status and flash. The first firmware sector ends in the two bytes of the MTBF high
// counter, so a firmware update must carry the counter over and a counter repair must carry the
// firmware over. Flash offsets here are relative to the BIOS region, while erases and page
// programs are recorded with bios_base added.
constexpr uint32_t fw_low = 0x3E000;
constexpr uint32_t fw_high = 0x3C000;
// The last two bytes of the fw_low sector: 0x3E000 + 4094.
constexpr uint32_t mtbf_high = 0x3EFFE;
// Lies inside the firmware, 0x100 bytes from its start, so an update replaces it along with the
// rest.
constexpr uint32_t date_ver = 0x3E100;

// Copies len bytes starting at from. There is no range check, so from + len must not exceed the
// size of v.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t len)
{
    return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + len)};
}

TEST(UpdateKbd, FourKilobytesKeepTheMtbfHighCounter)
{
    temp_dir dir;
    const auto file = dir.file("kbd.bin");
    const auto fw = random_bytes(4096, 3);
    write_file(file, fw);
    auto flash = noisy_flash(flash_size, 41);
    auto b = board_with("LC", flash);
    tool_run r;
    const auto erases = erases_during(b, {"ukbd", file}, &r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "Update keyboard driver from " + file + ":"));
    EXPECT_EQ(erases, std::vector<uint32_t>{bios_base + fw_low});
    // The last two bytes of the file are dropped, because their place in the sector belongs to the
    // counter.
    EXPECT_EQ(at(b.flash(), fw_low, 4094), slice(fw, 0, 4094));
    EXPECT_EQ(at(b.flash(), mtbf_high, 2), at(flash, mtbf_high, 2));
    expect_only_changed(flash, b.flash(), {{fw_low, 4094}});
    EXPECT_EQ(b.protocol_violations(), 0u);
}

TEST(UpdateKbd, EightKilobytesFillTheSecondSectorWhole)
{
    temp_dir dir;
    const auto file = dir.file("kbd.bin");
    const auto fw = random_bytes(8192, 4);
    write_file(file, fw);
    auto flash = noisy_flash(0x400000, 42);
    auto b = board_with("LG", flash);
    auto r = run_tool(b, {"ukbd", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(at(b.flash(), fw_low, 4094), slice(fw, 0, 4094));
    // The second half of the file goes to the lower address, 0x3C000. It has no counter in it, so
    // all 4096 bytes are written, and the sector at 0x3D000 between the two stays untouched.
    EXPECT_EQ(at(b.flash(), fw_high, 4096), slice(fw, 4096, 4096));
    expect_only_changed(flash, b.flash(), {{fw_low, 4094}, {fw_high, 4096}});
}

// The erases and page programs of a run, in the order they were sent: 'E'
// with the sector address, 'P' with the page address.
std::vector<std::pair<char, uint32_t>> erases_and_programs(sim::board& b,
                                                           const std::vector<std::string>& args)
{
    std::ostringstream trace;
    b.trace_spi(&trace);
    const tool_run r = run_tool(b, args);
    // Detaches the stream before it goes out of scope, so that the board is not left with a
    // pointer to a destroyed object.
    b.trace_spi(nullptr);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::pair<char, uint32_t>> ops;
    std::istringstream lines(trace.str());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        unsigned op = 0, a2 = 0, a1 = 0, a0 = 0;
        // Each trace line is read as hex words with the opcode first. Only 0x20, sector erase, and
        // 0x02, page program, are kept; lines with another opcode or without a leading number are
        // skipped.
        if (!(words >> std::hex >> op) || (op != 0x20 && op != 0x02))
            continue;
        words >> a2 >> a1 >> a0;
        // The three address bytes follow the opcode, highest first: the words 20 03 E0 00 give 'E'
        // with 0x3E000.
        ops.emplace_back(op == 0x20 ? 'E' : 'P', a2 << 16 | a1 << 8 | a0);
    }
    return ops;
}

// An 8 KB firmware: both sectors are erased first, then the 0x3E000 sector
// and after it the 0x3C000 sector are programmed, page by page.
TEST(UpdateKbd, EightKilobytesEraseBothSectorsBeforeProgramming)
{
    temp_dir dir;
    const auto file = dir.file("kbd.bin");
    write_file(file, random_bytes(8192, 6));
    auto b = board_with("LG", noisy_flash(flash_size, 43));
    // The full expected list is 2 erases followed by 32 programs, 16 pages of 256 bytes for each
    // sector. Comparing the whole list also catches extra, missing or reordered operations.
    std::vector<std::pair<char, uint32_t>> want = {{'E', bios_base + fw_low}, {'E', bios_base + fw_high}};
    for (uint32_t sector : {fw_low, fw_high})
        for (uint32_t page = 0; page < 0x1000; page += 0x100)
            want.emplace_back('P', bios_base + sector + page);
    EXPECT_EQ(erases_and_programs(b, {"ukbd", file}), want);
}

TEST(UpdateKbd, WrongSizesChangeNothing)
{
    struct {
        uint32_t size;
        size_t file_size;
        // On a 256 KB flash only 4 KB files are accepted, so an 8 KB file is refused there with a
        // message of its own. The larger flash takes 4096 or 8192 bytes and nothing in between,
        // below or empty.
        const char* message;
    } cases[] = {{0x40000, 8192, "file size error, not 4K byte"},
                 {flash_size, 5000, "file size error, not 4K or 8K byte"},
                 {flash_size, 4095, "file size error, not 4K or 8K byte"},
                 {flash_size, 0, "file size error, not 4K or 8K byte"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        temp_dir dir;
        const auto file = dir.file("kbd.bin");
        write_file(file, random_bytes(c.file_size, 1));
        auto flash = noisy_flash(c.size);
        auto b = board_with("LA", flash);
        auto r = run_tool(b, {"ukbd", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has_line(r.out, c.message)) << r.out;
        EXPECT_EQ(b.flash(), flash);
    }
}

// A flash of exactly 256 KB has no room below the BIOS region: its BIOS
// base is 0 and a 4 KB firmware is still fine.
TEST(UpdateKbd, FourKilobytesOnTheSmallestFlash)
{
    temp_dir dir;
    const auto file = dir.file("kbd.bin");
    const auto fw = random_bytes(4096, 9);
    write_file(file, fw);
    auto flash = noisy_flash(0x40000);
    auto b = board_with("LB", flash);
    auto r = run_tool(b, {"ukbd", file});
    EXPECT_EQ(r.status, 0) << r.out;
    expect_only_changed(flash, b.flash(), {{fw_low, 4094}});
    EXPECT_EQ(at(b.flash(), fw_low, 4094), slice(fw, 0, 4094));
}

struct date_case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> args;
    // Exit status: 0 when a date is shown or matches, 1 when it differs or there is none.
    int status;
    const char* line;
};

class KbdDate : public testing::TestWithParam<date_case> {};

// Places the five bytes, two marks and then year, month and day, at the date version's address and
// runs one command. Both commands only read, so the flash must be identical afterwards, whatever
// the result.
TEST_P(KbdDate, ShowsAndChecks)
{
    const auto& c = GetParam();
    auto flash = noisy_flash(flash_size);
    put(flash, date_ver, c.bytes);
    auto b = board_with("LD", flash);
    auto r = run_tool(b, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
    EXPECT_EQ(b.flash(), flash);
}

// The date bytes are read as decimal digits, so 0x17 0x05 0x03 is 2017/05/03. CheckEqual leaves
// out the leading zeros and still matches, so the comparison is not one of plain text. CheckErased
// expects the message about a missing date, not the one about a wrong version.
INSTANTIATE_TEST_SUITE_P(
    Kbd, KbdDate,
    testing::Values(
        date_case{"Show", {0xDA, 0x7E, 0x17, 0x05, 0x03}, {"kbdver"}, 0,
                  "Keyboard firmware date version is 2017/05/03"},
        date_case{"ShowFirstMarkOnly", {0xDA, 0x00, 0x21, 0x12, 0x31}, {"kbdver"}, 0,
                  "Keyboard firmware date version is 2021/12/31"},
        date_case{"ShowSecondMarkOnly", {0x00, 0x7E, 0x09, 0x01, 0x02}, {"kbdver"}, 0,
                  "Keyboard firmware date version is 2009/01/02"},
        date_case{"ShowNone", {0x00, 0x00, 0x17, 0x05, 0x03}, {"kbdver"}, 1,
                  "No date version in keyboard firmware!"},
        date_case{"ShowErased", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {"kbdver"}, 1,
                  "No date version in keyboard firmware!"},
        date_case{"CheckEqual", {0xDA, 0x7E, 0x17, 0x05, 0x03}, {"checkkbdver", "2017/5/3"}, 0,
                  "keyboard firmware version ok."},
        date_case{"CheckOtherDay", {0xDA, 0x7E, 0x17, 0x05, 0x04}, {"checkkbdver", "2017/05/03"}, 1,
                  "keyboard firmware version error."},
        date_case{"CheckErased", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {"checkkbdver", "2017/05/03"}, 1,
                  "No date version in keyboard firmware!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FixMtbf, BadHighCounterIsErasedAndFirmwareKept)
{
    auto flash = noisy_flash(flash_size, 51);
    // The bad value is the byte 0x12 followed by 0x34, in this order.
    put(flash, mtbf_high, {0x12, 0x34});
    auto b = board_with("LE", flash);
    tool_run r;
    const auto erases = erases_during(b, {"fixbadmtbfh"}, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.out, "MTBF high counter data = 12 34")) << r.out;
    EXPECT_TRUE(has_line(r.out, "MTBF high counter is bad, fix it."));
    EXPECT_EQ(erases, std::vector<uint32_t>{bios_base + fw_low});
    // The repair leaves the counter erased. As the erase clears the whole 4 KB sector, the other
    // 4094 bytes have to be written back, which the next check confirms.
    EXPECT_EQ(at(b.flash(), mtbf_high, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    expect_only_changed(flash, b.flash(), {{mtbf_high, 2}});
    EXPECT_EQ(b.protocol_violations(), 0u);
}

TEST(FixMtbf, OtherValuesAreLeftAlone)
{
    // Near misses of the bad value: the same bytes swapped, an erased counter, zeros, and a
    // difference in the second byte alone. Both bytes must match before anything is repaired.
    for (const auto& high : std::vector<std::vector<uint8_t>>{{0x34, 0x12}, {0xFF, 0xFF}, {0x00, 0x00}, {0x12, 0x35}}) {
        auto flash = noisy_flash(flash_size);
        put(flash, mtbf_high, high);
        auto b = board_with("LE", flash);
        tool_run r;
        const auto erases = erases_during(b, {"fixbadmtbfh"}, &r);
        // Finding nothing to repair counts as success.
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has_line(r.out, "MTBF high counter is correct, don't fix it.")) << r.out;
        EXPECT_TRUE(erases.empty());
        EXPECT_EQ(b.flash(), flash);
    }
}

} // namespace
