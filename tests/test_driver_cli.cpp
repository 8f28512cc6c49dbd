// The command line: vocabulary, refusals and their exit status, start-up.
#include <gtest/gtest.h>

#include "cli/commands.h"
#include "support/harness.h"

namespace {

// A string shorter than the prefix is compared with what it has and gives false; position 0 is
// valid even in an empty string, so compare does not throw.
bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Splits at each newline and drops it. A final newline adds no empty line, while an empty line in
// the middle is kept: "a\n\nb\n" gives "a", "" and "b". Empty output gives no lines, so callers
// must check the size before they index.
std::vector<std::string> lines_of(const std::string& out)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        // Text after the last newline still counts as a line. Setting nl to the size puts pos one
        // past the end, which stops the loop.
        if (nl == std::string::npos)
            nl = out.size();
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

TEST(CommandLine, UsageTextIsBannerThenOptionLines)
{
    auto r = run_tool_offline({});
    EXPECT_EQ(r.status, 0);
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 34u);
    // Only the start of the banner is compared, so the rest of that line may change without
    // breaking the test. The option lines below are compared whole, and their indexes shift when a
    // line is added to the usage text.
    EXPECT_TRUE(starts_with(lines[0], "ZANTIPOR"));
    EXPECT_EQ(lines[1], "Options:");
    EXPECT_EQ(lines[2], "  u file       : Update BIOS mode, keep MAC/ISO data area.");
    EXPECT_EQ(lines[3], "                 Add diff to write only the sectors that differ.");
    EXPECT_EQ(lines[7], "  wdisk file   : Write internal SPI disk image from file.");
    EXPECT_EQ(lines[8], "                 Add fast to erase whole 64 KB blocks where possible.");
    EXPECT_EQ(lines[9], "                 Add diff to write only the sectors or blocks that differ.");
    EXPECT_EQ(lines[21], "                 MAC address in file will be increased.");
    EXPECT_EQ(lines[30], "  checkud data : Check user defined data. Format is \"b0 b1 b2 b3 b4 b5 b6 b7\"");
    EXPECT_EQ(lines[31], "  wcb file     : Write crossbar data.(LG CPU only)");
    EXPECT_EQ(lines[32], "  rbios file   : Read BIOS region with board records into file.");
    EXPECT_EQ(lines[33], "  wrecords file: Write board records to internal flash ROM from BIOS region file.");
    EXPECT_EQ(lines[34], "                 Records the board holds must be the same in the file,");
    EXPECT_EQ(lines[35], "                 unless force follows the file.");
    EXPECT_EQ(lines.size(), 36u);
}

// One command line that has to be turned down. When output is set it is the complete text of the
// run, compared as a whole, so a banner in front of the message would fail the case.
struct refusal {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* output; // nullptr: the usage text
};

class Refusal : public testing::TestWithParam<refusal> {};

// None of these reach the hardware: they end before the banner (the usage
// text carries its own banner).
TEST_P(Refusal, EndsBeforeTheHardware)
{
    const auto& c = GetParam();
    auto b = make_board("LG");
    auto r = run_tool(b, c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.output)
        EXPECT_EQ(r.out, c.output);
    else
        EXPECT_EQ(r.out, run_tool_offline({}).out);
    EXPECT_EQ(b.pci(0x38C4), 0u) << "the SPI controller must not have been touched";
}

