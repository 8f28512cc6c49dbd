// Flash that does not take its data: every record writer reads back what it
// wrote and fails with its verify message instead of reporting success.
#include <gtest/gtest.h>

#include <filesystem>

#include "records_support.h"

using namespace rec_test;

namespace {

struct verify_case {
    const char* name;
    const char* model;
    std::vector<std::string> args; // "FILE" stands for the case's input file
    std::vector<uint8_t> file;     // content of the input file
    uint32_t weak;                 // BIOS-region offset of a byte that takes no program
    uint8_t held;                  // what the weak byte holds before the run
    const char* message;
};

class ReadBack : public testing::TestWithParam<verify_case> {};

TEST_P(ReadBack, FailsWhenTheFlashDidNotTakeTheData)
{
    const auto& c = GetParam();
    temp_dir dir;
    const auto file = dir.file("in.txt");
    write_file(file, c.file);
    auto args = c.args;
    for (auto& a : args)
        if (a == "FILE")
            a = file;

    auto flash = noisy_flash(flash_size, 77);
    fill(flash, 0x3FFB0, 6, 0xFF);          // blank MAC0
    fill(flash, 0x3FD00, 240, 0xFF);        // blank crossbar data
    put(flash, 0x3EFFE, {0x12, 0x34});      // the bad MTBF high counter
    put(flash, c.weak, {c.held});
    auto cfg = board_config_for(c.model, flash_size);
    cfg.faults.weak_bytes = {bios_base + c.weak};
    sim::board b(cfg, flash);

    auto r = run_tool(b, args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has_line(r.out, c.message)) << r.out;
    EXPECT_TRUE(has_line(r.out, "Error"));
    if (c.held == 0xFF) { // a blank record, programmed without an erase
        EXPECT_EQ(r.out.find("already set"), std::string::npos) << r.out;
    }
    EXPECT_EQ(b.protocol_violations(), 0u);
    // A MAC file is not advanced past an address the board did not take,
    // and no staged copy is left beside it.
    EXPECT_EQ(read_file(file), c.file);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

std::vector<uint8_t> text(const std::string& s)
{
    return {s.begin(), s.end()};
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReadBack,
    testing::Values(
        verify_case{"BlankMac", "LG", {"wmac", "FILE"}, text("001122334455 [2]"), 0x3FFB2,
                    0xFF, "Verify MAC address failed"},
        verify_case{"ClearedMacSector", "LH", {"wmac1", "FILE"}, text("00 11 22 33 44 55"), 0x3F123,
                    0x5A, "Verify MAC address failed"},
        verify_case{"PllSector", "LG", {"wpll", "500/500/33"}, {}, 0x3FFE0, 0x5A, "Verify PLL bytes failed"},
        verify_case{"PllByte", "LF", {"wpll", "78:C0:63:35:50:80:1D"}, {}, 0x3FFBE, 0x5A, "Verify PLL bytes failed"},
        verify_case{"KbdFirmware", "LC", {"ukbd", "FILE"}, random_bytes(4096, 5), 0x3E800,
                    0x5A, "Verify keyboard firmware failed"},
        verify_case{"KbdFirmwareSecondHalf", "LC", {"ukbd", "FILE"}, random_bytes(8192, 5), 0x3C010,
                    0x5A, "Verify keyboard firmware failed"},
        verify_case{"MtbfSector", "LA", {"fixbadmtbfh"}, {}, 0x3E010, 0x5A, "Verify MTBF high counter failed"},
        verify_case{"CmosSector", "LD", {"wcmos", "FILE"}, random_bytes(256, 6), 0x3B000,
                    0x5A, "Verify customer CMOS default data failed"},
        verify_case{"CrossbarRecord", "LG", {"wcb", "FILE"}, random_bytes(240, 7), 0x3FD20,
                    0xFF, "Verify crossbar address failed"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
