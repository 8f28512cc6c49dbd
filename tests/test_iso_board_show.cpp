// `zantipor-board show`: the production information of a board as the tool
// would read it.
#include <gtest/gtest.h>

#include <sstream>

#include "iso_board.h"
#include "tools/board_show.h"

namespace {

using namespace iso_test;

// Renders what the board's flash holds at this moment. The areas are found from the BIOS base, so
// one helper serves boards of different flash sizes.
std::string shown(const sim::board& b)
{
    std::ostringstream os;
    show_iso_info(os, b.flash(), bios_base_of(b));
    return os.str();
}

const char* const header = "\nISO information (items as \"riso\" shows them):\n";

TEST(IsoBoardShow, BlankBoard)
{
    auto b = make_board("LG", 0x400000);
    EXPECT_EQ(shown(b), std::string(header) +
                            "  no items set\n"
                            "  CPU serial number: not set\n"
                            "  ISO checksum: not set (the areas sum to 98 FF FF FF F8 FF FF FF)\n");
}

TEST(IsoBoardShow, WhatTheToolWroteReadsBack)
{
    auto b = make_board();
    temp_dir dir;
    write_text(dir.file("iso.txt"), "ProductName____=ABC\nUserDefine_____=1 2 3 4 5 6 7 8\n"
                                    "CaldruneLA_Date=1201\n");
    write_text(dir.file("serial.txt"), "00 01 02 03 04 05");
    // The checksum covers both areas, so "wchecksum" has to run after the item and serial writes.
    // Either of them run later would leave it stale, as the end of this test shows for an item.
    ASSERT_EQ(run_tool(b, {"wiso", dir.file("iso.txt")}).status, 0);
    ASSERT_EQ(run_tool(b, {"wserial", dir.file("serial.txt")}).status, 0);
    // Skips the 11 characters in front of the sum and takes 23: eight bytes as two hex digits
    // each, with seven blanks between them.
    const std::string checksum = op_output(run_tool(b, {"wchecksum"}).out).substr(11, 23);

    EXPECT_EQ(shown(b), std::string(header) +
                            "  ProductName____=ABC\n"
                            "  UserDefine_____=01 02 03 04 05 06 07 08\n"
                            "  CaldruneLA_Date=1201\n"
                            "  CPU serial number: 00 01 02 03 04 05, both copies agree\n"
                            "  ISO checksum: " + checksum + ", matches the areas\n");

    // A later item breaks the checksum.
    write_text(dir.file("more.txt"), "BIOS_ROM_______=R1\n");
    ASSERT_EQ(run_tool(b, {"wiso", dir.file("more.txt")}).status, 0);
    // BIOS_ROM_______ is the last keyword, so its line must stand directly before the serial
    // number line.
    EXPECT_NE(shown(b).find("  BIOS_ROM_______=R1\n  CPU serial number"), std::string::npos);
    EXPECT_NE(shown(b).find("  ISO checksum: " + checksum + ", does not match: the areas sum to "),
              std::string::npos);
}

TEST(IsoBoardShow, DamagedFieldsAndCopies)
{
    const struct {
        const char* name;
        bytes plain;
        bytes scrambled;
        const char* serial_line;
    } cases[] = {
        {"PlainBlank", bytes(6, 0xFF), {0xA5, 0x93, 0x7D, 0x6F, 0x5D, 0x44},
         "  CPU serial number: not set (the scrambled copy is not blank: \"wserial\" needs "
         "\"force\")\n"},
        {"ScrambledBlank", {0, 1, 2, 3, 4, 5}, bytes(6, 0xFF),
         "  CPU serial number: 00 01 02 03 04 05, but the scrambled copy is blank "
         "(\"rserial\" fails)\n"},
        {"ScrambledOther", {0, 1, 2, 3, 4, 5}, {0xA5, 0x93, 0x7D, 0x6F, 0x5D, 0x44},
         "  CPU serial number: 00 01 02 03 04 05, but the scrambled copy reads "
         "00 01 02 03 04 02 (\"rserial\" fails)\n"},
    };
    for (const auto& c : cases) {
        auto b = board_with("LG", 0x800000, [&](bytes& flash, uint32_t base) {
            // Puts 16 zero bytes into the CaldruneLA_Date field, which is 16 bytes into the info
            // area. Zeros are neither blank (0xFF) nor a ROM ID, so the item is malformed in each
            // case.
            put(flash, base + 0x3FE00 + 16, bytes(16, 0x00));
            // The plain serial number is 0x158 (344) bytes into the info area. The scrambled copy
            // opens the data area: its last byte 0x44, under the mask 0x46, reads 02 where the
            // plain copy has 05.
            put(flash, base + 0x3FF58, c.plain);
            put(flash, base + 0x3FFC0, c.scrambled);
        });
        const std::string out = shown(b);
        // The sums change with the serial bytes of each case, so the comparison stops in front of
        // the checksum line.
        EXPECT_EQ(out.substr(0, out.find("  ISO checksum")),
                  std::string(header) +
                      "  CaldruneLA_Date : malformed field (CaldruneLA_Date ROM ID field error)\n" +
                      c.serial_line)
            << c.name;
    }
}

} // namespace
