// The pure parts of the record commands: MAC file formats and the next
// address, PLL texts and table look-ups, the crossbar checksum, the keyboard
// firmware date mark.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "board/cpu_info.h"
#include "ops/records/crossbar.h"
#include "ops/records/kbd_firmware.h"
#include "ops/records/mac.h"
#include "ops/records/pll.h"

namespace {

using mac_bytes = std::array<uint8_t, 6>;

// ---- MAC files -------------------------------------------------------------

struct mac_text_case {
    const char* name;
    std::string text;
    // When false, the text must be refused and the three fields after this one are not looked at.
    bool ok;
    mac_file_format format;
    mac_bytes mac;
    // Stays 0 in the plain cases, whose text has no count.
    uint32_t count;
};

class MacFileText : public testing::TestWithParam<mac_text_case> {};

TEST_P(MacFileText, ParsesOrRefuses)
{
    const auto& c = GetParam();
    // Starts zeroed, so the count of 0 expected for plain files holds whether or not the parser
    // stores one.
    mac_file_t mf{};
    const int rc = read_mac_file_text(c.text, &mf);
    // Stops the test on a wrong result, since the fields of mf are worth comparing only after a
    // successful parse.
    ASSERT_EQ(rc, c.ok ? 0 : 1);
    if (!c.ok)
        return;
    EXPECT_EQ(mf.format, c.format);
    EXPECT_EQ(0, std::memcmp(mf.mac, c.mac.data(), 6));
    EXPECT_EQ(mf.count, c.count);
}

constexpr auto I = mac_file_format::intel;
constexpr auto P = mac_file_format::plain;
// The address behind the accepted texts of both formats. Its last three bytes contain letters, so
// upper and lower case hex are both exercised.
const mac_bytes m0 = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};

