#include "ops/iso/iso_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/console.h"
#include "util/file_util.h"
#include "util/hex_scan.h"
#include "util/text.h"

// The keywords are exactly 15 characters; the blanks and underscores that
// pad them are part of the keyword, as the BIOS setup screens show them.
const iso_keyword_t encode_decode_table[iso_keyword_count] = {
    // keyword            check             data area                       info area                    ROM ID
    {"ProductName____", check_at_most, 8, data_enc_text, 6, 8, info_enc_text, 352, 16, nullptr},
    {"PCBVersion_____", check_at_most, 6, data_enc_text, 14, 6, info_enc_text, 384, 16, nullptr},
    {"Export    _Date", check_exactly, 4, data_enc_text, 20, 4, info_enc_raw, 336, 4, nullptr},
    {"UserDefine_____", check_none, 0, data_enc_8bytes, 24, 8, info_enc_none, 0, 0, nullptr},
    {"PCB       _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 0, 16, "PCB"},
    {"CaldruneLA_Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 16, 16, "CaldruneLA"},
    {"RTC OSC   _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 32, 16, "RTC OSC"},
    {"14.318 OSC_Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 48, 16, "14.318OSC"},
    {"DDR2      _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 64, 16, "DDR2"},
    {"ADM213    _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 80, 16, "ADM213"},
    {"DC/DC PWM _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 96, 16, "DC/DC PWM"},
    {"Tantalum  _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 112, 16, "Tantalum"},
    {"Transform _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 128, 16, "Transform"},
    {"SPI Memory_Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 144, 16, "SPI Memory"},
    {"VGA Chip  _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 160, 16, "VGA Chip"},
    {"Video Mem _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 176, 16, "Video Mem"},
    {"ADM485    _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 192, 16, "ADM485"},
    {"W83697UF  _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 208, 16, "W83697UF"},
    {"CM109TV   _Date", check_exactly, 4, data_enc_none, 0, 0, info_enc_text, 224, 16, "CM109TV"},
    {"CustomerID_____", check_at_most, 15, data_enc_none, 0, 0, info_enc_text, 256, 16, nullptr},
    {"PF/PI__________", check_at_most, 15, data_enc_none, 0, 0, info_enc_text, 272, 16, nullptr},
    {"T/I____________", check_at_most, 15, data_enc_none, 0, 0, info_enc_text, 288, 16, nullptr},
    {"K______________", check_at_most, 15, data_enc_none, 0, 0, info_enc_text, 304, 16, nullptr},
    {"INV/S__________", check_at_most, 15, data_enc_none, 0, 0, info_enc_text, 320, 16, nullptr},
    {"BIOS_ROM_______", check_at_most, 12, data_enc_none, 0, 0, info_enc_text, 368, 16, nullptr},
};

namespace {

// Within a dated field the value ends at byte 14; byte 15 stays erased.
constexpr int dated_value_end = 15;

// The new area images and their selections that the reader and the
// comparison fill: a selection byte is 1 where the item set the byte.
struct iso_images {
    uint8_t* data_new;
    uint8_t* data_sel;
    uint8_t* info_new;
    uint8_t* info_sel;
};

// Working memory of the merge and the comparison: the four images in one
// allocation.
class work_block {
public:
    work_block() : m_mem(new (std::nothrow) uint8_t[2 * (iso_data_len + iso_info_len)]()) {}
    bool ok() const { return m_mem != nullptr; }
    iso_images images() const
    {
        uint8_t* p = m_mem.get();
        return {p, p + iso_data_len + iso_info_len, p + iso_data_len,
                p + 2 * iso_data_len + iso_info_len};
    }

private:
    std::unique_ptr<uint8_t[]> m_mem;
};

void copy_text(char* text, const uint8_t* bytes, size_t len)
{
    std::memcpy(text, bytes, len);
    text[len] = '\0';
}

// Steps shared by the file reader and the comparison: encode the value into
// the area images the row uses and mark the bytes it set.
std::string encode_item(const iso_keyword_t* row, const char* keyword, const char* value,
                        const iso_images& img)
{
    if (row->data_enc != data_enc_none) {
        if (encode_iso(row, value, img.data_new + row->data_offset))
            return std::string(keyword) + "=" + value + " : Input data error(encode_iso)";
        std::memset(img.data_sel + row->data_offset, 1, static_cast<size_t>(row->data_width));
    }
    if (row->info_enc != info_enc_none) {
        if (encode_info(row, value, img.info_new + row->info_offset))
            return std::string(keyword) + "=" + value + " : Input data error(encode_info)";
        std::memset(img.info_sel + row->info_offset, 1, static_cast<size_t>(row->info_width));
    }
    return {};
}

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Empty lines and comments. A comment is skipped whatever it holds, even
// bytes that are not text.
bool is_skipped_line(const char* line)
{
    return line[0] == '\n' || line[0] == '\r' || line[0] == '#';
}

// An ISO info file is text of a few dozen short lines; anything far larger
// is not one (and endless input, /dev/zero, must end in a refusal).
constexpr size_t iso_file_max_len = 0x10000;

// The reader takes the file as lines of at most this many bytes, its line
// end included; a longer line is cut there.
constexpr size_t line_max = 255;

// The file's bytes, handed out line by line.
struct line_source {
    const std::vector<uint8_t>& bytes;
    size_t pos;

    // The next line into `line` (its line end kept, a NUL after it), at most
    // line_max bytes of it, and their number in `len`; false at the end of
    // the file. `cut` tells that the line goes on beyond what was taken.
    bool next(char* line, size_t* len, bool* cut)
    {
        if (pos >= bytes.size())
            return false;
        size_t n = 0;
        while (n < line_max && pos < bytes.size()) {
            const char c = static_cast<char>(bytes[pos++]);
            line[n++] = c;
            if (c == '\n')
                break;
        }
        line[n] = '\0';
        *len = n;
        // A full line without its line end, unless at the end of the file,
        // was cut: reading on would take its tail for a line of its own.
        *cut = n == line_max && line[n - 1] != '\n' && pos < bytes.size();
        return true;
    }

    // Drops the rest of a line that was cut.
    void skip_rest_of_line()
    {
        while (pos < bytes.size() && bytes[pos++] != '\n') {
        }
    }
};

// Text files only. Some editors on the production line's PCs save UTF-16,
// whose every ASCII character comes with a NUL byte: a NUL would end a value
// that the flash gets early, and a line that starts with one would pass for
// an empty line, so that the file would write nothing at all. Such a line,
// and a file that starts with a UTF-16 byte-order mark, is refused; the
// message shows the line's bytes that are not printable as \xHH.
std::string refuse_as_not_text(const char* line, size_t len)
{
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        --len;
    return "Bad input : " + printable_text(std::string_view(line, len), unprintable::hex_escape);
}

bool starts_utf16(const std::vector<uint8_t>& bytes)
{
    return bytes.size() >= 2 &&
           ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
}

std::string read_iso_lines(line_source& src, const iso_images& img)
{
    char line[line_max + 1];
    char keyword[iso_text_len];
    char value[iso_text_len];

    size_t len;
    bool cut;
    while (src.next(line, &len, &cut)) {
        if (line[0] != '#' && std::strlen(line) < len) {
            return refuse_as_not_text(line, len);
        }
        if (is_skipped_line(line)) {
            if (cut)
                src.skip_rest_of_line();
            continue;
        }
        if (cut || get_keyword_data(line, keyword, value) != 0)
            return std::string("Bad input : ") + line;
        const iso_keyword_t* row = get_table(keyword);
        if (!row)
            return std::string("Bad input : ") + keyword;
        if (input_check(row, value))
            return std::string(keyword) + " error.";
        if (std::string why = encode_item(row, keyword, value, img); !why.empty())
            return why;
    }
    return {};
}

} // namespace

const iso_keyword_t* get_table(const char* keyword)
{
    for (const auto& row : encode_decode_table)
        if (std::strcmp(row.keyword, keyword) == 0)
            return &row;
    return nullptr;
}

int input_check(const iso_keyword_t* row, const char* value)
{
    const size_t len = std::strlen(value);
    const auto limit = static_cast<size_t>(static_cast<unsigned>(row->check_len));
    switch (row->check_kind) {
    case check_none:
        return 0;
    case check_at_most:
        return len <= limit ? 0 : 1;
    case check_exactly:
        return len == limit ? 0 : 1;
    default:
        return 1;
    }
}

int encode_iso(const iso_keyword_t* row, const char* value, uint8_t* field)
{
    switch (row->data_enc) {
    case data_enc_text: {
        const size_t width = static_cast<size_t>(row->data_width);
        const size_t len = std::strlen(value);
        if (len > width)
            return 1;
        std::memset(field, ' ', width);
        std::memcpy(field, value, len);
        return 0;
    }
    case data_enc_8bytes: {
        uint8_t bytes[8];
        hex_scan::text_source src{value};
        for (auto& b : bytes) {
            uint32_t ignored;
            if (hex_scan::scan_number(src, &b, &ignored))
                return 1;
        }
        std::memcpy(field, bytes, sizeof bytes);
        return 0;
    }
    default:
        return 1;
    }
}

int decode_iso(const iso_keyword_t* row, const uint8_t* field, char* text)
{
    switch (row->data_enc) {
    case data_enc_text: {
        size_t len = static_cast<size_t>(row->data_width);
        while (len > 0 && field[len - 1] == ' ')
            --len;
        copy_text(text, field, len);
        return 0;
    }
    case data_enc_8bytes:
        std::snprintf(text, iso_text_len, "%s", hex_text(field, 8, " ").c_str());
        return 0;
    default:
        return 1;
    }
}

int encode_info(const iso_keyword_t* row, const char* value, uint8_t* field)
{
    const size_t width = static_cast<size_t>(row->info_width);
    const size_t len = std::strlen(value);
    switch (row->info_enc) {
    case info_enc_text:
        if (row->rom_id) {
            const size_t id_len = std::strlen(row->rom_id);
            if (id_len + len > dated_value_end || width <= dated_value_end)
                return 1;
            std::memset(field, ' ', dated_value_end);
            std::memcpy(field, row->rom_id, id_len);
            std::memcpy(field + dated_value_end - len, value, len);
            std::memset(field + dated_value_end, 0xFF, width - dated_value_end);
            return 0;
        }
        if (len > width)
            return 1;
        std::memset(field, 0xFF, width);
        std::memcpy(field, value, len);
        return 0;
    case info_enc_raw:
        if (len < width)
            return 1;
        std::memcpy(field, value, width);
        return 0;
    default:
        return 1;
    }
}

item_read decode_info(const iso_keyword_t* row, const uint8_t* field, char* text)
{
    const size_t width = static_cast<size_t>(row->info_width);
    switch (row->info_enc) {
    case info_enc_text:
        if (row->rom_id) {
            text[0] = '\0';
            if (is_buf_all_ff(field, static_cast<uint32_t>(width)))
                return {};
            const size_t id_len = std::strlen(row->rom_id);
            if (id_len > dated_value_end || std::memcmp(field, row->rom_id, id_len) != 0) {
                return {false, std::string(row->keyword) + " ROM ID field error"};
            }
            if (width <= dated_value_end || field[dated_value_end] != 0xFF) {
                return {false, std::string(row->keyword) + " data error"};
            }
            size_t start = id_len;
            while (start < dated_value_end && field[start] == ' ')
                ++start;
            copy_text(text, field + start, dated_value_end - start);
            return {};
        } else {
            size_t len = width;
            while (len > 0 && field[len - 1] == 0xFF)
                --len;
            copy_text(text, field, len);
            return {};
        }
    case info_enc_raw:
        copy_text(text, field, width);
        return {};
    default:
        return {false, {}};
    }
}

int get_keyword_data(const char* line, char* keyword, char* value)
{
    const char* eq = std::strchr(line, '=');
    if (!eq)
        return 1;
    const auto key_len = static_cast<size_t>(eq - line);
    const size_t value_len = std::strcspn(eq + 1, "\r\n");
    if (key_len >= iso_text_len || value_len >= iso_text_len)
        return 2;
    copy_text(keyword, reinterpret_cast<const uint8_t*>(line), key_len);
    copy_text(value, reinterpret_cast<const uint8_t*>(eq + 1), value_len);
    return 0;
}

std::string read_iso_info_from_file(const char* path, uint8_t* data_new, uint8_t* data_sel,
                            uint8_t* info_new, uint8_t* info_sel)
{
    std::memset(data_sel, 0, iso_data_len);
    std::memset(info_sel, 0, iso_info_len);
    // The whole file first: what counts is what it reads, whatever kind of
    // file it is. A read error (a directory given as the file, a failing
    // disk) must not pass for a file that sets nothing.
    std::vector<uint8_t> bytes;
    switch (read_whole_input(path, iso_file_max_len, &bytes)) {
    case input_status::cannot_open:
        return "Unable to open " + std::string(path) + "!";
    case input_status::read_error:
        return "Unable to read " + std::string(path) + "!";
    case input_status::too_long:
        return "ISO info file too large: " + std::string(path) + "!";
    case input_status::ok:
        break;
    }
    // A byte-order mark that some editors put before UTF-8 text is no part
    // of the first line; one of UTF-16 says the file is no 8-bit text.
    const bool utf8_bom = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    line_source src{bytes, utf8_bom ? size_t{3} : size_t{0}};
    if (starts_utf16(bytes)) {
        char line[line_max + 1];
        size_t len;
        bool cut;
        src.next(line, &len, &cut);
        return refuse_as_not_text(line, len);
    }
    if (std::string why = read_iso_lines(src, {data_new, data_sel, info_new, info_sel}); !why.empty())
        return why;
    xor_iso_data(data_new, data_sel);
    return {};
}

std::string update_iso_info_block(uint8_t* data_area, const uint8_t* data_new, const uint8_t* data_sel,
                                  uint8_t* info_area, const uint8_t* info_new, const uint8_t* info_sel,
                                  int force)
{
    if (!force) {
        // Programming can only clear bits: a set byte would come out as the
        // AND of old and new, so every target must be blank.
        for (int i = 0; i < iso_data_len; ++i)
            if (data_sel[i] && data_area[i] != 0xFF)
                return "ISO info area is not blank, unable to write";
        for (int i = 0; i < iso_info_len; ++i)
            if (info_sel[i] && info_area[i] != 0xFF)
                return "ISO info area is not blank, unable to write";
    }
    for (int i = 0; i < iso_data_len; ++i)
        if (data_sel[i])
            data_area[i] = data_new[i];
    for (int i = 0; i < iso_info_len; ++i)
        if (info_sel[i])
            info_area[i] = info_new[i];
    return {};
}

std::string update_iso_info_from_file(const char* path, uint8_t* data_area, uint8_t* info_area, int force)
{
    work_block blk;
    if (!blk.ok())
        return "Memory allocation error.";
    const iso_images img = blk.images();
    if (std::string why = read_iso_info_from_file(path, img.data_new, img.data_sel, img.info_new, img.info_sel);
        !why.empty())
        return why;
    return update_iso_info_block(data_area, img.data_new, img.data_sel, info_area, img.info_new,
                                 img.info_sel, force);
}

item_read read_iso_info_text_from_iso_blk(const uint8_t* data_area, const uint8_t* info_area,
                                          const char* keyword, char* text)
{
    text[0] = '\0';
    uint8_t plain[iso_data_len];
    std::memcpy(plain, data_area, sizeof plain);
    xor_iso_data(plain, nullptr);

    const iso_keyword_t* row = get_table(keyword);
    if (!row)
        return {false, {}};
    if (row->data_enc != data_enc_none) {
        // A field never written reads as erased bytes before unscrambling.
        if (is_buf_all_ff(data_area + row->data_offset, static_cast<uint32_t>(row->data_width)))
            return {};
        return {decode_iso(row, plain + row->data_offset, text) == 0, {}};
    }
    if (row->info_enc != info_enc_none)
        return decode_info(row, info_area + row->info_offset, text);
    return {false, {}};
}

int dump_iso_info_text_from_iso_blk(const uint8_t* data_area, const uint8_t* info_area)
{
    for (const auto& row : encode_decode_table) {
        char text[iso_text_len];
        const item_read r = read_iso_info_text_from_iso_blk(data_area, info_area, row.keyword, text);
        if (!r.ok) {
            con_printf("%s%s : Data error.\n", r.why.c_str(), row.keyword);
            text[0] = '\0';
        }
        con_printf("%s=%s\n", row.keyword, text);
    }
    return 0;
}

item_compare cmp_iso_info(const uint8_t* data_area, const uint8_t* info_area, const char* keyword,
                          const char* value)
{
    work_block blk;
    if (!blk.ok())
        return {false, "Memory allocation error."};
    const iso_images img = blk.images();
    const iso_keyword_t* row = get_table(keyword);
    if (!row)
        return {false, std::string("Bad keyword : ") + keyword};
    if (input_check(row, value))
        return {false, "Data format error."};
    if (std::string why = encode_item(row, keyword, value, img); !why.empty())
        return {false, why};
    xor_iso_data(img.data_new, img.data_sel);
    for (int i = 0; i < iso_data_len; ++i)
        if (img.data_sel[i] && img.data_new[i] != data_area[i])
            return {false, {}};
    for (int i = 0; i < iso_info_len; ++i)
        if (img.info_sel[i] && img.info_new[i] != info_area[i])
            return {false, {}};
    return {true, {}};
}

uint32_t checksum_32bit(const uint8_t* data, int count)
{
    uint32_t sum = 0;
    for (int i = 0; i < count; i += 4) {
        uint32_t word = 0;
        for (int b = 0; b < 4 && i + b < count; ++b)
            word |= static_cast<uint32_t>(data[i + b]) << (8 * b);
        sum += word;
    }
    return sum;
}

void make_iso_checksum(const uint8_t* data_area, const uint8_t* info_area, uint8_t* checksum)
{
    put_le32(checksum, checksum_32bit(info_area, iso_info_len));
    put_le32(checksum + 4, checksum_32bit(data_area, iso_data_len));
}
