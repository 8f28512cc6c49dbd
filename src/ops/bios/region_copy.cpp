// "rbios" and "wrecords": the whole BIOS region saved to a file, and the
// board's own records put back from such a file.
//
// A board re-flashed from outside with a generic image, or one whose update
// was cut in a record sector, has lost its MAC addresses, serial number,
// production information and the rest; a saved region of that same board
// still holds them. "wrecords" writes back exactly what a BIOS update keeps
// from the board, and leaves everything else, BIOS code included, as the
// flash holds it now.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "board/board_numbers.h"
#include "board/record_text.h"
#include "ops/bios/bios.h"
#include "ops/bios/bios_image.h"
#include "ops/bios/preserved_areas.h"
#include "ops/bios/sector_merge.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "util/file_util.h"
#include "util/md5.h"
#include "util/series_file.h"
#include "util/synced_file.h"

namespace {

constexpr uint32_t read_chunk = flash_device::read_chunk;
constexpr uint32_t sector_len = flash_device::sector_size;
constexpr auto region_len = static_cast<uint32_t>(bios_region_len);

// Step codes of the progress lines.
constexpr int read_before_page = 960;
constexpr int read_after_page = 962;
constexpr merge_steps records_steps{700, 702, 704, 706, 708, 710, 712, 714, 716};
constexpr int records_done = 718;

using list_ptr = std::unique_ptr<skip_area_list, skip_area_list_deleter>;

// Puts the file's bytes into `sector` (which holds the flash's sector at
// region offset `p`) wherever the list keeps the board's data. Whether any
// byte of the sector is kept.
bool take_records(skip_copier& copier, uint32_t p, const uint8_t* file, uint8_t* sector)
{
    bool any = false;
    skip_copier_enter_block(&copier, p, static_cast<int32_t>(sector_len));
    skip_copier_iteration it;
    for (skip_copier_iterate(&copier, &it); it.piece_kind != skip_piece_end;
         skip_copier_iterate(&copier, &it)) {
        if (it.piece_kind != skip_piece_preserve)
            continue;
        std::memcpy(sector + (it.piece_offset - p), file + it.piece_offset,
                    static_cast<size_t>(it.piece_len));
        any = true;
    }
    return any;
}

// Whether any byte of the sector at `p` is kept from the board.
bool holds_records(const skip_area_list& list, uint32_t p)
{
    for (int i = 0; i < list.n_areas; ++i) {
        const skip_area& a = list.areas[i];
        if (a.area_offset < p + sector_len && p < a.area_offset + a.area_size)
            return true;
    }
    return false;
}

// The bytes of record `r` in `region`, one area after the other.
std::vector<uint8_t> record_bytes(const board_record& r, const uint8_t* region)
{
    std::vector<uint8_t> v;
    for (const rec::area& a : r.areas)
        v.insert(v.end(), region + a.offset, region + a.end());
    return v;
}

std::string record_text(const board_record& r, const uint8_t* region)
{
    const std::vector<uint8_t> v = record_bytes(r, region);
    const auto len = static_cast<uint32_t>(v.size());
    if (is_buf_all_ff(v.data(), len))
        return "blank";
    const rec::area& first = r.areas.front();
    switch (r.shown) {
    case record_shown::mac:
        return mac_text(v.data());
    case record_shown::serial:
        return is_buf_all_ff(v.data(), first.len) ? "set in its second copy only"
                                                  : serial_text(v.data());
    case record_shown::bytes_colon:
        return hex_text(v.data(), v.size(), ":");
    case record_shown::bytes_blank:
        return hex_text(v.data(), v.size(), " ");
    case record_shown::digest:
        break;
    }
    md5_digest_state st;
    md5_init(&st);
    md5_append(&st, v.data(), static_cast<int>(len));
    uint8_t digest[md5_digest_len];
    md5_finish(&st, digest);
    return "MD5 " + md5_to_ascii(digest);
}

// Whether the file would change what the board holds in the record: the
// board holds something the file does not. A blank record of the board, or
// one that an earlier run cut short on the way to the file's value, takes
// the file's.
bool changes_record(const board_record& r, const uint8_t* board, const uint8_t* file)
{
    const std::vector<uint8_t> held = record_bytes(r, board);
    return match_record(held.data(), record_bytes(r, file).data(), held.size()) ==
           record_match::other;
}

// Says which of the board's records the file would change (to another
// board's numbers, to another firmware, to blank), each with both values;
// refused when the run must stop there (any, without `force`). A BIOS image
// given for a saved region has blank records: it would wipe every record
// the board holds.
outcome guard_records(const bios_region& bios, const char* path, const uint8_t* file,
                      const cpu_info* cpu, int force)
{
    std::vector<uint8_t> at(region_len, 0xFF);
    uint8_t* const board = at.data();
    bool any = false;
    for (const board_record& r : board_records(cpu)) {
        for (const rec::area& a : r.areas)
            bios.read(a.offset, board + a.offset, a.len);
        if (!changes_record(r, board, file))
            continue;
        if (!any)
            con_printf("The records in %s are not this board's:\n", path);
        any = true;
        con_printf("  %s %s on the board, %s in the file\n", r.name,
                   record_text(r, board).c_str(), record_text(r, file).c_str());
    }
    if (!any)
        return outcome::done();
    if (force) {
        con_line("force: the board takes the file's records");
        return outcome::done();
    }
    return outcome::refused("Nothing was written; \"wrecords " + std::string(path) +
                            " force\" gives the board the file's records.");
}

} // namespace

