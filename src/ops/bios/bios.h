// The BIOS image buffer, its MD5 companion file, and the update and verify
// engines.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "board/bios_region.h"
#include "board/cpu_info.h"
#include "flash/erase_unit.h"
#include "flash/flash_device.h"
#include "ops/bios/preserved_areas.h"
#include "util/outcome.h"

// An image covers at least the BIOS region, at most 512 KB; it lies at the
// top of the flash.
inline constexpr uint32_t bios_min_size = bios_region_len;
inline constexpr uint32_t bios_max_size = 0x80000;

extern uint8_t* bios_buf;
extern uint32_t bios_file_size;
extern uint32_t size_before_min_bios;

// Loads the image at `path` (printing where from); refused when it cannot
// be read or is no image's size.
outcome alloc_and_load_bios_buf(const char* path);
void free_bios_buf();
// Checks the loaded image against its MD5 companion file.
outcome cmp_bios_buf_and_file_md5(const char* path);
// "md5": writes the companion file of the image at `path`; done with the
// digest's text.
outcome make_md5_checksum(const char* path);

// `with` names what comes from the image instead of staying the board's.
// `diff`: each sector is compared first and written only as far as it
// differs (flash/erase_unit.h). `tally`, when given, receives the counts.
outcome update_flash_from_file(const bios_region& bios, const char* path, const cpu_info* cpu,
                               const image_parts& with, bool diff = false,
                               unit_tally* tally = nullptr);
outcome verify_flash_from_file(const bios_region& bios, const char* path, const cpu_info* cpu,
                               const image_parts& with, bool skip_acpi);
// "utrelmo": on a 2 MB flash, whose BIOS region `bios` is.
outcome update_trelmo_bios_from_file(const bios_region& bios, const char* path,
                                     const cpu_info* cpu);

// Tells the listener of `bios` (bios_region::assigning) the board's numbers
// (board/board_numbers.h) at `records` that `region`, a whole BIOS region
// about to be written, gives the board: those it holds, and of the MAC
// addresses only those the model has. No `records`: all of them.
void announce_numbers(const bios_region& bios, const uint8_t* region, const cpu_info* cpu,
                      std::initializer_list<rec::area> records = {});

// "rbios": the whole BIOS region, records included, into the file `path`,
// which appears only once it is complete and on the disk.
outcome read_bios_region_to_file(const bios_region& bios, const char* path);
// "wrecords": from a saved BIOS region (`path`, exactly bios_region_len
// bytes), the bytes a BIOS update without options keeps from the board,
// and nothing else. Sectors without such bytes are not touched, the other
// bytes of a rewritten sector keep what the flash holds, and every
// rewritten sector is read back. A file that would change any record the
// board holds (its numbers to another board's, its firmware to another, a
// record to blank) is refused before anything is written, each such record
// named with both values, unless `force` is set.
outcome write_board_records_from_file(const bios_region& bios, const char* path,
                                      const cpu_info* cpu, int force);
