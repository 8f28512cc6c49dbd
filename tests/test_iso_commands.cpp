// "wiso", "riso", "wchecksum", "rchecksum" and "checkud" on simulated boards.
#include <gtest/gtest.h>

#include <cstring>

#include "ops/iso/iso_codec.h"
#include "iso_board.h"

namespace {

using namespace iso_test;

// Offsets from the start of the BIOS image, which bios_base_of finds on chips of other sizes. They
// fit a 256 KB image: 0x3FFC0 lies 64 bytes below 0x40000. The checksum begins where the info area
// ends, so neither sum covers the checksum's own bytes.
constexpr uint32_t iso_info_at = 0x3FE00;
constexpr uint32_t iso_data_at = 0x3FFC0;
constexpr uint32_t checksum_at = 0x3FFA0;

// Builds the listing that riso should print: a line for each row of the codec's table, in table
// order, with nothing after "=" when `set` has no value for it. The order of `set` does not
// matter, but the last entry wins if a keyword comes twice. A keyword that no row has is dropped
// silently.
std::string keyword_lines(const std::vector<std::pair<std::string, std::string>>& set)
{
    std::string s;
    for (const auto& row : encode_decode_table) {
        std::string value;
        for (const auto& [kw, v] : set)
            if (kw == row.keyword)
                value = v;
        s += std::string(row.keyword) + "=" + value + "\n";
    }
    return s;
}

// The data area as the board holds it, unscrambled.
bytes plain_data_area(const sim::board& b)
{
    bytes area = region(b, iso_data_at, iso_data_len);
    // Works on the copy taken from the board, so the flash itself keeps its scrambled bytes.
    xor_iso_data(area.data(), nullptr);
    return area;
}

bytes text_bytes(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

// googletest builds a new fixture for each test, so files written by one test are not seen by the
// next.
class IsoTool : public testing::Test {
protected:
    // A second call with the same name overwrites the first file. A test that needs two files side
    // by side has to name at least one of them itself.
    std::string file(const std::string& text, const std::string& name = "iso.txt")
    {
        const std::string path = dir.file(name);
        write_text(path, text);
        return path;
    }
    temp_dir dir;
};

// ---- wiso and riso ----

struct flash_case {
    const char* name;
    const char* model;
    uint32_t size;
};

class IsoOnFlash : public IsoTool, public testing::WithParamInterface<flash_case> {};

// One item is stored twice: scrambled in the data area and as plain text in the info area. The
// test checks both places, then reads the item back through riso.
TEST_P(IsoOnFlash, WisoSetsOnlyTheItemAndRisoShowsIt)
{
    auto b = busy_board(GetParam().model, GetParam().size);
    const bytes before = b.flash();

    auto r = run_tool(b, {"wiso", file("ProductName____=ABC\n")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(op_output(r.out), "Ok\n");
    EXPECT_EQ(b.protocol_violations(), 0u);
    EXPECT_EQ(b.erase_count(), 0u) << "blank bytes need no erase";
    // What is left after taking out the two {offset, length} ranges must be empty, so a single
    // stray byte elsewhere in the flash fails the test and is shown by its offset.
    EXPECT_EQ(outside(changed_offsets(before, b.flash(), bios_base_of(b)),
                      {{iso_data_at + 6, 8}, {iso_info_at + 352, 16}}),
              std::vector<uint32_t>{});
    // Blank flash reads 0xFF, and plain_data_area passes blank bytes through the XOR as well. The
    // expected area therefore starts as 0xFF put through the same XOR, and the name is laid over
    // it.
    bytes want_data(iso_data_len, 0xFF);
    xor_iso_data(want_data.data(), nullptr);
    std::memcpy(want_data.data() + 6, "ABC     ", 8);
    EXPECT_EQ(plain_data_area(b), want_data);
    // The two copies are padded differently: the data area fills its 8 bytes with blanks, while
    // the info area leaves the rest of its 16 bytes at 0xFF.
    bytes want_info = text_bytes("ABC");
    want_info.resize(16, 0xFF);
    EXPECT_EQ(region(b, iso_info_at + 352, 16), want_info);

    r = run_tool(b, {"riso"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(op_output(r.out), keyword_lines({{"ProductName____", "ABC"}}) + "Ok\n");
}

// The smallest chip is exactly one BIOS image, the others are larger, so the offsets are tried
// with different base addresses. The names become part of the test names, which googletest limits
// to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, IsoOnFlash,
                         testing::Values(flash_case{"Flash256K", "LA", 0x40000},
                                         flash_case{"Flash4M", "LG", 0x400000},
                                         flash_case{"Flash8M", "LH", 0x800000},
                                         flash_case{"Flash32M", "LF", 0x2000000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IsoTool, SameFileTwiceIsRefusedAndNothingIsProgrammed)
{
    auto b = busy_board();
    const std::string path = file("ProductName____=ABC\nUserDefine_____=1 2 3 4 5 6 7 8\n");
    ASSERT_EQ(run_tool(b, {"wiso", path}).status, 0);
    const bytes before = b.flash();
    // Comparing the flash is not enough: programming a byte with the value it already holds
    // changes nothing. The count of program operations shows such a write too.
    const uint32_t programs = b.program_count();

    auto r = run_tool(b, {"wiso", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(op_output(r.out),
              "ISO info area is not blank, unable to write\nread iso file error\nError\n");
    EXPECT_EQ(b.flash(), before);
    EXPECT_EQ(b.program_count(), programs);
}

// Writing without force needs only the fields of the new items to be blank, not the whole area.
// The blanks inside "Export    _Date" belong to the keyword and have to match the table exactly.
TEST_F(IsoTool, FurtherItemsAreAddedWithoutForce)
{
    auto b = busy_board();
    ASSERT_EQ(run_tool(b, {"wiso", file("ProductName____=ABC\n")}).status, 0);
    auto r = run_tool(b, {"wiso", file("CaldruneLA_Date=1201\nExport    _Date=0812\n", "2.txt")});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run_tool(b, {"riso"});
    EXPECT_EQ(op_output(r.out), keyword_lines({{"ProductName____", "ABC"},
                                               {"CaldruneLA_Date", "1201"},
                                               {"Export    _Date", "0812"}}) +
                                    "Ok\n");
}

TEST_F(IsoTool, CommentOnlyFileSucceedsAndChangesNothing)
{
    auto b = busy_board();
    const bytes before = b.flash();
    auto r = run_tool(b, {"wiso", file("# nothing yet\n\n")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(op_output(r.out), "Ok\n");
    EXPECT_EQ(b.flash(), before);
    EXPECT_EQ(b.protocol_violations(), 0u);
}

// The first case puts a good line before the bad one. That nothing is programmed shows the whole
// file is checked before the board is touched.
TEST_F(IsoTool, BadFileIsReportedAndNothingIsProgrammed)
{
    const struct {
        // A std::string rather than a C string because two cases hold NUL bytes. Those are built
        // with an explicit length (21 and 10), which must change with the text. The literal is
        // split before "1" because "\01" would be read as one octal escape.
        std::string content;
        std::string message;
    } cases[] = {
        {"ProductName____=ABC\nPCBVersion_____=TOOLONG\n", "PCBVersion_____ error.\n"},
        {"Productname____=ABC\n", "Bad input : Productname____\n"},
        {"UserDefine_____=" + std::string(100, '1') + "\n",
         "Bad input : UserDefine_____=" + std::string(100, '1') + "\n\n"},
        // A line that starts with NUL once passed for an empty line, and
        // "wiso" said "Ok" having written nothing; UTF-16 text is all such
        // lines.
        {std::string("\0ProductName____=ABC\n", 21), "Bad input : \\x00ProductName____=ABC\n"},
        {std::string("\xFF\xFEK\0=\0" "1\0\n\0", 10),
         "Bad input : \\xFF\\xFEK\\x00=\\x001\\x00\n"},
    };
    for (const auto& c : cases) {
        auto b = busy_board();
        auto r = run_tool(b, {"wiso", file(c.content)});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(op_output(r.out), c.message + "read iso file error\nError\n");
        EXPECT_EQ(b.program_count(), 0u);
        EXPECT_EQ(b.erase_count(), 0u);
    }
    auto b = busy_board();
    const std::string missing = dir.file("missing.txt");
    // With force an erase would be due, so this shows that the file is read before the sector is
    // erased.
    auto r = run_tool(b, {"wiso", missing, "force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(op_output(r.out), "Unable to open " + missing + "!\nread iso file error\nError\n");
    EXPECT_EQ(b.erase_count(), 0u);
}

// A forced write erases a whole sector, which also holds records that are not ISO data. The setup
// fills several of them first, so that losing one would show.
TEST_F(IsoTool, ForceReplacesTheItemKeepsTheSectorAndBlanksTheChecksum)
{
    auto b = busy_board();
    const std::string serial = file("12 34 56 78 9A BC", "serial.txt");
    ASSERT_EQ(run_tool(b, {"wiso", file("ProductName____=OLDNAME\nPCBVersion_____=A1\n")}).status, 0);
    ASSERT_EQ(run_tool(b, {"wserial", serial}).status, 0);
    ASSERT_EQ(run_tool(b, {"wchecksum"}).status, 0);
    const bytes before = b.flash();

    // The word is given in upper case to show that its case does not matter.
    auto r = run_tool(b, {"wiso", file("ProductName____=NEW\n", "new.txt"), "FORCE"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(op_output(r.out), "Ok\n");
    EXPECT_EQ(b.protocol_violations(), 0u);
    EXPECT_EQ(b.erase_count(), 1u);
    // MAC0, PLL bytes, flash-disk driver, serial number, the other item and
    // the BIOS code around them stay as they were.
    EXPECT_EQ(outside(changed_offsets(before, b.flash(), bios_base_of(b)),
                      {{iso_data_at + 6, 8}, {iso_info_at + 352, 16}, {checksum_at, 8}}),
              std::vector<uint32_t>{});
    // The stored sums no longer fit the changed areas. They are blanked rather than recomputed, so
    // rchecksum reports "not set" and wchecksum can be run again.
    EXPECT_EQ(region(b, checksum_at, 8), bytes(8, 0xFF));

    r = run_tool(b, {"riso"});
    EXPECT_EQ(op_output(r.out),
              keyword_lines({{"ProductName____", "NEW"}, {"PCBVersion_____", "A1"}}) + "Ok\n");
    EXPECT_EQ(op_output(run_tool(b, {"rchecksum"}).out), "Checksum is not set\nOk\n");
    EXPECT_EQ(op_output(run_tool(b, {"rserial"}).out), "Serial number = 12 34 56 78 9A BC\nOk\n");
}

// Any third word but "force" writes without force.
// A third word other than "force" forces nothing: the run stops at the
// command line with the usage text, the board as it was.
TEST_F(IsoTool, OtherThirdWordDoesNotForce)
{
    auto b = busy_board();
    ASSERT_EQ(run_tool(b, {"wiso", file("ProductName____=ABC\n")}).status, 0);
    const bytes before = b.flash();
    // Both words begin with "force", so a comparison of the first five letters alone would let
    // them through.
    for (const char* word : {"forced", "forcee"}) {
        auto r = run_tool(b, {"wiso", file("ProductName____=NEW\n", "n.txt"), word});
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_EQ(r.out, run_tool_offline({}).out) << word;
        EXPECT_EQ(b.flash(), before);
    }
}

TEST_F(IsoTool, RisoShowsAMalformedDatedFieldAndStillSucceeds)
{
    auto b = board_with("LG", 0x800000, [](bytes& flash, uint32_t base) {
        // Sixteen zero bytes are neither blank (0xFF) nor a date, and they fill the field of
        // CaldruneLA_Date.
        put(flash, base + iso_info_at + 16, bytes(16, 0x00));
    });
    auto r = run_tool(b, {"riso"});
    EXPECT_EQ(r.status, 0);
    std::string want = keyword_lines({});
    const std::string line = "CaldruneLA_Date=\n";
    // The first message has no line end, so the second follows on the same line. Both come before
    // the keyword's own line, which still appears with an empty value.
    want.insert(want.find(line), "CaldruneLA_Date ROM ID field errorCaldruneLA_Date : Data error.\n");
    EXPECT_EQ(op_output(r.out), want + "Ok\n");
}

TEST_F(IsoTool, ProgramThatDoesNotTakeIsAVerifyError)
{
    // Each weak byte lies in a field that its item really writes: the product name in the data
    // area, the date in the info area. The message names the area that failed.
    struct {
        uint32_t weak;
        const char* item;
        const char* message;
    } cases[] = {
        {iso_data_at + 6, "ProductName____=ABC\n", "ISO data area verify error\n"},
        {iso_info_at + 16, "CaldruneLA_Date=1201\n", "ISO info area verify error\n"},
    };
    for (const auto& c : cases) {
        auto b = board_with_weak_byte(c.weak);
        auto r = run_tool(b, {"wiso", file(c.item)});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(op_output(r.out), std::string(c.message) + "Error\n");
    }
}

// ---- checksum ----

TEST_F(IsoTool, ChecksumOfABlankBoard)
{
    auto b = make_board();
    auto r = run_tool(b, {"wchecksum"});
    EXPECT_EQ(r.status, 0);
    // Adding n dwords of 0xFFFFFFFF gives -n modulo 2^32. The info sum 0xFFFFFF98 is -104, for 104
    // dwords or 416 bytes; the data sum 0xFFFFFFF8 is -8, for 32 bytes. Both are stored low byte
    // first.
    EXPECT_EQ(op_output(r.out), "Checksum = 98 FF FF FF F8 FF FF FF\nOk\n");
    EXPECT_EQ(region(b, checksum_at, 8), (bytes{0x98, 0xFF, 0xFF, 0xFF, 0xF8, 0xFF, 0xFF, 0xFF}));

    r = run_tool(b, {"rchecksum"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(op_output(r.out), "98 FF FF FF F8 FF FF FF\nOk\n");

    const bytes before = b.flash();
    r = run_tool(b, {"wchecksum"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(op_output(r.out), "Checksum is already set, abort\nError\n");
    EXPECT_EQ(b.flash(), before);
}

// Recomputes both sums apart from the tool. The data area is summed as it lies in flash, still
// scrambled, so plain_data_area must not be used here.
TEST_F(IsoTool, ChecksumCoversBothAreasAsStored)
{
    auto b = busy_board();
    ASSERT_EQ(run_tool(b, {"wiso", file("ProductName____=ABC\nCustomerID_____=X\n")}).status, 0);
    ASSERT_EQ(run_tool(b, {"wchecksum"}).status, 0);
    const bytes info = region(b, iso_info_at, iso_info_len);
    const bytes data = region(b, iso_data_at, iso_data_len);
    uint32_t info_sum = 0, data_sum = 0;
    // The top byte is cast first because a byte of 0x80 or more shifted left by 24 does not fit an
    // int. The sum wraps modulo 2^32, as the stored one does.
    for (size_t i = 0; i < info.size(); i += 4)
        info_sum += info[i] | info[i + 1] << 8 | info[i + 2] << 16 | uint32_t(info[i + 3]) << 24;
    for (size_t i = 0; i < data.size(); i += 4)
        data_sum += data[i] | data[i + 1] << 8 | data[i + 2] << 16 | uint32_t(data[i + 3]) << 24;
    const bytes stored = region(b, checksum_at, 8);
    EXPECT_EQ(stored[0] | stored[1] << 8 | stored[2] << 16 | uint32_t(stored[3]) << 24, info_sum);
    EXPECT_EQ(stored[4] | stored[5] << 8 | stored[6] << 16 | uint32_t(stored[7]) << 24, data_sum);
    EXPECT_EQ(run_tool(b, {"rchecksum"}).status, 0);
}

// Unlike a forced write, a plain wiso leaves the stored checksum alone. The sums of the blank
// areas are still printed, and then they fail against the new contents.
TEST_F(IsoTool, RchecksumDetectsALaterWiso)
{
    auto b = busy_board();
    ASSERT_EQ(run_tool(b, {"wchecksum"}).status, 0);
    ASSERT_EQ(run_tool(b, {"wiso", file("UserDefine_____=1 2 3 4 5 6 7 8\n")}).status, 0);
    auto r = run_tool(b, {"rchecksum"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(op_output(r.out), "98 FF FF FF F8 FF FF FF\nChecksum error\nError\n");
}

TEST_F(IsoTool, RchecksumOnABlankChecksum)
{
    auto b = busy_board();
    auto r = run_tool(b, {"rchecksum"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(op_output(r.out), "Checksum is not set\nOk\n");
}

TEST_F(IsoTool, ChecksumThatDoesNotTakeIsReported)
{
    // The byte at +4 should become 0xF8. At +5 to +7 the value is 0xFF, the same as blank, so a
    // weak byte there would go unnoticed.
    auto b = board_with_weak_byte(checksum_at + 4);
    auto r = run_tool(b, {"wchecksum"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(op_output(r.out),
              "Checksum = 98 FF FF FF F8 FF FF FF\nVerify ISO checksum failed\nError\n");
}

// ---- user-defined data ----

TEST_F(IsoTool, CheckudComparesTheEightBytes)
{
    auto b = busy_board();
    ASSERT_EQ(run_tool(b, {"wiso", file("UserDefine_____=01 02 03 04 05 06 07 08\n")}).status, 0);
    const struct {
        const char* text;
        int status;
        const char* out;
    } cases[] = {
        {"1 2 3 4 5 6 7 8", 0, "User defined data match.\nOk\n"},
        {"01 02 03 04 05 06 07 08", 0, "User defined data match.\nOk\n"},
        {"101 2 3 4 5 6 7 8", 0, "User defined data match.\nOk\n"},
        {"1 2 3 4 5 6 7 9", 1,
         "User defined data not match.\n"
         "User defined data in flash ROM is : 01 02 03 04 05 06 07 08\nError\n"},
        {"1 2 3", 1,
         "UserDefine_____=1 2 3 : Input data error(encode_iso)\n"
         "User defined data not match.\n"
         "User defined data in flash ROM is : 01 02 03 04 05 06 07 08\nError\n"},
    };
    for (const auto& c : cases) {
        auto r = run_tool(b, {"checkud", c.text});
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(op_output(r.out), c.out) << c.text;
    }
}

TEST_F(IsoTool, CheckudOnABoardWithoutUserData)
{
    auto b = busy_board();
    auto r = run_tool(b, {"checkud", "1 2 3 4 5 6 7 8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(op_output(r.out),
              "User defined data not match.\nUser defined data in flash ROM is not set.\nError\n");
}

} // namespace
