// The serial-number series: the next number, and advancing a file in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/locked_file.h"
#include "ops/records/serial_num.h"
#include "support/harness.h"

namespace {

using serial = std::vector<uint8_t>;

TEST(SerialNext, CountsAsOne48BitNumber)
{
    const struct {
        serial from, to;
    } cases[] = {
        {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, {0x00, 0x01, 0x02, 0x03, 0x04, 0x06}},
        {{0x00, 0x01, 0x02, 0x03, 0x04, 0xFF}, {0x00, 0x01, 0x02, 0x03, 0x05, 0x00}},
        {{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        {{0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x13, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // FF FF FF FF FF FF reads as a blank record, no number: skipped.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
    };
    for (const auto& c : cases) {
        serial s = c.from;
        next_serial_num(s.data());
        EXPECT_EQ(s, c.to);
    }
}

// The scrambled copy is positions 0-5 of the ISO data area.
TEST(SerialScramble, UsesTheFirstSixDataAreaMasks)
{
    serial s(serial_num_len, 0x00);
    xor_serial_num(s.data());
    EXPECT_EQ(s, (serial{0xA5, 0x92, 0x7F, 0x6C, 0x59, 0x46}));
    xor_serial_num(s.data());
    EXPECT_EQ(s, serial(serial_num_len, 0x00));
}

// Locks the file, stages `text` and commits it: 0 when all three worked.
int replace_text_file(const std::string& path, const std::string& text)
{
    auto f = make_locked_file(path);
    if (f->try_lock() != locked_file::attempt::locked)
        return 1;
    if (f->stage(text) != 0)
        return 1;
    return f->commit();
}

TEST(FileReplace, ReplacesTheContentAndLeavesNoTemporaryFile)
{
    temp_dir dir;
    const std::string path = dir.file("serial.txt");
    write_text(path, "00 01 02 03 04 05 and a much longer tail than the new content");
    ASSERT_EQ(replace_text_file(path, "00 01 02 03 04 06"), 0);
    EXPECT_EQ(read_text(path), "00 01 02 03 04 06");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"serial.txt"});
}

// A file that happens to carry a name like a staged copy's is someone else's.
TEST(FileReplace, NeverOverwritesAnExistingNeighbour)
{
    temp_dir dir;
    const std::string path = dir.file("serial.txt");
    write_text(path, "old");
    write_text(dir.file("serial.~00"), "keep me");
    write_text(dir.file("serial.txt.~1"), "keep me too");
    ASSERT_EQ(replace_text_file(path, "new"), 0);
    EXPECT_EQ(read_text(path), "new");
    EXPECT_EQ(read_text(dir.file("serial.~00")), "keep me");
    EXPECT_EQ(read_text(dir.file("serial.txt.~1")), "keep me too");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"serial.txt", "serial.txt.~1", "serial.~00"}));
}

TEST(FileReplace, FailureLeavesTheFileAsItWas)
{
    temp_dir dir;
    // The target is a directory that is not empty: it is no series file.
    const std::string path = dir.file("serial.txt");
    std::filesystem::create_directory(path);
    write_text(path + "/inside", "x");
    EXPECT_EQ(replace_text_file(path, "new"), 1);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"serial.txt"});

    // A directory that does not exist: nothing can be created.
    const std::string missing = dir.file("none/serial.txt");
    EXPECT_EQ(replace_text_file(missing, "new"), 1);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"serial.txt"});
}

} // namespace
