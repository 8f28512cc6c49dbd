// Customer CMOS defaults: 256 opaque bytes at 0x3BC00, copied to and from
// a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "records_support.h"

using namespace rec_test;

namespace {

// Runs the wcmos and rcmos commands on a simulated board and compares its flash with a copy kept
// from before the run. A write must erase just the sector around the record and bring back the
// rest of that sector unchanged. A read must produce a file of exactly 256 bytes, and a refused
// run must exit with 1 and leave the flash alone.
constexpr uint32_t cmos = 0x3BC00;

TEST(Cmos, WriteReplacesOnlyTheDefaults)
{
    temp_dir dir;
    const auto file = dir.file("cmos.bin");
    const auto data = random_bytes(256, 8);
    write_file(file, data);
    auto flash = noisy_flash(flash_size, 61);
    auto b = board_with("LF", flash);
    tool_run r;
    const auto erases = erases_during(b, {"wcmos", file}, &r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "Update customer CMOS default data from " + file + ":"));
    // Offset 0x3BC00 lies in the 4 KB sector that starts at 0x3B000. Erases are recorded as flash
    // addresses, so bios_base is added.
    EXPECT_EQ(erases, std::vector<uint32_t>{bios_base + 0x3B000});
    EXPECT_EQ(at(b.flash(), cmos, 256), data);
    expect_only_changed(flash, b.flash(), {{cmos, 256}});
    EXPECT_EQ(b.protocol_violations(), 0u);
}

TEST(Cmos, ReadThenWriteLeavesTheFlashAsItWas)
{
    temp_dir dir;
    const auto file = dir.file("cmos.bin");
    auto flash = noisy_flash(flash_size, 62);
    auto b = board_with("LG", flash);
    auto r = run_tool(b, {"rcmos", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "Read customer CMOS default data and write to " + file + ":"));
    EXPECT_EQ(read_file(file), at(flash, cmos, 256));
    EXPECT_EQ(run_tool(b, {"wcmos", file}).status, 0);
    EXPECT_EQ(b.flash(), flash);
}

TEST(Cmos, ReadOfBlankDefaults)
{
    temp_dir dir;
    const auto file = dir.file("cmos.bin");
    // The output file already has content, so the exact compare below fails if rcmos appends
    // instead of replacing.
    write_text(file, "older and longer content than the defaults will leave behind");
    auto b = make_board("LC", flash_size);
    ASSERT_EQ(run_tool(b, {"rcmos", file}).status, 0);
    EXPECT_EQ(read_file(file), std::vector<uint8_t>(256, 0xFF));
}

TEST(Cmos, BadFilesChangeNothing)
{
    temp_dir dir;
    auto flash = noisy_flash(flash_size);
    auto b = board_with("LC", flash);
    // One byte short, one byte over and empty: a size other than 256 is refused.
    for (size_t size : {255u, 257u, 0u}) {
        const auto file = dir.file("cmos" + std::to_string(size));
        write_file(file, random_bytes(size, 2));
        auto r = run_tool(b, {"wcmos", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has_line(r.out, "file size error")) << r.out;
    }
    auto missing = run_tool(b, {"wcmos", dir.file("none")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(has_line(missing.out, "unable to open input file " + dir.file("none")));
    // A directory cannot be opened for writing even by root, whom permission bits would not stop.
    auto unwritable = run_tool(b, {"rcmos", dir.path().string()}); // a directory
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(has_line(unwritable.out, "unable to open output file " + dir.path().string() + " (" +
                                             std::strerror(EISDIR) + ")"))
        << unwritable.out;
    EXPECT_EQ(b.flash(), flash);
}

} // namespace
