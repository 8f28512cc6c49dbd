// The production information of a simulated board, read the way the tool
// reads it: the ISO items through the tool's own codec, the CPU serial
// number with both of its copies, and the ISO checksum against the areas.
#include <cstring>
#include <string>

#include "board_show.h"
#include "ops/iso/iso_codec.h"
#include "sim/text.h"
#include "util/text.h"

namespace {

std::string blank_hex(const uint8_t* b, int len)
{
    // The cast needs len to be zero or more, as a negative one would become a huge size. The
    // callers pass the fixed record lengths.
    return hex_text(b, static_cast<size_t>(len), " ");
}

std::string printable(const char* text)
{
    return printable_text(text, unprintable::dot);
}

bool all_ff(const uint8_t* b, int len)
{
    for (int i = 0; i < len; ++i)
        if (b[i] != 0xFF)
            return false;
    return true;
}

} // namespace

// Only reads the image. Damaged or disagreeing records become text on os, so the caller gets no
// status back.
void show_iso_info(std::ostream& os, const std::vector<uint8_t>& flash, uint32_t bios_base)
{
    // Nothing here checks the size of flash, so the caller must pass an image that reaches past
    // bios_base plus every record used below.
    const uint8_t* info = flash.data() + bios_base + rec::iso_info.offset;
    const uint8_t* data = flash.data() + bios_base + rec::iso_data.offset;

    os << "\nISO information (items as \"riso\" shows them):\n";
    int set = 0;
    for (const auto& row : encode_decode_table) {
        char text[iso_text_len];
        // The text is looked at only when the read succeeded. A malformed field still counts as
        // set, otherwise "no items set" could follow its error line.
        if (const item_read r = read_iso_info_text_from_iso_blk(data, info, row.keyword, text); !r.ok) {
            os << "  " << row.keyword << " : malformed field (" << printable(r.why.c_str()) << ")\n";
            ++set;
        } else if (text[0] != '\0') {
            os << "  " << row.keyword << "=" << printable(text) << "\n";
            ++set;
        }
    }
    if (set == 0)
        os << "  no items set\n";

    const uint8_t* plain = flash.data() + bios_base + rec::serial_plain.offset;
    uint8_t unscrambled[iso_data_len];
    // Works on a copy because the raw bytes are needed again: the blank test looks for 0xFF as
    // stored, and the checksum is made over the stored area.
    std::memcpy(unscrambled, data, sizeof unscrambled);
    xor_iso_data(unscrambled, nullptr);
    os << "  CPU serial number: ";
    // Read as "rserial" reads it: a blank plain copy is an unset number,
    // whatever the scrambled copy holds.
    if (all_ff(plain, serial_num_len) && all_ff(data, serial_num_len))
        os << "not set\n";
    else if (all_ff(plain, serial_num_len))
        os << "not set (the scrambled copy is not blank: \"wserial\" needs \"force\")\n";
    else if (std::memcmp(plain, unscrambled, serial_num_len) == 0)
        os << blank_hex(plain, serial_num_len) << ", both copies agree\n";
    else if (all_ff(data, serial_num_len))
        os << blank_hex(plain, serial_num_len) << ", but the scrambled copy is blank (\"rserial\" fails)\n";
    else
        os << blank_hex(plain, serial_num_len) << ", but the scrambled copy reads "
           << blank_hex(unscrambled, serial_num_len) << " (\"rserial\" fails)\n";

    // The sums are made afresh and shown even when the stored checksum is blank. That case is
    // tested before the comparison, so an unset checksum is not reported as a mismatch.
    const uint8_t* stored = flash.data() + bios_base + rec::iso_checksum.offset;
    uint8_t sums[iso_checksum_len];
    make_iso_checksum(data, info, sums);
    os << "  ISO checksum: ";
    if (all_ff(stored, iso_checksum_len))
        os << "not set (the areas sum to " << blank_hex(sums, iso_checksum_len) << ")\n";
    else if (std::memcmp(stored, sums, iso_checksum_len) == 0)
        os << blank_hex(stored, iso_checksum_len) << ", matches the areas\n";
    else
        os << blank_hex(stored, iso_checksum_len) << ", does not match: the areas sum to "
           << blank_hex(sums, iso_checksum_len) << "\n";
}