// The Intel count is decimal and must fit 32 bits: 4294967295 passes and 4294967296 is refused,
// not wrapped to 0. Blanks around the count, a line end and a missing closing bracket are
// tolerated, but the opening bracket and at least one digit are required. Plain bytes may have one
// digit, leading zeros or 0x, as long as the value is at most FF. NulByte passes its length of 18
// explicitly, because a string built from the literal alone would end at the NUL and be a valid
// address.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacFileText,
    testing::Values(
        mac_text_case{"IntelAsWritten", "001122AABBCC [5]", true, I, m0, 5},
        mac_text_case{"IntelLowerCaseNoBlank", "001122aabbcc[5]", true, I, m0, 5},
        mac_text_case{"IntelLineEndAndBlanks", "001122AABBCC  [ 5 ]\r\n", true, I, m0, 5},
        mac_text_case{"IntelClosingBracketMissing", "001122AABBCC [5", true, I, m0, 5},
        mac_text_case{"IntelCountZero", "001122AABBCC [0]", true, I, m0, 0},
        mac_text_case{"IntelCountMax", "001122AABBCC [4294967295]", true, I, m0, 4294967295u},
        mac_text_case{"IntelCountOverflow", "001122AABBCC [4294967296]", false, I, {}, 0},
        mac_text_case{"IntelNegativeCount", "001122AABBCC [-1]", false, I, {}, 0},
        mac_text_case{"IntelShort", "001122AABB [5]", false, I, {}, 0},
        mac_text_case{"IntelLong", "001122AABBCCDD [5]", false, I, {}, 0},
        mac_text_case{"IntelNonHex", "001122AABBCG [5]", false, I, {}, 0},
        mac_text_case{"IntelBlankInsideAddress", "001122 ABBCC [5]", false, I, {}, 0},
        mac_text_case{"IntelCountBracketMissing", "001122AABBCC 5", false, I, {}, 0},
        mac_text_case{"IntelNoCount", "001122AABBCC", false, I, {}, 0},
        mac_text_case{"IntelEmptyCount", "001122AABBCC []", false, I, {}, 0},
        mac_text_case{"IntelTrailingJunk", "001122AABBCC [5] 7", false, I, {}, 0},
        mac_text_case{"PlainAsWritten", "00 11 22 AA BB CC", true, P, m0, 0},
        mac_text_case{"PlainLowerCaseOneDigit", "0 11 22 aa bb cc\n", true, P, m0, 0},
        mac_text_case{"PlainOtherWhiteSpace", "00\t11\n22  aa\r\nbb cc", true, P, m0, 0},
        mac_text_case{"PlainHexPrefix", "0x00 0x11 0x22 0xAA 0xBB 0xCC", true, P, m0, 0},
        mac_text_case{"PlainLeadingZeros", "0000 011 22 AA BB 00CC", true, P, m0, 0},
        mac_text_case{"PlainAboveFF", "00 11 22 AA BB 100", false, P, {}, 0},
        mac_text_case{"PlainShort", "00 11 22 AA BB", false, P, {}, 0},
        mac_text_case{"PlainLong", "00 11 22 AA BB CC DD", false, P, {}, 0},
        mac_text_case{"PlainNonHex", "00 11 22 AA BB CG", false, P, {}, 0},
        mac_text_case{"PlainColons", "00:11:22:AA:BB:CC", false, P, {}, 0},
        mac_text_case{"PlainSign", "00 11 22 AA BB -1", false, P, {}, 0},
        mac_text_case{"Empty", "", false, P, {}, 0},
        mac_text_case{"NulByte", std::string("00 11 22 AA BB CC\0", 18), false, P, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Formats a record, then parses the result back, so the writer and the parser must agree on both
// formats. The fixed strings pin the written form too: upper case, two digits a byte, and one
// blank before the bracket.
TEST(MacFileText, WrittenFormRoundTrips)
{
    const mac_file_t intel{I, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCD}, 4};
    EXPECT_EQ(format_mac_file(intel), "001122AABBCD [4]");
    const mac_file_t plain{P, {0x00, 0x11, 0x22, 0x00, 0x00, 0x00}, 0};
    EXPECT_EQ(format_mac_file(plain), "00 11 22 00 00 00");
    // A count above 2147483647 would come back wrong if either direction went through a signed
    // 32-bit number.
    const mac_file_t big{I, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54}, 4000000000u};
    for (const auto& mf : {intel, plain, big}) {
        mac_file_t back{};
        ASSERT_EQ(read_mac_file_text(format_mac_file(mf), &back), 0);
        EXPECT_EQ(back.format, mf.format);
        EXPECT_EQ(0, std::memcmp(back.mac, mf.mac, 6));
        EXPECT_EQ(back.count, mf.count);
    }
}

struct next_case {
    const char* name;
    mac_bytes in, out;
};

class NextMac : public testing::TestWithParam<next_case> {};