// A misspelt option must be refused, not ignored: "wserial serial.txt forse" may not run as a
// plain wserial. Some words are options elsewhere but not here, such as force for wdisk, ifempty
// for u and fast or diff for v. A missing file name brings the usage text, whereas a missing date,
// PLL text or user data has a message of its own. Calling the tool with no words is the one case
// that exits with 0.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refusal,
    testing::Values(
        refusal{"NoWords", {}, 0, nullptr},
        refusal{"UnknownWord", {"flash"}, 1, nullptr},
        refusal{"Md5WithoutFile", {"md5"}, 1, nullptr},
        refusal{"CommandNeedsFile", {"wdisk"}, 1, nullptr},
        refusal{"WmacThirdWordNotIfempty", {"wmac", "mac.txt", "force"}, 1, nullptr},
        refusal{"Wmac1ThirdWordNotIfempty", {"WMAC1", "mac.txt", "now"}, 1, nullptr},
        refusal{"WmacIfemptyMisspelt", {"wmac", "mac.txt", "ifempyt"}, 1, nullptr},
        refusal{"WmacWordAfterIfempty", {"wmac", "mac.txt", "ifempty", "extra"}, 1, nullptr},
        refusal{"WserialForceMisspelt", {"wserial", "serial.txt", "forse"}, 1, nullptr},
        refusal{"WisoForceMisspelt", {"wiso", "iso.txt", "forcee"}, 1, nullptr},
        refusal{"WrecordsForceMisspelt", {"wrecords", "board.rom", "forc"}, 1, nullptr},
        refusal{"WdiskFastMisspelt", {"wdisk", "disk.img", "fats"}, 1, nullptr},
        refusal{"WdiskForce", {"wdisk", "disk.img", "force"}, 1, nullptr},
        refusal{"RmacExtraWord", {"rmac", "extra"}, 1, nullptr},
        refusal{"RbiosTwoFiles", {"rbios", "a.rom", "b.rom"}, 1, nullptr},
        refusal{"UpdateIfempty", {"u", "rom.bin", "ifempty"}, 1, nullptr},
        refusal{"CheckkbdverExtraWord", {"checkkbdver", "2017/05/03", "extra"}, 1, nullptr},
        refusal{"CheckpllExtraWord", {"checkpll", "400/300/33", "x"}, 1, nullptr},
        refusal{"UpdateBadOption", {"u", "rom.bin", "nomd5", "quick"}, 1, nullptr},
        refusal{"VerifyBadOption", {"v", "rom.bin", "fast"}, 1, nullptr},
        refusal{"VerifyTakesNoDiff", {"v", "rom.bin", "diff"}, 1, nullptr},
        refusal{"CheckkbdverNoDate", {"checkkbdver"}, 1, "Missing date version.\n"},
        refusal{"CheckkbdverYear19", {"checkkbdver", "1999/01/01"}, 1, "Date format error.\n"},
        refusal{"CheckkbdverNotADate", {"checkkbdver", "2017-05-03"}, 1, "Date format error.\n"},
        refusal{"CheckpllNoText", {"checkpll"}, 1, "Missing PLL data.\n"},
        refusal{"WpllNoText", {"wpll"}, 1, "Missing PLL data.\n"},
        refusal{"CheckudNoText", {"checkud"}, 1, "Missing user defined data.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every command of the table, each synonym too, refuses a word it does not
// take after the words it does: the usage text, exit status 1, the board
// untouched.
TEST(CommandLine, EveryCommandRefusesAWordItDoesNotTake)
{
    // The rows come from the tool's own table, so a command added there is tested without a change
    // here, provided its kind of argument has a case in the switch.
    for (const command_row& row : command_rows()) {
        std::vector<std::string> args{row.word};
        // Gives the command the argument it needs first, so that "extra" is one word too many and
        // not the argument itself: a file command becomes "wdisk file.bin extra". A new value of
        // second needs a case here; without one, "extra" would land in the argument's place and
        // the row would test something else. The date and the PLL text are well formed, so that
        // their format is no reason for a refusal.
        switch (row.arg) {
        case second::none: break;
        case second::file: args.push_back("file.bin"); break;
        case second::date: args.push_back("2017/05/03"); break;
        case second::text: args.push_back("400/300/33"); break;
        }
        args.push_back("extra");
        SCOPED_TRACE(row.word);
        auto b = make_board("LG");
        auto r = run_tool(b, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, run_tool_offline({}).out);
        EXPECT_EQ(b.pci(0x38C4), 0u) << "the SPI controller must not have been touched";
    }
}

// Each option word of a command is taken, in any letter case and together
// with the others the command takes: the run gets past the command line.
TEST(CommandLine, EveryOptionWordIsTakenByItsCommands)
{
    // The test creates none of these files, so a run is not expected to succeed and its exit
    // status is not checked. The "v" line gives pll twice in different letter case, which shows
    // that a repeated option is accepted as well.
    const std::vector<std::vector<std::string>> lines{
        {"u", "nofile.bin", "frontdoor", "KBD", "fdd", "mtbf", "pll", "nomd5"},
        {"v", "nofile.bin", "Pll", "nomd5", "pll"},
        {"wmac", "nofile.txt", "IFEMPTY"},
        {"wmac0", "nofile.txt", "ifempty"},
        {"wdisk", "nofile.img", "Fast"},
        {"wiso", "nofile.txt", "force"},
        {"wserial", "nofile.txt", "FORCE"},
        {"wrecords", "nofile.rom", "force"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args.front());
        auto b = make_board("LG");
        auto r = run_tool(b, args);
        // "Options:" is the second line of the usage text, so its absence shows that no word was
        // refused. The CPU name is printed only once the command line has been accepted, which
        // makes the second check the proof that the run went on.
        EXPECT_EQ(r.out.find("Options:"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("CPU name = CaldruneLG"), std::string::npos) << r.out;
    }
}

TEST(CommandLine, WordsAreCaseInsensitive)
{
    // "RMAC1" is a command on an LH board; "IFEMPTY" is accepted as the option.
    auto lh = make_board("LH");
    // Without case folding the word would be unknown and bring the usage text, which has no CPU
    // name line.
    auto r = run_tool(lh, {"RMAC1"});
    EXPECT_NE(r.out.find("CPU name = CaldruneLH"), std::string::npos);
    auto lg = make_board("LG");
    r = run_tool(lg, {"WMac", "nofile.txt", "IFEMPTY"});
    EXPECT_EQ(r.out.find("Options:"), std::string::npos) << r.out;
}

TEST(CommandLine, CheckkbdverPrintsTheDateAsBcd)
{
    auto b = make_board("LG");
    // Month and day are typed with one digit and must come out with two: 2017/5/3 is printed as
    // 2017/05/03.
    auto r = run_tool(b, {"checkkbdver", "2017/5/3"});
    EXPECT_NE(r.out.find("Check keyboard firmware version : 2017/05/03\n"), std::string::npos)
        << r.out;
}

// One board and the text it must print. The size is in bytes and selects the simulated flash part.
// The lines are matched as a prefix, so whatever the command prints after start-up does not
// matter.
struct startup_case {
    const char* model;
    uint32_t size;
    const char* lines; // expected start-up lines after the banner
};

class Startup : public testing::TestWithParam<startup_case> {};

TEST_P(Startup, PrintsTheBoardItFound)
{
    const auto& c = GetParam();
    auto b = make_board(c.model, c.size);
    // rmac needs no file and gets through start-up on every model listed. Its exit status is left
    // out, since only the start-up lines are under test.
    auto r = run_tool(b, {"rmac"});
    auto nl = r.out.find('\n');
    // Has to stop the test here: npos + 1 is 0, so the checks below would otherwise compare the
    // whole output as if the banner were missing.
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(starts_with(r.out, "ZANTIPOR"));
    EXPECT_TRUE(starts_with(r.out.substr(nl + 1), c.lines)) << r.out;
    EXPECT_EQ(b.protocol_violations(), 0u);
}

// In the rows with ID c2 20 the third byte is the size as a power of two: 0x12 is 18, and 1 << 18
// is 0x40000. Some parts are printed by type name; the LG and LB ones show only a size. The 32-bit
// address line belongs to the 32 MB part alone: 16 MB, 0x1000000, is the largest size that 3-byte
// addresses still cover, so the LF row must not print it.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Startup,
    testing::Values(
        startup_case{"LA", 0x40000,
                     "CPU name = CaldruneLA\nSPI I/O base address = fc00\nSPI CKDIV = 7\n"
                     "Device ID=c2 20 12\nFlash type = MX25L2005, size = 00040000\n"},
        startup_case{"LC", 0x200000,
                     "CPU name = CaldruneLC\nSPI I/O base address = fc00\nSPI CKDIV = c\n"
                     "Device ID=c2 20 15\nFlash type = MX25L1605, size = 00200000\n"},
        startup_case{"LG", 0x400000,
                     "CPU name = CaldruneLG\nSPI I/O base address = fc00\nSPI CKDIV = c\n"
                     "Device ID=c2 20 16\nFlash ROM size = 00400000\n"},
        startup_case{"LH", 0x800000,
                     "CPU name = CaldruneLH\nSPI I/O base address = fc00\nSPI CKDIV = c\n"
                     "Device ID=c2 25 37\nFlash type = MX25U6435F, size = 00800000\n"},
        startup_case{"LF", 0x1000000,
                     "CPU name = CaldruneLF\nSPI I/O base address = fc00\nSPI CKDIV = c\n"
                     "Device ID=c2 25 38\nFlash type = MX25U12835F, size = 01000000\n"},
        startup_case{"LB", 0x2000000,
                     "CPU name = CaldruneLB\nSPI I/O base address = fc00\nSPI CKDIV = c\n"
                     "Device ID=c2 20 19\nFlash ROM size = 02000000\n"
                     "Flash ROM size > 16MB, use 32bit address mode.\n"}),
    [](const auto& info) { return std::string(info.param.model); });

TEST(Startup, UnknownProcessorStopsAfterTheBanner)
{
    auto cfg = board_config_for("LG", 0x800000);
    cfg.signature = 0x394C5251; // "QRL9"
    sim::board b(cfg, std::vector<uint8_t>(cfg.size, 0xFF));
    auto r = run_tool(b, {"rmac"});
    EXPECT_EQ(r.status, 1);
    auto nl = r.out.find('\n');
    // The comparison takes in everything after the banner, so neither a CPU name nor a closing
    // "Error" line may appear.
    EXPECT_EQ(r.out.substr(nl + 1), "Unknown CPU type\n");
}

TEST(Startup, SignatureBytesInTheOtherOrderAreRefused)
{
    auto cfg = board_config_for("LG", 0x800000);
    // Read from the low byte up, the value is 37 4C 52 51. The same four bytes the other way round
    // would spell "QRL7", so a check that ignored byte order could let this one through.
    cfg.signature = 0x51524C37; // "7LRQ"
    sim::board b(cfg, std::vector<uint8_t>(cfg.size, 0xFF));
    EXPECT_EQ(run_tool(b, {"rmac"}).status, 1);
}

TEST(Startup, Mac1OnAModelWithoutItStopsBeforeTheController)
{
    auto b = make_board("LG");
    auto r = run_tool(b, {"rmac1"});
    EXPECT_EQ(r.status, 1);
    // The model is named first because the refusal depends on it. The two checks below pin the
    // rest: the run ends before the SPI base is printed, and this refusal carries no "Error" line,
    // unlike the PLL and crossbar ones.
    EXPECT_NE(r.out.find("CPU name = CaldruneLG\nThis CPU doesn't have MAC1\n"), std::string::npos);
    EXPECT_EQ(r.out.find("SPI I/O"), std::string::npos);
    EXPECT_EQ(r.out.find("Error"), std::string::npos);
}

TEST(Startup, LhWithDecodeOffReportsTheDriversMessage)
{
    auto cfg = board_config_for("LH", 0x800000);
    // The same setting has another outcome on an LC board, where the tool enables base fc00
    // itself. On LH it gives up with a message, and both registers must still read 0 afterwards.
    cfg.spi_base = 0; // firmware left the SPI I/O decode off
    sim::board b(cfg, std::vector<uint8_t>(cfg.size, 0xFF));
    auto r = run_tool(b, {"rmac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("CPU name = CaldruneLH\nSPI I/O address not enabled.\nError\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(b.pci(0x40), 0u);
    EXPECT_EQ(b.pci(0x38C4), 0u);
}

TEST(Startup, PciRegistersAreRestoredAtTheEnd)
{
    auto cfg = board_config_for("LC", 0x800000);
    cfg.spi_base = 0;            // the tool must enable a base of its own
    cfg.reg_38c4 = 0xABCD0000;   // upper half is not carried back
    sim::board b(cfg, std::vector<uint8_t>(cfg.size, 0xFF));
    auto r = run_tool(b, {"rmac"});
    EXPECT_NE(r.out.find("SPI I/O base address = fc00\n"), std::string::npos);
    // The run used a base of fc00, as the line above shows, so a 0 here means the register was put
    // back to its starting value.
    EXPECT_EQ(b.pci(0x40), 0u);
    // The register started as ABCD0000. Only its lower half, 0000, is written back, so it ends as
    // 0 and not as the full starting value.
    EXPECT_EQ(b.pci(0x38C4), 0u);
}

TEST(Startup, FirmwareBaseIsUsedAndLeftAlone)
{
    auto cfg = board_config_for("LC", 0x800000);
    // Differs from fc00, the base the tool picks itself, so the output tells which one was used.
    // The lowest bit is not part of the printed address: FC81 shows as fc80, while the register
    // must keep FC81 whole.
    cfg.spi_base = 0xFC81;
    sim::board b(cfg, std::vector<uint8_t>(cfg.size, 0xFF));
    auto r = run_tool(b, {"rmac"});
    EXPECT_NE(r.out.find("SPI I/O base address = fc80\n"), std::string::npos) << r.out;
    EXPECT_EQ(b.pci(0x40), 0xFC81u);
}

TEST(Startup, NoFlashAnswerIsAnUnknownFlash)
{
    auto cfg = board_config_for("LG", 0x400000);
    // The part still answers its ID, but without SFDP data the tool has no size for it. The same
    // ID, c2 20 16, starts normally in the LG row above, where SFDP is left on.
    cfg.sfdp = false;
    sim::board b(cfg, std::vector<uint8_t>(cfg.size, 0xFF));
    auto r = run_tool(b, {"rmac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Device ID=c2 20 16\nUnknown flash type\nError\n"), std::string::npos)
        << r.out;
}

TEST(Startup, PartSmallerThanTheBiosRegionIsRefused)
{
    // 0x20000 is 128 KB, half of the 256 KB BIOS region. The smallest part that the start-up cases
    // accept is 0x40000, exactly the size of that region.
    auto b = make_board("LG", 0x20000);
    auto r = run_tool(b, {"rmac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Unknown flash type\nError\n"), std::string::npos) << r.out;
}

TEST(Startup, FourMegabytePartRefusesTheDiskWithoutError)
{
    auto b = make_board("LG", 0x400000);
    // The test makes no disk.img, so this message also shows that the size of the part is judged
    // before the file is opened.
    auto r = run_tool(b, {"wdisk", "disk.img"});
    EXPECT_EQ(r.status, 1);
    auto tail = std::string("Internal SPI Flash disk not supported\n");
    // Without this guard a shorter output would make the subtraction below wrap around, and substr
    // would throw instead of reporting a failed check.
    ASSERT_GE(r.out.size(), tail.size());
    // Comparing the very end of the output proves that no "Error" line follows the message.
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST(Startup, PllCommandOnAModelWithoutPll)
{
    auto b = make_board("LC");
    auto r = run_tool(b, {"rpll"});
    EXPECT_EQ(r.status, 1);
    // The model is known to lack PLL only after start-up has identified it, and this refusal does
    // end with "Error".
    EXPECT_NE(r.out.find("This CPU type doesn't support PLL.\nError\n"), std::string::npos);
}

TEST(Startup, CrossbarOnlyOnLg)
{
    auto b = make_board("LF");
    // No cb.bin exists either, so the model has to be refused before the file is looked for.
    auto r = run_tool(b, {"wcb", "cb.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("This CPU type doesn't support crossbar.\nError\n"), std::string::npos);
}

TEST(Startup, TrelmoOnlyOnTwoMegabyteParts)
{
    auto b = make_board("LG", 0x400000);
    // The part is 4 MB and t.bin is not created, so the refusal must come from the flash size and
    // not from a failed open.
    auto r = run_tool(b, {"utrelmo", "t.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Flash BIOS size too small for TRELMO BIOS.\nError\n"),
              std::string::npos);
}

TEST(Startup, UpdateWithPllOnAModelWithoutPllLoadsNothing)
{
    auto b = make_board("LH");
    // The file does not exist. If the tool loaded it before checking the pll option against the
    // model, the run would end with an open error instead of the PLL message.
    auto r = run_tool(b, {"u", "missing.bin", "pll"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("This CPU type doesn't support PLL.\nError\n"), std::string::npos);
}

} // namespace
