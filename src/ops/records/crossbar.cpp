/*
 * Reads the crossbar record from flash and replaces it from a file. A write loads and stamps the
 * new record in memory, clears the old one if it is not blank, then programs and verifies. File
 * errors therefore return before the flash is touched.
 */
#include "ops/records/crossbar.h"

#include <algorithm>
#include <vector>

#include "ops/records/records.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "util/file_util.h"

namespace {
constexpr uint32_t checksum_at = 4;
constexpr uint32_t summed_from = 16;
constexpr size_t crossbar_file_max_len = rec::sector_len;
} // namespace

// Adds the bytes from 16 to the end of the record. The checksum's own bytes 4 to 7 lie outside
// that range, so stamping does not change the sum.
uint32_t crossbar_checksum(const uint8_t* data)
{
    uint32_t sum = 0;
    for (uint32_t i = summed_from; i < crossbar_len; ++i)
        sum += data[i];
    return sum;
}

void stamp_crossbar_checksum(uint8_t* data)
{
    // Stored low byte first: a sum of 0x1234 becomes 34 12 00 00.
    const uint32_t sum = crossbar_checksum(data);
    for (int i = 0; i < 4; ++i)
        data[checksum_at + i] = static_cast<uint8_t>(sum >> (8 * i));
}

void read_crossbar(const bios_region& bios, uint8_t* data)
{
    bios.enable_access();
    bios.read(rec::crossbar.offset, data, crossbar_len);
}

outcome write_crossbar(const bios_region& bios, const char* path)
{
    static sector_buffer data_3f000_4k;

    // The record is the first 240 bytes of the file; what follows them is
    // not used. A file larger than a record sector is no crossbar file (and
    // endless input, /dev/zero, must end in a refusal).
    uint8_t data[crossbar_len];
    {
        std::vector<uint8_t> file;
        if (outcome read = load_input(path, crossbar_file_max_len, &file, "Read file data error"); !read.ok())
            return read;
        if (file.size() < crossbar_len)
            return outcome::refused("Read file data error");
        std::copy_n(file.begin(), crossbar_len, data);
    }
    // Replaces whatever checksum the file carried at bytes 4 to 7.
    stamp_crossbar_checksum(data);

    uint8_t current[crossbar_len];
    // This call also enables the flash access that the steps below rely on.
    read_crossbar(bios, current);
    const interrupt_hold until_read_back;
    // Programming can only clear bits, so a record that is not all 0xFF must be blanked first.
    if (!is_buf_all_ff(current, crossbar_len)) {
        con_line("CrossBar Data in flash ROM is already set, clear data");
        outcome cleared = bios.edit_sector(data_3f000_4k, rec::sector_3f000,
                                           "Verify crossbar address failed",
                                           [](sector_edit& s) { s.blank(rec::crossbar); });
        if (!cleared.ok())
            return cleared;
    }

    bios.program_record(rec::crossbar.offset, data, crossbar_len);
    if (bios.verify(rec::crossbar.offset, data, crossbar_len) != 0)
        return outcome::verify_failed("Verify crossbar address failed");
    return outcome::done("CrossBar Data Write to Flash ROM OK");
}