// The address is advanced in place. Bytes 3 to 5 act as one 24-bit number with the highest byte
// first, so 00 00 FF becomes 00 01 00. From FF FF FF it wraps to 00 00 00, and the carry must not
// reach the first three bytes.
TEST_P(NextMac, CountsInTheLastThreeBytesOnly)
{
    mac_bytes m = GetParam().in;
    next_mac_address(m.data());
    EXPECT_EQ(m, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextMac,
    testing::Values(next_case{"Plain", {0, 0x11, 0x22, 0xAA, 0xBB, 0xCC}, {0, 0x11, 0x22, 0xAA, 0xBB, 0xCD}},
                    next_case{"CarryIntoByte4", {1, 2, 3, 0, 0, 0xFF}, {1, 2, 3, 0, 1, 0}},
                    next_case{"CarryIntoByte3", {1, 2, 3, 0x12, 0xFF, 0xFF}, {1, 2, 3, 0x13, 0, 0}},
                    next_case{"WrapsWithoutTouchingPrefix", {0, 0x11, 0x22, 0xFF, 0xFF, 0xFF},
                              {0, 0x11, 0x22, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- PLL -----------------------------------------------------------------

// Every row of both tables: the entry a name picks for writing is the first
// of that name, and the entry found from the bytes carries the same name.
TEST(PllTables, NamesAndBytesLookUpConsistently)
{
    for (const pll_info_t* info : {&pll_info_lg, &pll_info_lf}) {
        ASSERT_LE(info->num_bytes, 7);
        for (int i = 0; i < info->table_len; ++i) {
            const pll_entry_t& e = info->table[i];
            const pll_entry_t* by_name = find_pll_entry_by_name(info, e.name);
            ASSERT_NE(by_name, nullptr) << e.name;
            // Both pointers lie in the same table, so comparing them compares row order: the row
            // found by name is this one or an earlier one.
            EXPECT_LE(by_name, &e) << e.name;
            EXPECT_STREQ(by_name->name, e.name);
            const pll_entry_t* by_bytes = find_pll_entry_by_bytes(info, e.bytes);
            ASSERT_NE(by_bytes, nullptr);
            // Names are compared, not row addresses, because rows with equal bytes may exist as
            // long as they share a name.
            EXPECT_STREQ(by_bytes->name, e.name);
            // A name that occurs in several rows must match the bytes of each of them, not just
            // those of the first row, which is the one used for writing.
            EXPECT_TRUE(pll_setting_matches(info, e.name, e.bytes)) << "entry " << i;
            EXPECT_TRUE(pll_setting_matches(info, format_pll_bytes(e.bytes, info->num_bytes).c_str(),
                                            e.bytes));
        }
    }
}

struct pll_text_case {
    const char* name;
    const pll_info_t* info;
    const char* text;
    bool ok;
    // Left empty for refused texts, where the output is not compared.
    std::vector<uint8_t> bytes;
};

class PllText : public testing::TestWithParam<pll_text_case> {};

TEST_P(PllText, WriterPicksBytes)
{
    const auto& c = GetParam();
    // Sized to exactly the model's byte count and filled with 0x5A, so a byte that the call fails
    // to store shows up in the comparison.
    std::vector<uint8_t> got(static_cast<size_t>(c.info->num_bytes), 0x5A);
    ASSERT_EQ(pll_bytes_for_text(c.info, c.text, got.data()), c.ok ? 0 : 1);
    if (c.ok) {
        EXPECT_EQ(got, c.bytes);
    }
}

// A text is either a table name, compared without regard to case, or one two-digit hex group for
// each byte of the model. A repeated name gives the bytes of its first row. OneDigitGroup has 17
// characters, just like a valid six-byte text, so checking the length alone would not refuse it. A
// name from the other model's table is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, PllText,
    testing::Values(
        pll_text_case{"RepeatedNameTakesFirstEntry", &pll_info_lg, "200/200/33", true,
                      {0x30, 0x03, 0x0F, 0x1A, 0x1F, 0x07}},
        pll_text_case{"LastRepeatedName", &pll_info_lg, "444/333/33", true,
                      {0xA0, 0x53, 0x0F, 0x1A, 0xEF, 0x08}},
        pll_text_case{"NameCaseIgnored", &pll_info_lf, "1g/800/33,addr-mirror,no-add-cmd-2t,2rank", true,
                      {0x78, 0xC0, 0x63, 0x35, 0x54, 0x80, 0x1D}},
        pll_text_case{"ByteText", &pll_info_lg, "30:03:0F:02:8F:07", true,
                      {0x30, 0x03, 0x0F, 0x02, 0x8F, 0x07}},
        pll_text_case{"ByteTextOtherSeparator", &pll_info_lg, "30-03-0f-02-8f-07", true,
                      {0x30, 0x03, 0x0F, 0x02, 0x8F, 0x07}},
        pll_text_case{"ByteTextSevenBytes", &pll_info_lf, "78:C0:63:35:50:80:1E", true,
                      {0x78, 0xC0, 0x63, 0x35, 0x50, 0x80, 0x1E}},
        pll_text_case{"OtherModelsName", &pll_info_lf, "400/400/33", false, {}},
        pll_text_case{"TooFewGroups", &pll_info_lg, "30:03:0F:02:8F", false, {}},
        pll_text_case{"SevenGroupsOnSixByteModel", &pll_info_lg, "78:C0:63:35:50:80:1D", false, {}},
        pll_text_case{"OneDigitGroup", &pll_info_lg, "30:3:0F:02:8F:07:", false, {}},
        pll_text_case{"NonHex", &pll_info_lg, "30:03:0G:02:8F:07", false, {}},
        pll_text_case{"Empty", &pll_info_lg, "", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checking is stricter than writing: the given text is compared with the colon-separated form of
// the bytes, ignoring case. The dashed text is therefore no match here, although
// pll_bytes_for_text accepts dashes.
TEST(PllCheck, ByteTextIsComparedAsText)
{
    const uint8_t entry0[] = {0x30, 0x03, 0x0F, 0x1A, 0x1F, 0x07};
    const uint8_t entry13[] = {0x30, 0x03, 0x0F, 0x02, 0x8F, 0x07};
    EXPECT_TRUE(pll_setting_matches(&pll_info_lg, "30:03:0f:1a:1f:07", entry0));
    EXPECT_FALSE(pll_setting_matches(&pll_info_lg, "30-03-0F-1A-1F-07", entry0));
    // Writing 200/200/33 gives the bytes of entry0, yet the check also accepts entry13, another
    // row with that name.
    EXPECT_TRUE(pll_setting_matches(&pll_info_lg, "200/200/33", entry13));
    EXPECT_FALSE(pll_setting_matches(&pll_info_lg, "300/300/33", entry13));
    EXPECT_EQ(format_pll_bytes(entry13, 6), "30:03:0F:02:8F:07");
}

// ---- crossbar, keyboard firmware date ------------------------------------

TEST(CrossbarChecksum, SumsBytes16To239IntoBytes4To7)
{
    struct {
        uint8_t fill;
        std::array<uint8_t, 4> want;
    } cases[] = {{0x01, {0xE0, 0x00, 0x00, 0x00}}, {0xFF, {0x20, 0xDF, 0x00, 0x00}}, {0x00, {0, 0, 0, 0}}};
    for (const auto& c : cases) {
        std::vector<uint8_t> d(crossbar_len, c.fill);
        for (int i = 0; i < 16; ++i)
            d[i] = 0xA5; // outside the sum, and bytes 4-7 are overwritten
        stamp_crossbar_checksum(d.data());
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 4, d.begin() + 8),
                  std::vector<uint8_t>(c.want.begin(), c.want.end()));
        // The neighbours on both sides keep their filler, so exactly four bytes are stamped.
        EXPECT_EQ(d[3], 0xA5);
        EXPECT_EQ(d[8], 0xA5);
    }
}

// One matching byte is enough: 0xDA in the first place or 0x7E in the second. Erased flash, all
// 0xFF, has neither and counts as having no date.
TEST(KbdDateVersion, EitherSignatureByteMarksADate)
{
    const uint8_t both[] = {0xDA, 0x7E, 0x17, 0x05, 0x03};
    const uint8_t first[] = {0xDA, 0x00, 0, 0, 0};
    const uint8_t second[] = {0x00, 0x7E, 0, 0, 0};
    const uint8_t none[] = {0x00, 0x00, 0x17, 0x05, 0x03};
    const uint8_t erased[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(kbd_date_ver_present(both));
    EXPECT_TRUE(kbd_date_ver_present(first));
    EXPECT_TRUE(kbd_date_ver_present(second));
    EXPECT_FALSE(kbd_date_ver_present(none));
    EXPECT_FALSE(kbd_date_ver_present(erased));
    // Each byte holds two decimal digits that read the same in hex, so 0x24 is printed as 24
    // behind a fixed 20.
    const uint8_t date[] = {0x24, 0x03, 0x15};
    EXPECT_EQ(kbd_date_text(date), "2024/03/15");
}

} // namespace
