// The ISO info codec on memory copies of the two areas: keyword table, file
// lines to area bytes and back, refusals, merge, rendering, comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "util/hex_scan.h"
#include "ops/iso/iso_codec.h"
#include "support/harness.h"

namespace {

// Collects what the codec prints while it lives.
class captured_output {
public:
    // From here on console output goes to a temporary file, which the C library deletes once it is
    // closed.
    captured_output() : m_file(std::tmpfile()) { con_redirect(m_file); }
    ~captured_output()
    {
        // The console has to let go of the file before it is closed, or later output would go to a
        // closed stream.
        con_redirect(nullptr);
        std::fclose(m_file);
    }
    // A copy would close the same file a second time and end the redirection early.
    captured_output(const captured_output&) = delete;
    captured_output& operator=(const captured_output&) = delete;

    // Returns everything printed since construction, not just what is new since the last call,
    // because each call reads from the start again.
    std::string text()
    {
        // Buffered output has to reach the file before the position moves back for reading.
        std::fflush(m_file);
        std::rewind(m_file);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
            s.append(buf, n);
        // The loop has read up to the end of the file, so output printed after this call is
        // appended behind the old.
        return s;
    }

private:
    FILE* m_file;
};

using bytes = std::vector<uint8_t>;

// Takes the string by its length, so NUL bytes inside it are kept and no terminator is added.
bytes text_bytes(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

// The first argument is taken by value and serves as the result, so the caller's bytes stay as
// they are.
bytes cat(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes repeat(uint8_t v, size_t n)
{
    return bytes(n, v);
}

// An ISO info file with the given content, removed with the object.
struct iso_file {
    // The path is built from the directory, and the file exists as soon as the object does.
    explicit iso_file(const std::string& content) : path(dir.file("iso.txt"))
    {
        write_text(path, content);
    }
    // Has to stay declared before the path: members are initialised in the order of their
    // declaration, and the path's initialiser uses this one.
    temp_dir dir;
    std::string path;
};

// The two flash areas as a board holds them.
struct iso_areas {
    uint8_t data[iso_data_len];
    uint8_t info[iso_info_len];
    // Starts as erased flash, 0xFF throughout, which is what the codec takes for "not set".
    iso_areas()
    {
        std::memset(data, 0xFF, sizeof data);
        std::memset(info, 0xFF, sizeof info);
    }
    // The data area with every byte unscrambled.
    bytes plain_data() const
    {
        bytes b(data, data + iso_data_len);
        // The scramble is an XOR with fixed masks, so applying it to the stored bytes gives the
        // plain ones. It works on a copy, and the stored area stays scrambled.
        xor_iso_data(b.data(), nullptr);
        return b;
    }
};

// ---- keyword table ----

struct expected_row {
    const char* keyword;
    // Kind 1 limits the length of a text, kind 2 demands exactly that length, and kind 0 stands
    // for the eight hex numbers of UserDefine_____. So ProductName____ takes up to 8 characters,
    // while a date of 3 or 5 digits is refused.
    int check_kind, check_len;
    // An encoding of 0 means that the item has no copy in that area, and its offset and width then
    // say nothing. The same holds for the info columns.
    int data_enc, data_offset, data_width;
    int info_enc, info_offset, info_width;
    // Text that opens the 16-byte info field of a part date, blank-padded to 11 characters in
    // front of the four digits. It is null for items stored without one.
    const char* rom_id;
};

// The layout the board's BIOS reads: it must not move.
const expected_row board_layout[] = {
    {"ProductName____", 1, 8, 1, 6, 8, 1, 352, 16, nullptr},
    {"PCBVersion_____", 1, 6, 1, 14, 6, 1, 384, 16, nullptr},
    {"Export    _Date", 2, 4, 1, 20, 4, 2, 336, 4, nullptr},
    {"UserDefine_____", 0, 0, 2, 24, 8, 0, 0, 0, nullptr},
    {"PCB       _Date", 2, 4, 0, 0, 0, 1, 0, 16, "PCB"},
    {"CaldruneLA_Date", 2, 4, 0, 0, 0, 1, 16, 16, "CaldruneLA"},
    {"RTC OSC   _Date", 2, 4, 0, 0, 0, 1, 32, 16, "RTC OSC"},
    {"14.318 OSC_Date", 2, 4, 0, 0, 0, 1, 48, 16, "14.318OSC"},
    {"DDR2      _Date", 2, 4, 0, 0, 0, 1, 64, 16, "DDR2"},
    {"ADM213    _Date", 2, 4, 0, 0, 0, 1, 80, 16, "ADM213"},
    {"DC/DC PWM _Date", 2, 4, 0, 0, 0, 1, 96, 16, "DC/DC PWM"},
    {"Tantalum  _Date", 2, 4, 0, 0, 0, 1, 112, 16, "Tantalum"},
    {"Transform _Date", 2, 4, 0, 0, 0, 1, 128, 16, "Transform"},
    {"SPI Memory_Date", 2, 4, 0, 0, 0, 1, 144, 16, "SPI Memory"},
    {"VGA Chip  _Date", 2, 4, 0, 0, 0, 1, 160, 16, "VGA Chip"},
    {"Video Mem _Date", 2, 4, 0, 0, 0, 1, 176, 16, "Video Mem"},
    {"ADM485    _Date", 2, 4, 0, 0, 0, 1, 192, 16, "ADM485"},
    {"W83697UF  _Date", 2, 4, 0, 0, 0, 1, 208, 16, "W83697UF"},
    {"CM109TV   _Date", 2, 4, 0, 0, 0, 1, 224, 16, "CM109TV"},
    {"CustomerID_____", 1, 15, 0, 0, 0, 1, 256, 16, nullptr},
    {"PF/PI__________", 1, 15, 0, 0, 0, 1, 272, 16, nullptr},
    {"T/I____________", 1, 15, 0, 0, 0, 1, 288, 16, nullptr},
    {"K______________", 1, 15, 0, 0, 0, 1, 304, 16, nullptr},
    {"INV/S__________", 1, 15, 0, 0, 0, 1, 320, 16, nullptr},
    {"BIOS_ROM_______", 1, 12, 0, 0, 0, 1, 368, 16, nullptr},
};

TEST(IsoKeywordTable, EveryRowHasTheBoardLayout)
{
    // The loop below runs over both tables with one index, so a row added to or dropped from
    // either has to stop the build.
    static_assert(std::size(board_layout) == iso_keyword_count);
    for (int i = 0; i < iso_keyword_count; ++i) {
        const auto& row = encode_decode_table[i];
        const auto& want = board_layout[i];
        SCOPED_TRACE(want.keyword);
        EXPECT_STREQ(row.keyword, want.keyword);
        EXPECT_EQ(std::strlen(row.keyword), 15u);
        EXPECT_EQ(row.check_kind, want.check_kind);
        EXPECT_EQ(row.check_len, want.check_len);
        EXPECT_EQ(row.data_enc, want.data_enc);
        EXPECT_EQ(row.data_offset, want.data_offset);
        EXPECT_EQ(row.data_width, want.data_width);
        EXPECT_EQ(row.info_enc, want.info_enc);
        EXPECT_EQ(row.info_offset, want.info_offset);
        EXPECT_EQ(row.info_width, want.info_width);
        if (want.rom_id) {
            EXPECT_STREQ(row.rom_id, want.rom_id);
        } else {
            EXPECT_EQ(row.rom_id, nullptr);
        }
        // Compares addresses, not contents: a second row with the same keyword further up the
        // table would be found first and fail here.
        EXPECT_EQ(get_table(want.keyword), &row);
    }
}

// Every byte of either area belongs to at most one item, and the serial
// number's bytes (data 0-5, info 344-349) to none.
TEST(IsoKeywordTable, ItemsDoNotOverlapEachOtherOrTheSerialNumber)
{
    std::vector<int> data_owner(iso_data_len, -1), info_owner(iso_info_len, -1);
    // Claims the serial number's bytes beforehand with 99, a value no row index reaches, so an
    // item laid over them fails like one laid over another item.
    for (int b = 0; b < 6; ++b)
        data_owner[b] = info_owner[344 + b] = 99;
    for (int i = 0; i < iso_keyword_count; ++i) {
        const auto& row = encode_decode_table[i];
        for (int b = 0; row.data_enc && b < row.data_width; ++b) {
            // Fatal on purpose: the next lines index the vector with this offset, and a row
            // reaching past the area would read and write outside it.
            ASSERT_LT(row.data_offset + b, iso_data_len) << row.keyword;
            EXPECT_EQ(data_owner[row.data_offset + b], -1) << row.keyword;
            data_owner[row.data_offset + b] = i;
        }
        for (int b = 0; row.info_enc && b < row.info_width; ++b) {
            ASSERT_LT(row.info_offset + b, iso_info_len) << row.keyword;
            EXPECT_EQ(info_owner[row.info_offset + b], -1) << row.keyword;
            info_owner[row.info_offset + b] = i;
        }
    }
}

TEST(IsoKeywordTable, LookupIsExactAndCaseSensitive)
{
    // Near misses: other case, one underscore too few or too many, a leading blank, blanks
    // collapsed to one, a blank left out, and the empty string. Nothing is trimmed or normalised
    // before the lookup.
    for (const char* kw : {"productname____", "ProductName___", "ProductName_____",
                           " ProductName____", "Export _Date", "14.318OSC_Date", ""})
        EXPECT_EQ(get_table(kw), nullptr) << '"' << kw << '"';
}

// ---- scramble step ----

TEST(IsoScramble, MasksStartAt5AAndStepBy13)
{
    // On zero bytes the XOR leaves the masks themselves: 0xA5 for byte 0, 0x92 for byte 1. From
    // byte 9 on the sum passes 255 and just its low 8 bits count: 0x105 gives 0x05, and the mask
    // is 0xFA.
    uint8_t buf[iso_data_len] = {};
    xor_iso_data(buf, nullptr);
    for (int i = 0; i < iso_data_len; ++i)
        EXPECT_EQ(buf[i], static_cast<uint8_t>(~(0x5A + 0x13 * i))) << i;
}

TEST(IsoScramble, TwiceRestoresAndUnselectedBytesNeverChange)
{
    bytes orig = random_bytes(iso_data_len, 7);
    uint8_t select[iso_data_len] = {};
    // Selects every third byte, so that each selected byte has unselected neighbours.
    for (int i = 0; i < iso_data_len; i += 3)
        select[i] = 1;
    bytes buf = orig;
    xor_iso_data(buf.data(), select);
    // Works in both directions because no mask within the area is 0, so a selected byte has to
    // change. The first zero mask would come at index 103, and the area has 32 bytes.
    for (int i = 0; i < iso_data_len; ++i)
        EXPECT_EQ(buf[i] == orig[i], select[i] == 0) << i;
    xor_iso_data(buf.data(), select);
    EXPECT_EQ(buf, orig);
    // A null selection means the whole area, and here too the second pass undoes the first.
    xor_iso_data(buf.data(), nullptr);
    xor_iso_data(buf.data(), nullptr);
    EXPECT_EQ(buf, orig);
}

// ---- file lines to area bytes and back ----

struct placed {
    bool data_area; // else info area
    // Counted from the start of the area that the flag names, not from the start of the flash.
    int offset;
    bytes value; // plain; data-area bytes are checked after unscrambling
};

// One file and what it must leave behind. An item kept in both areas has two entries to expect,
// and bytes that no entry covers must stay erased.
struct line_case {
    const char* name;
    std::string line;
    std::vector<placed> expect;
    const char* keyword;
    const char* rendered; // the value rendering gives back
};

// The two areas pad differently. ProductName____=ABC is "ABC" and five blanks at data 6, but "ABC"
// and thirteen 0xFF bytes at info 352. UserDefine_____ keeps the low 8 bits of each number, so 1FF
// becomes FF and 123456789ABCDEF7 becomes F7. When an item comes twice, the padding of the later
// value must also wipe the rest of the longer earlier one.
const line_case line_cases[] = {
    {"ProductName", "ProductName____=ABC\n",
     {{true, 6, text_bytes("ABC     ")}, {false, 352, cat(text_bytes("ABC"), repeat(0xFF, 13))}},
     "ProductName____", "ABC"},
    {"ProductNameFullWidth", "ProductName____=ABCDEFGH\r\n",
     {{true, 6, text_bytes("ABCDEFGH")}, {false, 352, cat(text_bytes("ABCDEFGH"), repeat(0xFF, 8))}},
     "ProductName____", "ABCDEFGH"},
    {"PCBVersion", "PCBVersion_____=V1.2",
     {{true, 14, text_bytes("V1.2  ")}, {false, 384, cat(text_bytes("V1.2"), repeat(0xFF, 12))}},
     "PCBVersion_____", "V1.2"},
    {"ExportDate", "Export    _Date=0812\n",
     {{true, 20, text_bytes("0812")}, {false, 336, text_bytes("0812")}}, "Export    _Date", "0812"},
    {"UserDefine", "UserDefine_____=1 2 3 4 5 6 7 8\n",
     {{true, 24, {1, 2, 3, 4, 5, 6, 7, 8}}}, "UserDefine_____", "01 02 03 04 05 06 07 08"},
    {"UserDefineLowBitsOfLargeNumbers", "UserDefine_____=1FF\t0x0a  -1 ab 123456789ABCDEF7 0 0 9\n",
     {{true, 24, {0xFF, 0x0A, 0xFF, 0xAB, 0xF7, 0, 0, 9}}}, "UserDefine_____",
     "FF 0A FF AB F7 00 00 09"},
    {"PcbDate", "PCB       _Date=0812\n",
     {{false, 0, cat(text_bytes("PCB        0812"), {0xFF})}}, "PCB       _Date", "0812"},
    {"CaldruneDate", "CaldruneLA_Date=1201\n",
     {{false, 16, cat(text_bytes("CaldruneLA 1201"), {0xFF})}}, "CaldruneLA_Date", "1201"},
    {"OscDateRomIdWithoutBlank", "14.318 OSC_Date=0901\n",
     {{false, 48, cat(text_bytes("14.318OSC  0901"), {0xFF})}}, "14.318 OSC_Date", "0901"},
    {"SpiMemoryDateLongestRomId", "SPI Memory_Date=1111\n",
     {{false, 144, cat(text_bytes("SPI Memory 1111"), {0xFF})}}, "SPI Memory_Date", "1111"},
    {"CustomerIdFifteen", "CustomerID_____=ACME-1234567890\n",
     {{false, 256, cat(text_bytes("ACME-1234567890"), {0xFF})}}, "CustomerID_____",
     "ACME-1234567890"},
    {"EmptyValue", "K______________=\n", {{false, 304, repeat(0xFF, 16)}}, "K______________", ""},
    {"HashInsideValue", "INV/S__________=#42 a=b\n",
     {{false, 320, cat(text_bytes("#42 a=b"), repeat(0xFF, 9))}}, "INV/S__________", "#42 a=b"},
    {"BiosRom", "BIOS_ROM_______=R1.05.0012AB\n",
     {{false, 368, cat(text_bytes("R1.05.0012AB"), repeat(0xFF, 4))}}, "BIOS_ROM_______",
     "R1.05.0012AB"},
    {"LastValueWins", "ProductName____=AAAAAAAA\n# note\n\nProductName____=B\n",
     {{true, 6, text_bytes("B       ")}, {false, 352, cat(text_bytes("B"), repeat(0xFF, 15))}},
     "ProductName____", "B"},
};

class IsoFileLine : public testing::TestWithParam<line_case> {};

TEST_P(IsoFileLine, SetsExactlyItsBytesAndRendersBack)
{
    const auto& c = GetParam();
    const iso_file file(c.line);

    iso_areas a;
    captured_output out;
    // An empty string means success, any other text is the reason for the refusal. Force is 0
    // here, which is enough because both areas are still blank.
    ASSERT_EQ(update_iso_info_from_file(file.path.c_str(), a.data, a.info, 0), "") << out.text();

    // Expected areas: erased, with the item's bytes; the data area compared
    // plain, the stored form being the scramble of it.
    bytes want_data(iso_data_len, 0xFF), want_info(iso_info_len, 0xFF);
    // Erased bytes are not 0xFF once unscrambled: byte 0 becomes 0xFF ^ 0xA5 = 0x5A. The expected
    // area needs the same step before the plain values are laid over it.
    xor_iso_data(want_data.data(), nullptr);
    for (const auto& p : c.expect) {
        bytes& area = p.data_area ? want_data : want_info;
        std::copy(p.value.begin(), p.value.end(), area.begin() + p.offset);
    }
    // Comparing whole areas also catches a byte written outside the item's own fields.
    EXPECT_EQ(a.plain_data(), want_data);
    EXPECT_EQ(bytes(a.info, a.info + iso_info_len), want_info);

    char text[iso_text_len];
    // Reads back through the codec's own rendering, which has to drop the padding: blanks in the
    // data area, 0xFF in the info area.
    ASSERT_TRUE(read_iso_info_text_from_iso_blk(a.data, a.info, c.keyword, text).ok);
    EXPECT_STREQ(text, c.rendered);
    EXPECT_EQ(out.text(), "");
}

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits alone, which GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Lines, IsoFileLine, testing::ValuesIn(line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsoFileReader, CommentsAndEmptyLinesSetNothing)
{
    const iso_file file("# ProductName____=ABC\n\n\r\n#\n" + std::string(400, '#') + "\n");
    uint8_t data_new[iso_data_len], data_sel[iso_data_len];
    uint8_t info_new[iso_info_len], info_sel[iso_info_len];
    // The reader has to clear the selection itself. Starting from 7 shows that it does, where
    // zeros would pass even if it left the arrays alone.
    std::memset(data_sel, 7, sizeof data_sel);
    std::memset(info_sel, 7, sizeof info_sel);
    ASSERT_EQ(read_iso_info_from_file(file.path.c_str(), data_new, data_sel, info_new, info_sel), "");
    EXPECT_EQ(bytes(data_sel, data_sel + iso_data_len), bytes(iso_data_len, 0));
    EXPECT_EQ(bytes(info_sel, info_sel + iso_info_len), bytes(iso_info_len, 0));
}

// A comment longer than the line buffer is skipped whole, and its tail does
// not come back as a line of its own; a comment holding a NUL byte ends at
// its line end all the same.
TEST(IsoFileReader, CommentThenItem)
{
    // Besides the long comment and the one with a NUL, these are lines of 255 and 256 characters
    // with their line end. They lie on both sides of the 255 characters that the refusal of a
    // 300-character line quotes. The NUL case gives its length because a plain literal would end
    // at the NUL.
    for (const std::string& comment :
         {"#" + std::string(300, 'x') + "=junk\n", std::string("#\0=junk\n", 8),
          "#" + std::string(253, 'x') + "\n", "#" + std::string(254, 'x') + "\n"}) {
        const iso_file file(comment + "PCBVersion_____=A1\n");
        iso_areas a;
        captured_output out;
        // An item behind the comment must still be read: a tail taken for a line of its own would
        // be refused as bad input, and a line end missed would swallow the item.
        ASSERT_EQ(update_iso_info_from_file(file.path.c_str(), a.data, a.info, 0), "") << out.text();
        char text[iso_text_len];
        ASSERT_TRUE(read_iso_info_text_from_iso_blk(a.data, a.info, "PCBVersion_____", text).ok);
        EXPECT_STREQ(text, "A1");
    }
}

// A UTF-8 byte-order mark before the first line is no part of it.
TEST(IsoFileReader, Utf8ByteOrderMarkIsSkipped)
{
    // The second line shows that skipping the mark does not shift the lines after it. The escape
    // ends at BF because P is not a hex digit.
    const iso_file file("\xEF\xBB\xBFProductName____=ABC\nPCBVersion_____=A1\n");
    iso_areas a;
    captured_output out;
    ASSERT_EQ(update_iso_info_from_file(file.path.c_str(), a.data, a.info, 0), "") << out.text();
    char text[iso_text_len];
    ASSERT_TRUE(read_iso_info_text_from_iso_blk(a.data, a.info, "ProductName____", text).ok);
    EXPECT_STREQ(text, "ABC");
    ASSERT_TRUE(read_iso_info_text_from_iso_blk(a.data, a.info, "PCBVersion_____", text).ok);
    EXPECT_STREQ(text, "A1");
}

// ---- refusals: message, result 1, both areas untouched ----

struct refusal_case {
    const char* name;
    std::string content;
    // The returned reason with one line end added by the test. Where the reason quotes a short raw
    // line, that line's own end is part of it, so such a message ends in two. A quote cut at 255
    // characters has not reached the line end and has one.
    std::string message;
};

// Contents with NUL bytes give their length, or the string would stop at the first one. Literals
// are split between \0 and a digit, since "\01" would be a single octal escape. In
// GoodLineThenBadLine the first line is valid on its own, yet it must not be stored.
const refusal_case refusal_cases[] = {
    {"ValueTooLong", "ProductName____=ABCDEFGHI\n", "ProductName____ error.\n"},
    {"DateTooShort", "PCB       _Date=812\n", "PCB       _Date error.\n"},
    {"DateTooLong", "Export    _Date=08121\n", "Export    _Date error.\n"},
    {"OtherCase", "productname____=ABC\n", "Bad input : productname____\n"},
    {"BlankTooFew", "Export   _Date=0812\n", "Bad input : Export   _Date\n"},
    {"BlankTooMany", "Export     _Date=0812\n", "Bad input : Export     _Date\n"},
    {"LeadingBlanks", "  ProductName____=ABC\n", "Bad input :   ProductName____\n"},
    {"NoEquals", "ProductName____ ABC\n", "Bad input : ProductName____ ABC\n\n"},
    {"SevenNumbers", "UserDefine_____=1 2 3 4 5 6 7\n",
     "UserDefine_____=1 2 3 4 5 6 7 : Input data error(encode_iso)\n"},
    {"NotHex", "UserDefine_____=1 2 3 4 5 6 7 zz\n",
     "UserDefine_____=1 2 3 4 5 6 7 zz : Input data error(encode_iso)\n"},
    {"GoodLineThenBadLine", "ProductName____=ABC\nPCBVersion_____=TOOLONG\n",
     "PCBVersion_____ error.\n"},
    // Longer than the reader's buffers: refused as a whole, nothing overflows.
    {"KeywordOf80", std::string(80, 'K') + "=1\n", "Bad input : " + std::string(80, 'K') + "=1\n\n"},
    {"ValueOf80", "UserDefine_____=" + std::string(80, '1') + "\n",
     "Bad input : UserDefine_____=" + std::string(80, '1') + "\n\n"},
    {"LineOf300", "UserDefine_____=" + std::string(284, ' ') + "\n",
     "Bad input : UserDefine_____=" + std::string(239, ' ') + "\n"},
    // Not text: a NUL byte anywhere but in a comment, or UTF-16 (every
    // ASCII character with a NUL; the byte-order mark of either order). The
    // line is shown with its bytes that are not printable as \xHH.
    {"NulStartsTheLine", std::string("\0ProductName____=ABC\n", 21),
     "Bad input : \\x00ProductName____=ABC\n"},
    {"NulInTheValue", std::string("ProductName____=AB\0C\n", 21),
     "Bad input : ProductName____=AB\\x00C\n"},
    {"NulPaddingAfterTheLastLine", std::string("ProductName____=ABC\n\0\0\0", 23),
     "Bad input : \\x00\\x00\\x00\n"},
    {"Utf16LittleEndianWithMark", std::string("\xFF\xFEK\0=\0" "1\0\r\0\n\0", 12),
     "Bad input : \\xFF\\xFEK\\x00=\\x001\\x00\\x0D\\x00\n"},
    {"Utf16BigEndianWithMark", std::string("\xFE\xFF\0K\0=\0" "1\0\n", 10),
     "Bad input : \\xFE\\xFF\\x00K\\x00=\\x001\\x00\n"},
    {"Utf16LittleEndianWithoutMark", std::string("K\0=\0" "1\0\n\0", 8),
     "Bad input : K\\x00=\\x001\\x00\n"},
    {"Utf16BigEndianWithoutMark", std::string("\0K\0=\0" "1\0\n", 8),
     "Bad input : \\x00K\\x00=\\x001\\x00\n"},
    // The mark of UTF-16 without NULs: characters above U+00FF.
    {"Utf16MarkOnly", "\xFF\xFE\x4B\x30\n", "Bad input : \\xFF\\xFEK0\n"},
};

class IsoFileRefusal : public testing::TestWithParam<refusal_case> {};

// Runs with force set to 1: force lets a file replace items already set, but it does not let bad
// input through.
TEST_P(IsoFileRefusal, PrintsWhyAndChangesNothing)
{
    const auto& c = GetParam();
    const iso_file file(c.content);
    iso_areas a;
    // A true copy of both arrays, so the comparison below sees a change to any byte of either
    // area.
    const iso_areas before = a;
    captured_output out;
    EXPECT_EQ(update_iso_info_from_file(file.path.c_str(), a.data, a.info, 1) + "\n", c.message);
    // The codec hands its reason back and prints nothing itself; printing is left to the caller.
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(std::memcmp(a.data, before.data, iso_data_len), 0);
    EXPECT_EQ(std::memcmp(a.info, before.info, iso_info_len), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, IsoFileRefusal, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsoFileReader, MissingFile)
{
    // The directory exists and just the file does not, so it is the opening that fails.
    temp_dir dir;
    const std::string path = dir.file("none.txt");
    iso_areas a;
    captured_output out;
    EXPECT_EQ(update_iso_info_from_file(path.c_str(), a.data, a.info, 0) + "\n", "Unable to open " + path + "!\n");
    EXPECT_EQ(out.text(), "");
}

// A directory opens for reading but does not read: that is no empty file.
TEST(IsoFileReader, DirectoryIsNoFile)
{
    temp_dir dir;
    iso_areas a;
    captured_output out;
    const iso_areas before = a;
    // Has its own message, apart from the one for a file that cannot be opened. Taken for an empty
    // file, the directory would give success with nothing set.
    EXPECT_EQ(update_iso_info_from_file(dir.path().c_str(), a.data, a.info, 0) + "\n", "Unable to read " + dir.path().string() + "!\n");
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(std::memcmp(a.data, before.data, iso_data_len), 0);
    EXPECT_EQ(std::memcmp(a.info, before.info, iso_info_len), 0);
}

// ---- merge ----

class IsoMerge : public testing::Test {
protected:
    // Each test starts from areas that hold one item kept in both areas and one kept in the info
    // area alone.
    void SetUp() override
    {
        path = dir.file("iso.txt");
        write_text(path, "ProductName____=OLD\nCaldruneLA_Date=1201\n");
        // Ends with this function, so that every test can set up a capture of its own afterwards.
        captured_output out;
        // A failure here is fatal, and GoogleTest then skips the test body, which would make no
        // sense without the two items.
        ASSERT_EQ(update_iso_info_from_file(path.c_str(), a.data, a.info, 0), "");
    }
    temp_dir dir;
    std::string path;
    iso_areas a;
};

TEST_F(IsoMerge, SetItemIsRefusedWithoutForceAndBothAreasStay)
{
    // Export date is blank, product name is not: the whole file is refused.
    write_text(path, "Export    _Date=0812\nProductName____=NEW\n");
    const iso_areas before = a;
    captured_output out;
    // Export    _Date alone would be accepted, as a later test shows. One item already set makes
    // the merge refuse the file before anything is stored.
    EXPECT_EQ(update_iso_info_from_file(path.c_str(), a.data, a.info, 0) + "\n", "ISO info area is not blank, unable to write\n");
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(std::memcmp(a.data, before.data, iso_data_len), 0);
    EXPECT_EQ(std::memcmp(a.info, before.info, iso_info_len), 0);
}

// This item has no copy in the data area, so a blank check that looked at that area alone would
// let the overwrite through.
TEST_F(IsoMerge, InfoOnlyItemAlreadySetIsRefused)
{
    write_text(path, "CaldruneLA_Date=1202\n");
    captured_output out;
    EXPECT_EQ(update_iso_info_from_file(path.c_str(), a.data, a.info, 0) + "\n", "ISO info area is not blank, unable to write\n");
    EXPECT_EQ(out.text(), "");
}

TEST_F(IsoMerge, BlankItemIsAddedBesideSetOnes)
{
    write_text(path, "Export    _Date=0812\n");
    captured_output out;
    // Force is not needed: the blank check covers the bytes of the items the file names, not the
    // whole areas.
    ASSERT_EQ(update_iso_info_from_file(path.c_str(), a.data, a.info, 0), "");
    char text[iso_text_len];
    for (auto [kw, want] : {std::pair{"ProductName____", "OLD"}, {"CaldruneLA_Date", "1201"},
                            {"Export    _Date", "0812"}}) {
        ASSERT_TRUE(read_iso_info_text_from_iso_blk(a.data, a.info, kw, text).ok);
        EXPECT_STREQ(text, want);
    }
}

TEST_F(IsoMerge, ForceReplacesOnlyTheNamedItem)
{
    const iso_areas before = a;
    write_text(path, "ProductName____=NEW\n");
    captured_output out;
    // The date set beforehand is not named in the file, so force must not clear it.
    ASSERT_EQ(update_iso_info_from_file(path.c_str(), a.data, a.info, 1), "");
    char text[iso_text_len];
    ASSERT_TRUE(read_iso_info_text_from_iso_blk(a.data, a.info, "ProductName____", text).ok);
    EXPECT_STREQ(text, "NEW");
    // Everything but the product name's bytes (data 6-13, info 352-367).
    for (int i = 0; i < iso_data_len; ++i)
        EXPECT_TRUE((i >= 6 && i <= 13) || a.data[i] == before.data[i]) << i;
    // The window is the whole 16-byte field, not just three characters, because the padding is
    // written along with the value.
    for (int i = 0; i < iso_info_len; ++i)
        EXPECT_TRUE((i >= 352 && i <= 367) || a.info[i] == before.info[i]) << i;
}

// ---- rendering ----

std::string all_blank_dump()
{
    std::string s;
    // The dump follows the table's order and prints a line for an unset item too, so a blank board
    // gives every keyword with nothing behind the equals sign.
    for (const auto& row : encode_decode_table)
        s += std::string(row.keyword) + "=\n";
    return s;
}

TEST(IsoRender, NeverWrittenBoardRendersEveryItemEmpty)
{
    iso_areas a;
    captured_output out;
    // Blank has to be told from the stored bytes. UserDefine_____ lives in the data area alone,
    // and its erased bytes would unscramble to 22 35 and so on instead of an empty value.
    EXPECT_EQ(dump_iso_info_text_from_iso_blk(a.data, a.info), 0);
    EXPECT_EQ(out.text(), all_blank_dump());
}

struct malformed_case {
    const char* name;
    // Counted in the info area; the test also finds the table row by it.
    int offset;
    bytes field;
    // Without a line end, because the dump prints the keyword and " : Data error." directly behind
    // it on the same line.
    std::string message;
};

// The three ways to fail: no ROM ID at all, one letter of it wrong, and a correct ROM ID and date
// with a character in byte 15, which must stay 0xFF.
const malformed_case malformed_cases[] = {
    {"ZeroBytes", 0, bytes(16, 0), "PCB       _Date ROM ID field error"},
    {"OtherRomId", 16, cat(text_bytes("CaldruneLB 1201"), {0xFF}), "CaldruneLA_Date ROM ID field error"},
    {"Byte15Set", 0, text_bytes("PCB        08120"), "PCB       _Date data error"},
};

class IsoRenderMalformed : public testing::TestWithParam<malformed_case> {};

TEST_P(IsoRenderMalformed, PrintsTheErrorAndAnEmptyItem)
{
    const auto& c = GetParam();
    iso_areas a;
    std::copy(c.field.begin(), c.field.end(), a.info + c.offset);
    const iso_keyword_t* row = nullptr;
    // The offset alone does not settle the row: UserDefine_____ has no info copy and also carries
    // offset 0, like the PCB date. Asking for a ROM ID as well leaves the date. The loop takes
    // references so that the address kept is that of the table row.
    for (const auto& r : encode_decode_table)
        if (r.info_offset == c.offset && r.rom_id)
            row = &r;
    ASSERT_NE(row, nullptr);

    std::string want;
    // The error comes in front of the item's own line, which is still printed empty. The items
    // before and after it must be unaffected.
    for (const auto& r : encode_decode_table) {
        if (&r == row)
            want += c.message + std::string(r.keyword) + " : Data error.\n";
        want += std::string(r.keyword) + "=\n";
    }
    captured_output out;
    // A malformed item does not make the dump fail: it still returns 0 and goes on to the last
    // keyword.
    EXPECT_EQ(dump_iso_info_text_from_iso_blk(a.data, a.info), 0);
    EXPECT_EQ(out.text(), want);
}

INSTANTIATE_TEST_SUITE_P(Fields, IsoRenderMalformed, testing::ValuesIn(malformed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsoRender, UnknownKeywordFails)
{
    iso_areas a;
    // Starts non-empty, so the check below shows that the failed call emptied the buffer and did
    // not merely leave it alone.
    char text[iso_text_len] = "x";
    EXPECT_FALSE(read_iso_info_text_from_iso_blk(a.data, a.info, "Nothing________", text).ok);
    EXPECT_STREQ(text, "");
}

// ---- comparison ----

class IsoCompare : public testing::Test {
protected:
    void SetUp() override
    {
        // The file is gone when this function returns; the tests work on the areas alone.
        const iso_file file("UserDefine_____=01 02 03 04 05 06 07 08\nExport    _Date=0812\n");
        captured_output out;
        ASSERT_EQ(update_iso_info_from_file(file.path.c_str(), a.data, a.info, 0), "");
    }
    iso_areas a;
};

TEST_F(IsoCompare, EqualValuesMatchWhateverTheirSpelling)
{
    captured_output out;
    // The value is encoded first and compared as bytes, so leading zeros, a 0x prefix and bits
    // above the low 8 make no difference: 101 is stored as 01.
    for (const char* v : {"1 2 3 4 5 6 7 8", "01 02 03 04 05 06 07 08", "101 2 3 4 5 6 7 0x8"})
        EXPECT_TRUE(cmp_iso_info(a.data, a.info, kw_userdef, v).same) << v;
    // Both copies of the export date are compared.
    EXPECT_TRUE(cmp_iso_info(a.data, a.info, "Export    _Date", "0812").same);
    EXPECT_EQ(out.text(), "");
}

TEST_F(IsoCompare, OtherValuesDiffer)
{
    captured_output out;
    // An empty reason with a false result means that the value was valid and simply differs. A
    // refusal is false as well, so a caller has to look at both.
    EXPECT_EQ(cmp_iso_info(a.data, a.info, kw_userdef, "1 2 3 4 5 6 7 9").why, "");
    EXPECT_FALSE(cmp_iso_info(a.data, a.info, kw_userdef, "1 2 3 4 5 6 7 9").same);
    EXPECT_EQ(cmp_iso_info(a.data, a.info, "Export    _Date", "0813").why, "");
    EXPECT_FALSE(cmp_iso_info(a.data, a.info, "Export    _Date", "0813").same);
    // The item was not set on this board: a blank field counts as a difference, not as an error.
    EXPECT_EQ(cmp_iso_info(a.data, a.info, "ProductName____", "X").why, "");
    EXPECT_FALSE(cmp_iso_info(a.data, a.info, "ProductName____", "X").same);
    EXPECT_EQ(out.text(), "");
}

// The export date is kept twice, scrambled in the data area and raw in the
// info area; a difference in either copy is a difference.
TEST_F(IsoCompare, EitherCopyOfTheExportDateCounts)
{
    captured_output out;
    // Points at the last digit of the date in each copy. Flipping bit 0 turns the raw '2' into
    // '3'. In the scrambled copy it does the same to the plain digit, because an XOR mask leaves
    // the flipped bit flipped.
    for (uint8_t* copy : {a.data + 20 + 3, a.info + 336 + 3}) {
        const uint8_t keep = *copy;
        *copy = static_cast<uint8_t>(keep ^ 0x01);
        EXPECT_FALSE(cmp_iso_info(a.data, a.info, "Export    _Date", "0812").same);
        *copy = keep;
        // With the byte put back the values match again, so the flip was the sole cause, and the
        // second round starts from clean areas.
        EXPECT_TRUE(cmp_iso_info(a.data, a.info, "Export    _Date", "0812").same);
    }
    EXPECT_EQ(out.text(), "");
}

TEST_F(IsoCompare, RefusalsSayWhy)
{
    // A keyword in the wrong case, a date one digit short, and three numbers where eight are
    // needed: each has its own reason, given without a line end.
    struct {
        const char* keyword;
        const char* value;
        std::string message;
    } cases[] = {
        {"Userdefine_____", "1 2 3 4 5 6 7 8", "Bad keyword : Userdefine_____"},
        {"Export    _Date", "812", "Data format error."},
        {kw_userdef, "1 2 3", "UserDefine_____=1 2 3 : Input data error(encode_iso)"},
    };
    for (const auto& c : cases) {
        const item_compare r = cmp_iso_info(a.data, a.info, c.keyword, c.value);
        EXPECT_FALSE(r.same);
        EXPECT_EQ(r.why, c.message);
    }
}

// ---- sums and numbers ----

TEST(IsoChecksum, BlankAreasSumToTheKnownBytes)
{
    iso_areas a;
    uint8_t sum[iso_checksum_len];
    make_iso_checksum(a.data, a.info, sum);
    // Each erased word is 0xFFFFFFFF, that is -1 modulo 2^32, so the sum is minus the number of
    // words. 104 words (416 bytes) give 0xFFFFFF98 and 8 words (32 bytes) give 0xFFFFFFF8, both
    // stored low byte first.
    EXPECT_EQ(bytes(sum, sum + 8), (bytes{0x98, 0xFF, 0xFF, 0xFF, 0xF8, 0xFF, 0xFF, 0xFF}));
}

TEST(IsoChecksum, WordsAreLittleEndian)
{
    const uint8_t words[] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x10};
    // 0x04030201 plus 0xFFFFFFFF wraps around to 0x04030200.
    EXPECT_EQ(checksum_32bit(words, 8), 0x04030200u);
    // Bytes left over after the last full word count as a word filled up with zeros: the ninth
    // byte adds 0x10.
    EXPECT_EQ(checksum_32bit(words, 9), 0x04030210u);
}

struct hex_case {
    const char* text;
    // 0 when a number was read, 1 when there was none. The remaining columns are checked for 0
    // alone.
    int result;
    // Keeps following the digits when the value has hit its ceiling: 123456789ABCDEF7 gives F7
    // here and 0xFFFFFFFF as the value.
    uint8_t low8;
    uint32_t value;
    // What is left unread, so a caller can go on from there. After "0xg" the prefix is used up,
    // the number is 0 and "g" remains.
    const char* rest;
};

TEST(HexScan, ReadsLikePercentXWithoutOverflow)
{
    // A minus sign negates modulo 2^32, so -1 gives 0xFFFFFFFF. Once the digits have overflowed,
    // the sign is no longer applied, and the low byte of -1000000001 stays 01.
    const hex_case cases[] = {
        {"ff", 0, 0xFF, 0xFF, ""},
        {"  \t1FF x", 0, 0xFF, 0x1FF, " x"},
        {"0x1a,", 0, 0x1A, 0x1A, ","},
        {"0XAB", 0, 0xAB, 0xAB, ""},
        {"-1", 0, 0xFF, 0xFFFFFFFF, ""},
        {"+7", 0, 0x07, 0x07, ""},
        {"123456789ABCDEF7", 0, 0xF7, 0xFFFFFFFF, ""},
        {"0xg", 0, 0x00, 0x00, "g"},
        // too large: stays at the top, a sign does not bring it back down
        {"-1000000001", 0, 0x01, 0xFFFFFFFF, ""},
        {"", 1, 0, 0, ""},
        {"   ", 1, 0, 0, ""},
        {"g1", 1, 0, 0, "1"},
        {"-", 1, 0, 0, ""},
    };
    for (const auto& c : cases) {
        // Each case gets a new source, since the scan moves its pointer forward as it reads.
        hex_scan::text_source src{c.text};
        uint8_t low8 = 0;
        uint32_t value = 0;
        EXPECT_EQ(hex_scan::scan_number(src, &low8, &value), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(low8, c.low8) << c.text;
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_STREQ(src.p, c.rest) << c.text;
        }
    }
}

} // namespace
