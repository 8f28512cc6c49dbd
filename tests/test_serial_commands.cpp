// "wserial" and "rserial" on simulated boards.
#include <gtest/gtest.h>

#include <filesystem>

#include "iso_board.h"

namespace {

using namespace iso_test;

// Runs the serial-number commands against simulated boards and checks exit status, printed text,
// flash bytes and the number file together. A test writes a number to the file, "wserial" puts it
// on the board in two copies and moves the file to the next number, and "rserial" reads the board
// back. The file and the board have to stay in step: when a write fails, the file keeps its
// number. The offsets count from the base of the BIOS region, which sits at the end of the flash,
// so tests that build an image add that base themselves.
constexpr uint32_t plain_at = 0x3FF58;
// This copy is the plain one XORed with a fixed mask for each position. The second byte, for
// example, is 01 ^ 92 = 93, so 00 01 02 03 04 05 is stored as A5 93 7D 6F 5D 43.
constexpr uint32_t scrambled_at = 0x3FFC0;
// The checksum takes 8 bytes, 0x3FFA0 to 0x3FFA7, between the two copies and in the same 0x3F000
// sector, so an erase for one of the three hits the others too.
constexpr uint32_t checksum_at = 0x3FFA0;

class SerialTool : public testing::Test {
protected:
    // Only the name is formed here. A test has to write the file before it runs "wserial".
    void SetUp() override { path = dir.file("serial.txt"); }
    temp_dir dir;
    std::string path;
};

TEST_F(SerialTool, WritesBothCopiesAndAdvancesTheFile)
{
    auto b = busy_board();
    const bytes before = b.flash();
    write_text(path, "00 01 02 03 04 05\n");

    auto r = run_tool(b, {"wserial", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(op_output(r.out), "CPU serial data in FILE " + path +
                                    " = 00 01 02 03 04 05\n"
                                    "Next CPU serial will be    = 00 01 02 03 04 06\nOk\n");
    EXPECT_EQ(region(b, plain_at, 6), (bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05}));
    EXPECT_EQ(region(b, scrambled_at, 6), (bytes{0xA5, 0x93, 0x7D, 0x6F, 0x5D, 0x43}));
    // An empty list means that every changed byte lies in one of the two six-byte copies.
    EXPECT_EQ(outside(changed_offsets(before, b.flash(), bios_base_of(b)),
                      {{plain_at, 6}, {scrambled_at, 6}}),
              std::vector<uint32_t>{});
    // Both copies start blank (FF), and programming can clear bits without an erase, so a first
    // write needs none.
    EXPECT_EQ(b.erase_count(), 0u);
    EXPECT_EQ(b.protocol_violations(), 0u);
    // The input ended in a newline and the result does not: the tool writes the line anew instead
    // of patching the old text.
    EXPECT_EQ(read_text(path), "00 01 02 03 04 06");

    r = run_tool(b, {"rserial"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(op_output(r.out), "Serial number = 00 01 02 03 04 05\nOk\n");
}

// One file numbers a series of boards.
TEST_F(SerialTool, TwoBoardsFromOneFileGetConsecutiveNumbers)
{
    // Adding one carries through all four FF bytes into the second byte, 01 to 02, which shows
    // that the six bytes count as one big-endian number.
    write_text(path, "00 01 FF FF FF FF");
    auto first = make_board();
    auto second = make_board();
    ASSERT_EQ(run_tool(first, {"wserial", path}).status, 0);
    ASSERT_EQ(run_tool(second, {"wserial", path}).status, 0);
    EXPECT_EQ(op_output(run_tool(first, {"rserial"}).out),
              "Serial number = 00 01 FF FF FF FF\nOk\n");
    EXPECT_EQ(op_output(run_tool(second, {"rserial"}).out),
              "Serial number = 00 02 00 00 00 00\nOk\n");
    EXPECT_EQ(read_text(path), "00 02 00 00 00 01");
}

// The last number before the blank pattern: the file goes on at 0, never
// to FF FF FF FF FF FF, which no board could be given.
TEST_F(SerialTool, NumberAfterTheLastSkipsTheBlankPattern)
{
    write_text(path, "FF FF FF FF FF FE");
    auto first = make_board();
    auto second = make_board();
    const tool_run r = run_tool(first, {"wserial", path});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Next CPU serial will be    = 00 00 00 00 00 00\n")) << r.out;
    EXPECT_EQ(read_text(path), "00 00 00 00 00 00");
    // All zeros is an ordinary number: the second board takes it and the file goes on to 1.
    ASSERT_EQ(run_tool(second, {"wserial", path}).status, 0);
    EXPECT_EQ(op_output(run_tool(first, {"rserial"}).out),
              "Serial number = FF FF FF FF FF FE\nOk\n");
    EXPECT_EQ(op_output(run_tool(second, {"rserial"}).out),
              "Serial number = 00 00 00 00 00 00\nOk\n");
    EXPECT_EQ(read_text(path), "00 00 00 00 00 01");
}

TEST_F(SerialTool, SetNumberIsNotReplacedWithoutForce)
{
    auto b = busy_board();
    write_text(path, "00 01 02 03 04 05");
    ASSERT_EQ(run_tool(b, {"wserial", path}).status, 0);
    const bytes before = b.flash();
    // The first run moved the file to 06 while the board holds 05. The difference matters, because
    // a board that already holds exactly the file's number is skipped with success instead of
    // aborted.
    auto r = run_tool(b, {"wserial", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(op_output(r.out), "CPU serial number is already set, abort\nError\n");
    EXPECT_EQ(b.flash(), before);
    EXPECT_EQ(read_text(path), "00 01 02 03 04 06");
    // A word that is not "force" forces nothing: the run stops at the
    // command line, the board and the file as they were.
    for (const char* word : {"now", "forse", ""}) {
        r = run_tool(b, {"wserial", path, word});
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_EQ(r.out, run_tool_offline({}).out) << word;
        EXPECT_EQ(b.flash(), before);
        EXPECT_EQ(read_text(path), "00 01 02 03 04 06");
    }
}

TEST_F(SerialTool, ForceClearsBothCopiesAndTheChecksumFirst)
{
    auto b = busy_board();
    write_text(path, "00 01 02 03 04 05");
    ASSERT_EQ(run_tool(b, {"wserial", path}).status, 0);
    // A checksum has to be present before the forced write, or the "not set" answer at the end
    // would prove nothing.
    ASSERT_EQ(run_tool(b, {"wchecksum"}).status, 0);
    const bytes before = b.flash();
    write_text(path, "10 20 30 40 50 60");

    // The capital letter is deliberate input: the option is accepted in this spelling as well as
    // in lower case.
    auto r = run_tool(b, {"wserial", path, "Force"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(op_output(r.out), "CPU serial number in flash ROM is already set, clear data\n"
                                "CPU serial data in FILE " + path + " = 10 20 30 40 50 60\n"
                                "Next CPU serial will be    = 10 20 30 40 50 61\nOk\n");
    // One erase is enough because both copies and the checksum share the 0x3F000 sector.
    EXPECT_EQ(b.erase_count(), 1u);
    EXPECT_EQ(b.protocol_violations(), 0u);
    // The erase blanks the whole sector, so its other contents must be programmed back. A byte
    // lost on the way would appear in this list.
    EXPECT_EQ(outside(changed_offsets(before, b.flash(), bios_base_of(b)),
                      {{plain_at, 6}, {scrambled_at, 6}, {checksum_at, 8}}),
              std::vector<uint32_t>{});
    EXPECT_EQ(op_output(run_tool(b, {"rserial"}).out), "Serial number = 10 20 30 40 50 60\nOk\n");
    EXPECT_EQ(op_output(run_tool(b, {"rchecksum"}).out), "Checksum is not set\nOk\n");
}

TEST_F(SerialTool, ForceWithAMissingFileKeepsTheOldNumber)
{
    auto b = busy_board();
    write_text(path, "00 01 02 03 04 05");
    ASSERT_EQ(run_tool(b, {"wserial", path}).status, 0);
    const bytes before = b.flash();
    const std::string missing = dir.file("none.txt");
    auto r = run_tool(b, {"wserial", missing, "force"});
    EXPECT_EQ(r.status, 1);
    // The "clear data" line is absent: the file is opened before the old number is cleared, so a
    // wrong path cannot cost the board its number.
    EXPECT_EQ(op_output(r.out), "unable to open input file " + missing + "\nError\n");
    EXPECT_EQ(b.flash(), before);
}

TEST_F(SerialTool, BadFileContentChangesNothing)
{
    // The values are read as hexadecimal, so 100 is 256 and does not fit a byte. The other cases
    // are too few values, a negative value, a leading word and no content.
    for (const char* content : {"00 01 02 03 04", "00 01 02 03 04 100", "00 01 02 03 04 -1",
                                "serial 00 01 02 03 04 05", "",
                                // too large to read, whatever its sign
                                "00 01 02 03 04 -100000001"}) {
        auto b = busy_board();
        write_text(path, content);
        auto r = run_tool(b, {"wserial", path});
        EXPECT_EQ(r.status, 1) << content;
        EXPECT_EQ(op_output(r.out), "Bad CPU serial data in file\nError\n") << content;
        EXPECT_EQ(b.program_count(), 0u) << content;
        EXPECT_EQ(read_text(path), content);
    }
}

// What interrupted runs leave beside the file never stops a later one, with
// or without force: a hundred names in the old staged-copy style and copies
// staged by runs cut off before the rename (which go). That a file which
// cannot be advanced stops the run before the flash changes is tried with
// processes (test_series_stations.cpp).
TEST_F(SerialTool, LeftoversOfInterruptedRunsDoNotStopTheNextRun)
{
    for (const char* third : {"", "force"}) {
        auto b = busy_board();
        // Only the forced round needs a number on the board to replace. It differs from the one
        // written to the file next, so the run really has to clear it.
        if (*third) {
            write_text(path, "00 01 02 03 04 05");
            ASSERT_EQ(run_tool(b, {"wserial", path}).status, 0);
        }
        write_text(path, "10 20 30 40 50 60");
        for (int n = 0; n < 100; ++n)
            std::filesystem::create_directory(dir.file(std::string("serial.~") + char('0' + n / 10) +
                                                       char('0' + n % 10)));
        write_text(dir.file("serial.txt.~q1W2e3"), "10 20 30 40 50 61");

        std::vector<std::string> args{"wserial", path};
        if (*third)
            args.push_back(third);
        auto r = run_tool(b, args);
        EXPECT_EQ(r.status, 0) << third << r.out;
        EXPECT_EQ(op_output(run_tool(b, {"rserial"}).out), "Serial number = 10 20 30 40 50 60\nOk\n")
            << third;
        EXPECT_EQ(read_text(path), "10 20 30 40 50 61") << third;
        EXPECT_FALSE(std::filesystem::exists(dir.file("serial.txt.~q1W2e3"))) << third;
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        // The hundred directories and serial.txt remain; the staged copy is gone.
        EXPECT_EQ(entries, 101u) << third;
        // Both rounds share one directory, so the leftovers are removed before the next round
        // makes them again.
        for (int n = 0; n < 100; ++n)
            std::filesystem::remove(dir.file(std::string("serial.~") + char('0' + n / 10) + char('0' + n % 10)));
    }
}

// The forced clear rewrites the whole 0x3F000 sector; a page of it that
// does not take (here the one holding MAC0) is reported, not left behind
// as a success, and the file stays.
TEST_F(SerialTool, ForcedClearThatDoesNotTakeIsAVerifyError)
{
    constexpr uint32_t size = 0x800000;
    constexpr uint32_t mac0_at = 0x3FFB0;
    bytes flash(size, 0xFF);
    // The random fill has to come first, since the two copies are then laid over parts of it. The
    // fixed seed keeps the image the same on each run.
    put(flash, size - region_size + 0x3F000, random_bytes(0x1000, 42));
    put(flash, size - region_size + plain_at, {0, 1, 2, 3, 4, 5});
    put(flash, size - region_size + scrambled_at, {0xA5, 0x93, 0x7D, 0x6F, 0x5D, 0x43});
    // If this byte were FF, the erased state would already match it and a failed program could not
    // show.
    ASSERT_NE(flash[size - region_size + mac0_at], 0xFF);
    auto cfg = board_config_for("LG", size);
    // The weak byte lies outside both copies and the checksum, so the failure is noticed only if
    // the check after the clear covers more than those fields.
    cfg.faults.weak_bytes = {size - region_size + mac0_at};
    sim::board b(cfg, std::move(flash));
    write_text(path, "10 20 30 40 50 60");

    auto r = run_tool(b, {"wserial", path, "force"});
    EXPECT_EQ(r.status, 1);
    // There is no "CPU serial data in FILE" line, because the run ends at the clear, before the
    // new number is programmed.
    EXPECT_EQ(op_output(r.out), "CPU serial number in flash ROM is already set, clear data\n"
                                "Verify CPU serial number failed\nError\n");
    EXPECT_EQ(read_text(path), "10 20 30 40 50 60");
}

// The file moves on only when the board holds the number it took.
TEST_F(SerialTool, CopyThatDoesNotTakeKeepsTheFile)
{
    // One weak byte falls in each copy, the last plain one and the first scrambled one, so
    // verifying a single copy would let one round pass. Their values, 05 and A5, both need
    // programming from FF.
    for (uint32_t weak : {plain_at + 5, scrambled_at}) {
        auto b = board_with_weak_byte(weak);
        write_text(path, "00 01 02 03 04 05");
        auto r = run_tool(b, {"wserial", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(op_output(r.out), "CPU serial data in FILE " + path +
                                        " = 00 01 02 03 04 05\n"
                                        "Verify CPU serial number failed\nError\n");
        EXPECT_EQ(read_text(path), "00 01 02 03 04 05");
    }
}

// The plain copy decides whether a number counts as set. While it is blank the answer is "not set
// yet" with status 0, whatever the scrambled copy holds; once it is set, the scrambled copy must
// match or the command fails. In "CopiesDisagree" the last byte should be 05 ^ 46 = 43 but is 44.
TEST_F(SerialTool, RserialStates)
{
    const struct {
        const char* name;
        bytes plain, scrambled;
        int status;
        const char* out;
    } cases[] = {
        {"Blank", bytes(6, 0xFF), bytes(6, 0xFF), 0, "CPU serial not set yet\nOk\n"},
        {"OnlyScrambledSet", bytes(6, 0xFF), {0xA5, 0x93, 0x7D, 0x6F, 0x5D, 0x43}, 0,
         "CPU serial not set yet\nOk\n"},
        {"CopiesDisagree", {0, 1, 2, 3, 4, 5}, {0xA5, 0x93, 0x7D, 0x6F, 0x5D, 0x44}, 1,
         "Serial number error\nError\n"},
        {"ScrambledBlank", {0, 1, 2, 3, 4, 5}, bytes(6, 0xFF), 1, "Serial number error\nError\n"},
    };
    for (const auto& c : cases) {
        auto b = board_with("LG", 0x800000, [&](bytes& flash, uint32_t base) {
            put(flash, base + plain_at, c.plain);
            put(flash, base + scrambled_at, c.scrambled);
        });
        auto r = run_tool(b, {"rserial"});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(op_output(r.out), c.out) << c.name;
    }
}

// Either copy being set makes the number set.
TEST_F(SerialTool, HalfSetNumberAbortsWithoutForce)
{
    auto b = board_with("LG", 0x800000, [](bytes& flash, uint32_t base) {
        // These bytes are the scrambled form of the very number in the file, yet the run aborts.
        // The plain copy is programmed first, so a scrambled copy alone cannot come from a write
        // that was cut short and is not completed as one.
        put(flash, base + scrambled_at, {0xA5, 0x93, 0x7D, 0x6F, 0x5D, 0x43});
    });
    write_text(path, "00 01 02 03 04 05");
    auto r = run_tool(b, {"wserial", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(op_output(r.out), "CPU serial number is already set, abort\nError\n");
}

} // namespace
