// Pieces shared by the record commands: opening their files with the
// system's messages, and the checked sector rewrite.
#pragma once

#include <cstdint>
#include <string>

#include "bios/file_util.h"
#include "hw/flash_device.h"

// Opens `path` for reading; prints "unable to open input file ..." and
// returns null when it cannot.
file_ptr open_input_file(const char* path, const char* mode);
// Opens `path` for writing, replacing its content; prints "unable to open
// output file ..." and returns null when it cannot.
file_ptr open_output_file(const char* path, const char* mode);

// Closes the file and reports whether everything written to it reached the
// file system: 0 when it did. A full disk often shows only at the close,
// when the last buffered block is written out.
int close_output_file(file_ptr f);

// Rewrites the 4 KB record sector at BIOS-region `sector_offset` from `buf`
// and reads the whole sector back. A sector that did not take its data
// has lost BIOS content along with the record, so the difference is
// reported with `verify_message` (one line) and 1 is returned.
int rewrite_sector_checked(flash_device& flash, unsigned long bios_base,
                           unsigned long sector_offset, const uint8_t* buf,
                           const char* verify_message);
// The read-back alone, for a sector that was erased and programmed from `buf`.
int check_sector(flash_device& flash, unsigned long bios_base, unsigned long sector_offset,
                 const uint8_t* buf, const char* verify_message);

// 0-255 for two hex digits at `two`, else -1.
int hex_pair_value(const char* two);

// ASCII letters compared without regard to case, the whole of both texts.
bool equal_ignoring_case(const char* a, const char* b);

// Reads a small text file from its current position to its end into `text`,
// stopping at a DOS end-of-file mark (Ctrl-Z). 0 on success; 1 when the
// file is longer than `max_len` or cannot be read.
int read_small_text_file(FILE* f, std::string* text, size_t max_len);
