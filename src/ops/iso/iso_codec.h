// The ISO information codec: the keyword table that says where and how each
// production item is stored, the field encoders and decoders, the reader of
// ISO info files and the renderer.
//
// Everything here works on memory copies of the two flash areas
// (board/iso_areas.h): the ISO data area, every byte scrambled, and the
// plain ISO info area. The commands that move them to and from the flash
// are in iso_commands.cpp and iso_checksum.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/iso_areas.h"

// Callers hand the renderers text buffers of this size; the longest text a
// field yields is 23 characters (the eight-byte form).
inline constexpr int iso_text_len = 80;

// iso_keyword_t::check_kind
inline constexpr int check_none = 0;
inline constexpr int check_at_most = 1;
inline constexpr int check_exactly = 2;

// iso_keyword_t::data_enc
inline constexpr int data_enc_none = 0;
inline constexpr int data_enc_text = 1;
inline constexpr int data_enc_8bytes = 2;

// iso_keyword_t::info_enc
inline constexpr int info_enc_none = 0;
inline constexpr int info_enc_text = 1; // dated text when rom_id is set
inline constexpr int info_enc_raw = 2;

struct iso_keyword_t {
    const char* keyword; // exactly 15 characters, blanks significant
    int check_kind;
    int check_len;
    int data_enc;
    int data_offset;
    int data_width;
    int info_enc;
    int info_offset;
    int info_width;
    const char* rom_id; // opens a dated field, or null
};

inline constexpr int iso_keyword_count = 25;
extern const iso_keyword_t encode_decode_table[iso_keyword_count];

// The item that "checkud" compares.
inline constexpr const char* kw_userdef = "UserDefine_____";

// Exact, case-sensitive match of the whole keyword; null when none.
const iso_keyword_t* get_table(const char* keyword);
// 0 when the value passes the row's value check.
int input_check(const iso_keyword_t* row, const char* value);

// What rendering one item came to: its text, or a field that cannot be
// read, with what there is to say about it (no line end; may be empty).
struct item_read {
    bool ok = true;
    std::string why;
};

// `field` is the data-area image at row->data_offset.
int encode_iso(const iso_keyword_t* row, const char* value, uint8_t* field);
int decode_iso(const iso_keyword_t* row, const uint8_t* field, char* text);
// `field` is the info-area image at row->info_offset.
int encode_info(const iso_keyword_t* row, const char* value, uint8_t* field);
item_read decode_info(const iso_keyword_t* row, const uint8_t* field, char* text);

// Splits "keyword=value": the keyword is everything before the first "=",
// the value everything after it up to the first CR, LF or the end. Both
// buffers are iso_text_len bytes. 0, 1 when there is no "=", 2 when the
// keyword or the value does not fit its buffer.
int get_keyword_data(const char* line, char* keyword, char* value);

// Reads an ISO info file into the new images; the selections mark the
// bytes the file set (1) and the rest (0). The new data image comes back
// scrambled in its selected bytes. Empty, or the line that says why the
// file cannot be used.
std::string read_iso_info_from_file(const char* path, uint8_t* data_new, uint8_t* data_sel,
                                    uint8_t* info_new, uint8_t* info_sel);
// Copies the selected new bytes into the flash copies. Unless forced, every
// target byte must be blank first; otherwise nothing changes and the line
// that says so comes back. Empty when copied.
std::string update_iso_info_block(uint8_t* data_area, const uint8_t* data_new, const uint8_t* data_sel,
                                  uint8_t* info_area, const uint8_t* info_new, const uint8_t* info_sel,
                                  int force);
// Both of the above: empty, or why nothing was copied.
std::string update_iso_info_from_file(const char* path, uint8_t* data_area, uint8_t* info_area, int force);

// Text of one item from the flash copies (data area still scrambled).
item_read read_iso_info_text_from_iso_blk(const uint8_t* data_area, const uint8_t* info_area,
                                          const char* keyword, char* text);
// Prints all 25 items as "keyword=value" lines; 0.
int dump_iso_info_text_from_iso_blk(const uint8_t* data_area, const uint8_t* info_area);
// Whether the flash copies hold exactly what the value would be stored as;
// when the value cannot be compared at all, the line that says why.
struct item_compare {
    bool same = false;
    std::string why;
};
item_compare cmp_iso_info(const uint8_t* data_area, const uint8_t* info_area, const char* keyword,
                          const char* value);

// Sum of the bytes taken as consecutive 32-bit little-endian words, modulo
// 2^32; a partial last word counts its missing bytes as 0.
uint32_t checksum_32bit(const uint8_t* data, int count);
// The 8 checksum bytes of the two areas as stored (data area scrambled).
void make_iso_checksum(const uint8_t* data_area, const uint8_t* info_area,
                       uint8_t* checksum);
