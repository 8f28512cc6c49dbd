// A power cut under zantipor-sim: the process ends with status 99 and
// flash.bin is left as the part was at the cut.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

#include "support/harness.h"

namespace {

int shell(const temp_dir& dir, const std::string& command)
{
    const std::string line = "cd '" + dir.path().string() + "' && env -u ZANTIPOR_BOARD " +
                             command + " >out.txt 2>err.txt";
    const int rc = std::system(line.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(PowerCutProgram, EndsWithStatus99AndLeavesTheCutEraseInFlashBin)
{
    temp_dir dir;
    const auto image = random_bytes(0x40000, 11); // 256 KB: the BIOS region alone
    write_file(dir.file("image.bin"), image);
    write_text(dir.file("mac.txt"), "0090FB010203 [4]");
    const std::string board = std::string("'") + ZANTIPOR_BOARD_EXE + "' ";
    ASSERT_EQ(shell(dir, board + "create b --flash MX25L2005 --image image.bin"), 0);
    ASSERT_EQ(shell(dir, board + "set b faults.power_cut_after=1"), 0);

    // MAC0 is set, so "wmac" first erases its sector: that erase is cut.
    EXPECT_EQ(shell(dir, std::string("'") + ZANTIPOR_SIM_EXE + "' --board b wmac mac.txt"), 99);
    EXPECT_NE(read_text(dir.file("err.txt")).find("power cut"), std::string::npos);

    auto want = image;
    std::fill_n(want.begin() + 0x3F000, 0x800, uint8_t{0xFF}); // first half of the sector
    EXPECT_TRUE(read_file(dir.file("b/flash.bin")) == want);
    EXPECT_EQ(read_text(dir.file("mac.txt")), "0090FB010203 [4]");
}

} // namespace
