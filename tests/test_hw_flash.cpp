// The flash command layer and flash identification.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "flash/flash_device.h"
#include "flash/flash_info.h"
#include "platform/poll.h"
#include "support/harness.h"

namespace {

// A controller that records every frame as the bytes sent, with "rN" for
// each byte clocked in, and answers reads from a script.
class recording_spi : public spi_if_base {
public:
    std::vector<std::string> frames;
    // Taken from the front, one for each byte read. Once they run out reads give 00, which
    // wait_wip takes as a part that is not busy.
    std::deque<uint8_t> answers;
    bool in_frame = false;

    uint8_t clear_err() override { return 0; }
    uint8_t check_err() override { return 0; }
    void set_ckdiv(uint8_t) override {}
    void enable_spi_access(int) override {}
    void enable_cs() override
    {
        // A fatal assertion returns from this function only, so on a nested select the test is
        // marked failed and goes on, with its bytes added to the frame already open.
        ASSERT_FALSE(in_frame);
        in_frame = true;
        frames.emplace_back();
    }
    void disable_cs() override { in_frame = false; }
    void write_byte(uint8_t b) override
    {
        // Two hex digits, a space and the terminating zero fill the four bytes exactly.
        char s[4];
        std::snprintf(s, sizeof s, "%02X ", b);
        frames.back() += s;
    }
    unsigned char read_byte() override
    {
        // Only the fact of the read is recorded, not the value, so the expected frames count the
        // bytes clocked in. A frame must have been opened first, since back() needs an element.
        frames.back() += "r ";
        if (answers.empty())
            return 0x00;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

TEST(FlashDevice, ReadSendsThreeOrFourAddressBytes)
{
    recording_spi spi;
    flash_device f(&spi);
    uint8_t buf[2];
    f.read(0x123456, buf, 2);
    // A length of 0 still sends the command and address. In three-byte mode the top byte is
    // dropped, 1FC0000 going out as FC 00 00; after the switch the same address is 01 FC 00 00.
    f.read(0x1FC0000, buf, 0);
    f.set_flash_array_addr_mode_4byte();
    EXPECT_EQ(spi.frames.size(), 2u) << "switching the address mode sends nothing";
    f.read(0x123456, buf, 2);
    f.read(0x1FC0000, buf, 0);
    EXPECT_EQ(spi.frames, (std::vector<std::string>{"03 12 34 56 r r ", "03 FC 00 00 ",
                                                    "03 00 12 34 56 r r ", "03 01 FC 00 00 "}));
}

TEST(FlashDevice, SfdpReadKeepsThreeAddressBytes)
{
    recording_spi spi;
    flash_device f(&spi);
    f.set_flash_array_addr_mode_4byte();
    uint8_t buf[4];
    f.read_sfdp(0x30, 4, buf);
    // The 00 after the address 00 00 30 is the dummy byte that the SFDP read command requires
    // before data.
    EXPECT_EQ(spi.frames, (std::vector<std::string>{"5A 00 00 30 00 r r r r "}));
}

TEST(FlashDevice, WaitWipNeedsThreeClearReadsInARow)
{
    recording_spi spi;
    // The lone 00 in third place does not count, because the 01 after it starts the count again.
    // Reads five to seven end the wait, so the eighth answer stays unused. The whole poll is one
    // frame, with the status read over and over.
    spi.answers = {0x03, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    flash_device f(&spi);
    f.wait_wip();
    EXPECT_EQ(spi.frames, (std::vector<std::string>{"05 r r r r r r r "}));
}

TEST(FlashDevice, WaitWipGivesUpOnAPartThatStaysBusy)
{
    class busy_spi : public recording_spi {
        unsigned char read_byte() override { return 0x01; }
    } spi;
    flash_device f(&spi);
    // This copies the limits, which are shared by the whole process, so they can be put back
    // below. EXPECT_THROW carries on after a failure, so the short limit does not leak into later
    // tests.
    auto saved = poll_limits();
    poll_limits().flash_busy = std::chrono::milliseconds(20);
    EXPECT_THROW(f.wait_wip(), hw_timeout);
    poll_limits() = saved;
    EXPECT_FALSE(spi.in_frame) << "chip select is released before the timeout is reported";
}

TEST(FlashDevice, WriteOfNothingStillFramesTheProgram)
{
    recording_spi spi;
    spi.answers = {0, 0, 0};
    flash_device f(&spi);
    f.write(0x3F000, nullptr, 0);
    // Write enable, program, status poll, write disable. With no data the null pointer is not
    // read, but the program command and its address still go out.
    EXPECT_EQ(spi.frames, (std::vector<std::string>{"06 ", "02 03 F0 00 ", "05 r r r ", "04 "}));
}

TEST(FlashDevice, SectorEraseWithCheckFrames)
{
    recording_spi spi;
    spi.answers = {0, 0, 0};
    flash_device f(&spi);
    f.sector_erase_with_check(0x3F000);
    // The same four steps as a program, with 20 in place of 02. The check adds no read of the
    // erased sector.
    EXPECT_EQ(spi.frames, (std::vector<std::string>{"06 ", "20 03 F0 00 ", "05 r r r ", "04 "}));
}

TEST(FlashInfo, TableRowsAreFoundByAllThreeIdBytes)
{
    for (const auto& row : flash_info_table) {
        const auto* found = get_flash_info(row.id);
        // Comparing addresses also rules out duplicate ids: two rows with one id would get the
        // same answer, and one of them would fail.
        ASSERT_EQ(found, &row);
        EXPECT_GE(row.size, 0x40000u);
        EXPECT_EQ(row.size & (row.size - 1), 0u) << row.name;
    }
    const uint8_t near_miss[3] = {0xC2, 0x20, 0x16};
    EXPECT_EQ(get_flash_info(near_miss), nullptr);
}

// SFDP tables built byte by byte, as a part would answer them.
std::vector<uint8_t> sfdp_with(uint32_t density, uint8_t sfdp_major = 1, uint8_t header_major = 1,
                               const char* signature = "SFDP")
{
    // Bytes not set below stay FF. The 0x40 bytes hold the SFDP header at 0, one parameter header
    // at 8 and the start of the basic table at 0x30.
    std::vector<uint8_t> t(0x40, 0xFF);
    for (int i = 0; i < 4; ++i)
        t[i] = static_cast<uint8_t>(signature[i]);
    t[4] = 0x06; // minor
    t[5] = sfdp_major;
    t[6] = 0x00; // one header
    t[7] = 0xFF;
    t[8] = 0x00; // JEDEC basic table
    t[9] = 0x06;
    t[10] = header_major;
    t[11] = 9;   // dwords
    t[12] = 0x30; // pointer 0x000030
    t[13] = 0x00;
    t[14] = 0x00;
    t[15] = 0xFF;
    // The density is the second dword of the table at 0x30, low byte first: 07FFFFFF is stored as
    // FF FF FF 07.
    for (int i = 0; i < 4; ++i)
        t[0x34 + i] = static_cast<uint8_t>(density >> (8 * i));
    return t;
}

struct sfdp_case {
    const char* name;
    std::vector<uint8_t> table;
    uint32_t size; // 0: refused as an unknown flash
};

class SfdpSizing : public testing::TestWithParam<sfdp_case> {};

TEST_P(SfdpSizing, SizesThePartOrRefusesIt)
{
    const auto& c = GetParam();
    // The simulated part is 4 MB whatever the table claims, so the checks look at the size the
    // tool reports and not at its exit status.
    auto cfg = board_config_for("LG", 0x400000);
    cfg.sfdp_data = c.table;
    sim::board b(cfg, std::vector<uint8_t>(cfg.size, 0xFF));
    auto r = run_tool(b, {"rmac"});
    if (c.size == 0) {
        EXPECT_NE(r.out.find("Unknown flash type\nError\n"), std::string::npos) << r.out;
    } else {
        char line[64];
        std::snprintf(line, sizeof line, "Flash ROM size = %08X\n", c.size);
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("32bit address mode") != std::string::npos, c.size > 0x1000000);
    }
}

// With bit 31 clear the density is the bit count less one: 07FFFFFF gives 8000000 bits, or 1000000
// bytes. With it set the low bits are a power of two: 0x22 is 2^34 bits, or 80000000 bytes, while
// 0x23 would be 2^32 bytes and overflow a 32-bit size. 001FFFFF + 0x80 comes to 40010 bytes, 16
// over a whole block. 320 KB passes, so the size need not be a power of two.
INSTANTIATE_TEST_SUITE_P(
    Identification, SfdpSizing,
    testing::Values(sfdp_case{"Density16MB", sfdp_with(0x07FFFFFF), 0x1000000},
                    sfdp_case{"Density32MB", sfdp_with(0x0FFFFFFF), 0x2000000},
                    sfdp_case{"Density256KB", sfdp_with(0x001FFFFF), 0x40000},
                    sfdp_case{"Density2Gbit", sfdp_with(0x7FFFFFFF), 0x10000000},
                    sfdp_case{"PowerOfTwoForm4Gbit", sfdp_with(0x80000020), 0x20000000},
                    sfdp_case{"PowerOfTwoForm16Gbit", sfdp_with(0x80000022), 0x80000000},
                    sfdp_case{"PowerOfTwoFormTooLarge", sfdp_with(0x80000023), 0},
                    sfdp_case{"Density128KBTooSmall", sfdp_with(0x000FFFFF), 0},
                    sfdp_case{"DensityNotWholeBlocks", sfdp_with(0x001FFFFF + 0x80), 0},
                    sfdp_case{"Density320KB", sfdp_with(0x0027FFFF), 0x50000},
                    sfdp_case{"SfdpMajor2", sfdp_with(0x07FFFFFF, 2), 0},
                    sfdp_case{"HeaderMajor2", sfdp_with(0x07FFFFFF, 1, 2), 0},
                    sfdp_case{"SignatureReversed", sfdp_with(0x07FFFFFF, 1, 1, "PDFS"), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Addressing, SixteenMegabytesStayInThreeByteMode)
{
    for (uint32_t size : {0x1000000u, 0x2000000u}) {
        auto b = make_board("LG", size);
        std::ostringstream trace;
        b.trace_spi(&trace);
        run_tool(b, {"rmac"});
        b.trace_spi(nullptr);
        // Every array read of the run carries the address width of the part.
        const int width = size > 0x1000000 ? 4 : 3;
        std::istringstream in(trace.str());
        std::string line;
        int reads = 0;
        while (std::getline(in, line)) {
            // rfind from position 0 matches only at the start of the line, so a 03 later in a
            // frame is not taken for a read command.
            if (line.rfind("03 ", 0) != 0)
                continue;
            ++reads;
            uint32_t a = 0;
            std::istringstream w(line.substr(3));
            std::string byte;
            for (int i = 0; i < width && (w >> byte); ++i)
                a = a << 8 | std::stoul(byte, nullptr, 16);
            // The range check exposes a wrong address width. On the 16 MB part FC0000 sent as four
            // bytes would be 00 FC 00 00, and its first three read as 00FC00, far below the last
            // 256 KB.
            EXPECT_GE(a, size - 0x40000) << line;
            EXPECT_LT(a, size) << line;
        }
        // Without this a trace holding no array reads would pass the loop unchecked.
        EXPECT_GT(reads, 0);
        EXPECT_EQ(b.protocol_violations(), 0u);
    }
}

} // namespace
