// Crossbar data of LG: the file's first 240 bytes with their checksum
// stamped in, replacing whatever the record held.
#include <gtest/gtest.h>

#include "records_support.h"

using namespace rec_test;

namespace {

// Writes crossbar files with the wcb command on a simulated board and compares the record with one
// worked out here independently. The checksum is computed by the tool, so what the file holds in
// those four bytes does not matter. A record that is already set costs one sector erase and a
// blank one costs none, and in both cases the flash around the record must stay as it was.
constexpr uint32_t crossbar = 0x3FD00;

// Takes the file by value, cuts it to 240 bytes and puts the sum of bytes 16 to 239 into bytes 4
// to 7, low byte first. Callers pass at least 240 bytes, since resize would pad a shorter file
// with zeros.
std::vector<uint8_t> expected_record(std::vector<uint8_t> file)
{
    file.resize(240);
    uint32_t sum = 0;
    for (int i = 16; i < 240; ++i)
        sum += file[i];
    for (int i = 0; i < 4; ++i)
        file[4 + i] = static_cast<uint8_t>(sum >> (8 * i));
    return file;
}

TEST(WriteCrossbar, BlankOrSetRecordGetsTheFileWithItsChecksum)
{
    for (bool was_set : {false, true}) {
        SCOPED_TRACE(was_set ? "set" : "blank");
        temp_dir dir;
        const auto file = dir.file("cb.bin");
        const auto content = random_bytes(300, 5); // only the first 240 are used
        write_file(file, content);
        auto flash = noisy_flash(flash_size, 31);
        if (!was_set)
            fill(flash, crossbar, 240, 0xFF);
        auto b = board_with("LG", flash);
        tool_run r;
        const auto erases = erases_during(b, {"wcb", file}, &r);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(has_line(r.out, "CrossBar Data in flash ROM is already set, clear data"), was_set);
        EXPECT_TRUE(has_line(r.out, "CrossBar Data Write to Flash ROM OK"));
        // Programming can only turn 1 bits into 0, so a blank record takes the data directly while
        // a set one must be erased first.
        EXPECT_EQ(erases.size(), was_set ? 1u : 0u);
        EXPECT_EQ(at(b.flash(), crossbar, 240), expected_record(content));
        expect_only_changed(flash, b.flash(), {{crossbar, 240}});
        EXPECT_EQ(b.protocol_violations(), 0u);
    }
}

TEST(WriteCrossbar, ChecksumOfKnownFill)
{
    temp_dir dir;
    const auto file = dir.file("cb.bin");
    std::vector<uint8_t> content(240, 0xFF);
    content[4] = content[5] = content[6] = content[7] = 0x11; // replaced by the checksum
    write_file(file, content);
    auto flash = noisy_flash(flash_size);
    fill(flash, crossbar, 240, 0xFF);
    auto b = board_with("LG", flash);
    ASSERT_EQ(run_tool(b, {"wcb", file}).status, 0);
    // 224 bytes of 0xFF sum to 0xDF20; the 0x11 bytes lie outside the summed range.
    EXPECT_EQ(at(b.flash(), crossbar + 4, 4), (std::vector<uint8_t>{0x20, 0xDF, 0x00, 0x00}));
}

TEST(WriteCrossbar, ShortOrMissingFileChangesNothing)
{
    temp_dir dir;
    const auto file = dir.file("cb.bin");
    // One byte less than the record needs.
    write_file(file, random_bytes(239, 1));
    auto flash = noisy_flash(flash_size);
    auto b = board_with("LG", flash);
    auto r = run_tool(b, {"wcb", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.out, "Read file data error")) << r.out;
    auto missing = run_tool(b, {"wcb", dir.file("none.bin")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(has_line(missing.out, "unable to open input file " + dir.file("none.bin")));
    EXPECT_EQ(b.flash(), flash);
}

} // namespace