void announce_numbers(const bios_region& bios, const uint8_t* region, const cpu_info* cpu,
                      std::initializer_list<rec::area> records)
{
    const auto asked = [&](const rec::area& a) {
        if (records.size() == 0)
            return true;
        for (const rec::area& r : records)
            if (r.offset == a.offset)
                return true;
        return false;
    };
    for (const board_number& n : board_numbers)
        if (asked(n.area) && n.on(*cpu) && !is_buf_all_ff(region + n.area.offset, n.area.len))
            bios.assigning(n.area, region + n.area.offset);
}

outcome read_bios_region_to_file(const bios_region& bios, const char* path)
{
    con_printf("Read BIOS region and write to %s:\n", path);
    // The file appears under its name only once it is complete and on the
    // disk; until then it is a new file beside it, which a failed run
    // removes again.
    synced_replacement out(path);
    std::string why;
    if (out.open(why) != 0)
        return outcome::refused(with_reason("unable to open output file " + std::string(path), why));
    bios.enable_access();
    uint8_t buf[sector_len];
    for (uint32_t s = 0; s < region_len; s += sector_len) {
        for (uint32_t p = s; p < s + sector_len; p += read_chunk) {
            print_progress(p, region_len, read_before_page);
            bios.read(p, buf + (p - s), read_chunk);
            print_progress(p, region_len, read_after_page);
        }
        if (out.write(buf, sector_len, why) != 0)
            return outcome::failed(with_reason("Write file data error", why));
    }
    if (out.commit(why) != 0)
        return outcome::failed(with_reason("Write file data error", why));
    con_printf("\n");
    return outcome::done();
}

outcome write_board_records_from_file(const bios_region& bios, const char* path,
                                      const cpu_info* cpu, int force)
{
    std::unique_ptr<uint8_t[]> file(new (std::nothrow) uint8_t[region_len]);
    if (!file)
        return outcome::failed("malloc file_buf error.");
    // A file of another size is no saved BIOS region: nothing is written.
    if (outcome read = read_input_file(path, file.get(), region_len); !read.ok())
        return read;
    list_ptr list(make_board_records_list(cpu));
    if (!list)
        return outcome::failed("call make_std_skipcopy_list error.");
    bios.enable_access();
    if (outcome guarded = guard_records(bios, path, file.get(), cpu, force); !guarded.ok())
        return guarded;
    // The board's numbers are among the records: the file's are what the
    // run gives the board.
    announce_numbers(bios, file.get(), cpu);
    con_printf("Write board records from %s:\n", path);

    static sector_buffer sector_buf;
    uint8_t* const sector = sector_buf.fresh();
    uint8_t now[sector_len];
    sector_merger m{bios.flash(), static_cast<uint32_t>(bios.base()), region_len, sector,
                    records_steps};
    skip_copier copier;
    init_skip_copier(&copier, list.get());
    unsigned rewritten = 0;
    unsigned holding = 0;
    for (uint32_t p = 0; p < region_len; p += sector_len) {
        // Sectors without a byte of the records are not even read.
        if (!holds_records(*list, p)) {
            print_progress(p, region_len, records_steps.untouched);
            continue;
        }
        ++holding;
        // Every byte of the sector but the records stays as the flash holds
        // it now: the BIOS code, and what an update would take from an image.
        bios.read(p, now, sector_len);
        std::memcpy(sector, now, sector_len);
        take_records(copier, p, file.get(), sector);
        if (std::memcmp(sector, now, sector_len) == 0) {
            print_progress(p, region_len, records_steps.untouched);
            continue;
        }
        // A stop request waits until the sector is written and read back.
        const interrupt_hold until_read_back;
        if (outcome written = m.write(p, false); !written.ok())
            return written;
        ++rewritten;
        // Between the erase and the last page the sector existed only in
        // the buffer: it is read back whole.
        if (bios.verify(p, sector, sector_len) != 0) {
            con_end_open_line();
            return outcome::verify_failed("Verify board records failed");
        }
    }
    print_progress(region_len, region_len, records_done);
    con_printf("\n");
    return outcome::done(std::to_string(rewritten) + " of " + std::to_string(holding) +
                         " record sector(s) rewritten");
}
