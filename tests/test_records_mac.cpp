// MAC address records: the production line that programs board after board
// from one advancing file, the two file formats, and bad files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "records_support.h"

using namespace rec_test;

namespace {

constexpr uint32_t mac0 = 0x3FFB0;
constexpr uint32_t mac1 = 0x3FA00;

// A board whose MAC records are blank amid noise.
sim::board fresh_board(const std::string& model = "LG", uint32_t seed = 7)
{
    auto flash = noisy_flash(flash_size, seed);
    fill(flash, mac0, 6, 0xFF);
    fill(flash, mac1, 6, 0xFF);
    return board_with(model, std::move(flash));
}

std::vector<std::string> files_in(const temp_dir& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(WriteMac, IntelFileProgramsTheRecordAndAdvances)
{
    temp_dir dir;
    const auto file = dir.file("mac.txt");
    write_text(file, "001122AABBCC [5]\n");
    auto b = fresh_board();
    const auto before = b.flash();

    auto r = run_tool(b, {"wmac", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "MAC address in FILE " + file + " = 00:11:22:AA:BB:CC, remained length = 5"))
        << r.out;
    EXPECT_TRUE(has_line(r.out, "Next MAC address will be    = 00:11:22:AA:BB:CD, remained length = 4"));
    EXPECT_TRUE(has_line(r.out, "Ok"));
    EXPECT_EQ(at(b.flash(), mac0, 6), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    expect_only_changed(before, b.flash(), {{mac0, 6}});
    EXPECT_EQ(read_text(file), "001122AABBCD [4]");
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"mac.txt"}); // no staged copy left behind
    EXPECT_EQ(b.protocol_violations(), 0u);

    auto shown = run_tool(b, {"rmac"});
    EXPECT_TRUE(has_line(shown.out, "MAC ADDRESS = 00:11:22:AA:BB:CC"));
}

// One Intel file with count 3 feeds a line of boards: three get consecutive
// addresses, the fourth is refused untouched, and a board that already has
// an address is skipped with "ifempty" without using one up.
TEST(WriteMac, ProductionLineSequence)
{
    temp_dir dir;
    const auto file = dir.file("MAC.TXT");
    write_text(file, "0090FBFFFFFE [3]");
    const std::vector<std::vector<uint8_t>> expected = {{0x00, 0x90, 0xFB, 0xFF, 0xFF, 0xFE},
                                                        {0x00, 0x90, 0xFB, 0xFF, 0xFF, 0xFF},
                                                        {0x00, 0x90, 0xFB, 0x00, 0x00, 0x00}};
    for (uint32_t i = 0; i < 3; ++i) {
        auto b = fresh_board("LG", 100 + i);
        const auto before = b.flash();
        auto r = run_tool(b, {"wmac", file, "ifempty"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(at(b.flash(), mac0, 6), expected[i]);
        expect_only_changed(before, b.flash(), {{mac0, 6}});
    }
    EXPECT_EQ(read_text(file), "0090FB000001 [0]");

    auto fourth = fresh_board("LG", 200);
    const auto fourth_before = fourth.flash();
    auto refused = run_tool(fourth, {"wmac", file, "ifempty"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(has_line(refused.out, "MAC address in FILE " + file +
                                          " = 00:90:FB:00:00:01, remained length = 0"));
    EXPECT_TRUE(has_line(refused.out, "No more remained MAC address to write"));
    EXPECT_TRUE(has_line(refused.out, "Error"));
    EXPECT_EQ(fourth.flash(), fourth_before);
    EXPECT_EQ(read_text(file), "0090FB000001 [0]");

    write_text(file, "0090FB000010 [7]");
    auto done_flash = noisy_flash(flash_size, 300);
    put(done_flash, mac0, {0x00, 0x90, 0xFB, 0x00, 0x00, 0x02});
    auto done = board_with("LG", done_flash);
    const auto done_before = done.flash();
    auto skipped = run_tool(done, {"wmac", file, "ifempty"});
    EXPECT_EQ(skipped.status, 0);
    EXPECT_TRUE(has_line(skipped.out, "MAC address in flash ROM is already set, skip"));
    EXPECT_EQ(done.flash(), done_before);
    EXPECT_EQ(read_text(file), "0090FB000010 [7]");
}

// A run that programmed the address and was cut off before the file moved
// on leaves a board holding the address the file still names. Run again
// with "ifempty", the board is skipped, and the file must move on all the
// same: the next board would otherwise get that address too.
TEST(WriteMac, IfemptyOnABoardHoldingTheFilesAddressUsesItUp)
{
    struct {
        const char* name;
        const char* file_before;
        const char* file_after;
        const char* next_line;
    } cases[] = {{"intel", "0090FB000002 [4]", "0090FB000003 [3]",
                  "Next MAC address will be    = 00:90:FB:00:00:03, remained length = 3"},
                 {"plain", "00 90 fb 00 00 02", "00 90 FB 00 00 03",
                  "Next MAC address will be    = 00:90:FB:00:00:03"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const auto file = dir.file("MAC.TXT");
        write_text(file, c.file_before);
        auto flash = noisy_flash(flash_size, 301);
        put(flash, mac0, {0x00, 0x90, 0xFB, 0x00, 0x00, 0x02});
        auto board = board_with("LG", flash);
        tool_run r;
        EXPECT_TRUE(erases_during(board, {"wmac", file, "ifempty"}, &r).empty());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has_line(r.out, "MAC address in flash ROM is already set, skip")) << r.out;
        EXPECT_TRUE(has_line(r.out, c.next_line)) << r.out;
        EXPECT_EQ(board.flash(), flash);
        EXPECT_EQ(read_text(file), c.file_after);
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"MAC.TXT"});

        auto next = fresh_board("LG", 302);
        ASSERT_EQ(run_tool(next, {"wmac", file, "ifempty"}).status, 0);
        EXPECT_EQ(at(next.flash(), mac0, 6), (std::vector<uint8_t>{0x00, 0x90, 0xFB, 0x00, 0x00, 0x03}));
    }
}

TEST(WriteMac, PlainFileWrapsTheLastThreeBytes)
{
    temp_dir dir;
    const auto file = dir.file("mac.txt");
    write_text(file, "00 11 22 ff ff ff\r\n");
    auto b = fresh_board("LC");
    auto r = run_tool(b, {"wmac0", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "MAC address in FILE " + file + " = 00:11:22:FF:FF:FF"));
    EXPECT_TRUE(has_line(r.out, "Next MAC address will be    = 00:11:22:00:00:00"));
    EXPECT_EQ(at(b.flash(), mac0, 6), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(read_text(file), "00 11 22 00 00 00");
}

// Without "ifempty" a set record is cleared by rewriting its sector; only
// the record's six bytes may differ afterwards.
TEST(WriteMac, SetRecordIsClearedAndRewritten)
{
    struct {
        const char* model;
        const char* command;
        uint32_t offset;
    } cases[] = {{"LG", "wmac", mac0}, {"LH", "wmac1", mac1}, {"LH", "wmac0", mac0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        temp_dir dir;
        const auto file = dir.file("mac.txt");
        write_text(file, "AABBCC000001 [2]");
        auto flash = noisy_flash(flash_size, 11);
        put(flash, mac0, {0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
        put(flash, mac1, {0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
        auto b = board_with(c.model, flash);
        tool_run r;
        const auto erases = erases_during(b, {c.command, file}, &r);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has_line(r.out, "MAC address in flash ROM is already set, clear data"));
        EXPECT_EQ(erases, std::vector<uint32_t>{bios_base + 0x3F000});
        EXPECT_EQ(at(b.flash(), c.offset, 6), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x01}));
        expect_only_changed(flash, b.flash(), {{c.offset, 6}});
        EXPECT_EQ(read_text(file), "AABBCC000002 [1]");
        EXPECT_EQ(b.protocol_violations(), 0u);
    }
}

TEST(ReadMac, ShowsEitherRecord)
{
    auto flash = noisy_flash(flash_size);
    fill(flash, mac0, 6, 0xFF);
    put(flash, mac1, {0x00, 0x0A, 0x0B, 0xC0, 0xD0, 0xE1});
    auto b = board_with("LH", flash);
    auto r0 = run_tool(b, {"rmac"});
    EXPECT_EQ(r0.status, 0);
    EXPECT_TRUE(has_line(r0.out, "MAC ADDRESS = FF:FF:FF:FF:FF:FF")) << r0.out;
    auto r1 = run_tool(b, {"rmac1"});
    EXPECT_EQ(r1.status, 0);
    EXPECT_TRUE(has_line(r1.out, "MAC ADDRESS = 00:0A:0B:C0:D0:E1")) << r1.out;
    EXPECT_EQ(b.flash(), flash);
}

struct bad_file_case {
    const char* name;
    const char* content; // nullptr: no file at all
    const char* message;
};

class BadMacFile : public testing::TestWithParam<bad_file_case> {};

TEST_P(BadMacFile, ChangesNothing)
{
    const auto& c = GetParam();
    temp_dir dir;
    const auto file = dir.file("mac.txt");
    if (c.content)
        write_text(file, c.content);
    auto b = fresh_board();
    const auto before = b.flash();
    auto r = run_tool(b, {"wmac", file});
    EXPECT_EQ(r.status, 1);
    const std::string message = c.content ? c.message : "unable to open input file " + file;
    EXPECT_TRUE(has_line(r.out, message)) << r.out;
    EXPECT_TRUE(has_line(r.out, "Error"));
    EXPECT_EQ(r.out.find("Next MAC"), std::string::npos);
    EXPECT_EQ(b.flash(), before);
    if (c.content) {
        EXPECT_EQ(read_text(file), c.content);
    }
    EXPECT_EQ(files_in(dir).size(), c.content ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadMacFile,
    testing::Values(bad_file_case{"Missing", nullptr, nullptr},
                    bad_file_case{"Empty", "", "Bad MAC address in file"},
                    bad_file_case{"IntelShort", "001122AABB [3]", "Bad MAC address in file"},
                    bad_file_case{"IntelLong", "001122AABBCCDD [3]", "Bad MAC address in file"},
                    bad_file_case{"IntelNonHex", "0011Z2AABBCC [3]", "Bad MAC address in file"},
                    bad_file_case{"IntelCountBracketMissing", "001122AABBCC 3", "Bad MAC address in file"},
                    bad_file_case{"IntelNegativeCount", "001122AABBCC [-1]", "Bad MAC address in file"},
                    bad_file_case{"PlainShort", "00 11 22 AA BB", "Bad MAC address in file"},
                    bad_file_case{"PlainLong", "00 11 22 AA BB CC 01", "Bad MAC address in file"},
                    bad_file_case{"PlainAboveFF", "00 11 22 AA 100 CC", "Bad MAC address in file"},
                    bad_file_case{"PlainNonHex", "00 11 22 AA BB XY", "Bad MAC address in file"},
                    bad_file_case{"IntelCountZero", "001122AABBCC [0]", "No more remained MAC address to write"}),
    [](const auto& info) { return std::string(info.param.name); });

// What interrupted runs leave beside the file never stops a later one: a
// hundred names in the old staged-copy style (here directories, which
// nothing can remove or replace), and copies staged by runs that were cut
// off before they renamed them, which the next run clears away. (That a
// file which cannot be advanced stops the run before the flash changes is
// tried with processes, in test_series_stations.cpp.)
TEST(WriteMac, LeftoversOfInterruptedRunsDoNotStopTheNextRun)
{
    temp_dir dir;
    const auto file = dir.file("mac.txt");
    write_text(file, "001122AABBCC [5]");
    std::vector<std::string> kept;
    for (int n = 0; n < 100; ++n) {
        const std::string name = std::string("mac.~") + char('0' + n / 10) + char('0' + n % 10);
        std::filesystem::create_directory(dir.file(name));
        kept.push_back(name);
    }
    write_text(dir.file("mac.txt.~Ab3xZ9"), "001122AABBCD [4]");
    write_text(dir.file("mac.txt.~000000"), "001122AABBCD [4]");
    auto b = fresh_board();
    auto r = run_tool(b, {"wmac", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(at(b.flash(), mac0, 6), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(read_text(file), "001122AABBCD [4]");
    kept.push_back("mac.txt");
    auto names = files_in(dir);
    std::sort(names.begin(), names.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names, kept);
}

// Power lost while the address is being programmed: the file still holds
// the address the board did not get, whole, and the next run on the same
// board writes that address again over whatever part of it the flash took.
TEST(WriteMac, PowerCutDuringTheProgramKeepsTheOldFile)
{
    temp_dir dir;
    const auto file = dir.file("mac.txt");
    write_text(file, "001122AABBCC [5]");
    auto flash = noisy_flash(flash_size, 9);
    fill(flash, mac0, 6, 0xFF);
    auto cfg = board_config_for("LG", flash_size);
    cfg.faults.power_cut_after = 1; // the MAC's page program
    sim::board b(cfg, flash);
    EXPECT_THROW(run_tool(b, {"wmac", file}), sim::power_lost);
    EXPECT_EQ(read_text(file), "001122AABBCC [5]");
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"mac.txt"});

    auto restarted = board_with("LG", b.flash());
    auto r = run_tool(restarted, {"wmac", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(at(restarted.flash(), mac0, 6), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}));
    expect_only_changed(flash, restarted.flash(), {{mac0, 6}});
    EXPECT_EQ(read_text(file), "001122AABBCD [4]");
}

// A file that ends in a DOS end-of-file mark, as old editors leave it.
TEST(WriteMac, DosEndOfFileMarkEndsTheText)
{
    temp_dir dir;
    const auto file = dir.file("mac.txt");
    write_text(file, "001122AABBCC [2]\r\n\x1A");
    auto b = fresh_board();
    auto r = run_tool(b, {"wmac", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_text(file), "001122AABBCD [1]");
}

} // namespace
