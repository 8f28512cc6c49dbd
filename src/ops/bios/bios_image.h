// The loaded BIOS image and its MD5 companion file, beyond what the
// command line calls (ops/bios/bios.h).
//
// The image is aligned at its end with the end of the flash: file offset x
// lies at flash address bios_base - size_before_min_bios + x, and BIOS-region
// offset r at file offset size_before_min_bios + r.
#pragma once

#include <cstdint>
#include <string>

#include "ops/bios/bios.h"
#include "util/md5.h"

// Room for the companion file name, its NUL included.
inline constexpr int md5_filename_len = 128;

// Copies `len` bytes of the image from file offset `offset`; the caller keeps
// the range inside the image.
void copy_from_bios_buf(uint32_t offset, uint8_t* dst, int len);

// The image path with its extension replaced by ".MD5". Both '\' and '/'
// end a directory name, so a dot in a directory name is no extension.
// Returns `dst`, or nullptr (with `dst` empty) when the name would not fit.
char* get_md5_filename(char dst[md5_filename_len], const char* path);

// Digest of the whole loaded image.
void get_bios_buf_md5(uint8_t digest[md5_digest_len]);
// 32 lower-case hexadecimal digits.
std::string md5_to_ascii(const uint8_t digest[md5_digest_len]);
// 0 when all 16 digit pairs are hexadecimal; 1 at the first pair that is not
// (a text shorter than 32 characters fails at its end).
int ascii_to_md5(uint8_t digest[md5_digest_len], const char* text);
