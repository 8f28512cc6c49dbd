// The flash-disk driver block kept in the first half of the 0x3F000 sector
// of the BIOS region: an expansion-ROM image (0x55 0xAA) that carries a
// version tag somewhere in its code and data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/record_map.h"

namespace fdd {
inline constexpr uint32_t block_len = rec::fdd_driver.len;
// CR LF, then the driver's name and a blank; the version text follows and
// ends at a NUL.
inline constexpr char version_tag[] = "\r\nQRL SPI FLASH-DISK ";
inline constexpr size_t version_tag_len = sizeof version_tag - 1; // 21
// The tag is searched from just after the signature up to where it ends
// before the block's last two bytes.
inline constexpr size_t first_tag_offset = 2;
inline constexpr size_t last_tag_offset = block_len - 2 - version_tag_len; // 2025
// What is shown counts from the name, past the tag's CR LF.
inline constexpr size_t max_version_chars = 64;

// 1 when the block begins with the expansion-ROM signature.
int has_signature(const uint8_t* block);
// Offset of the first version tag in the 2 KB block, or -1.
long find_version_tag(const uint8_t* block);
// Number of characters shown for the tag at `tag_offset`: from the name
// (tag_offset + 2) up to the first NUL, at most 64, and never past the
// end of the block.
size_t version_text_len(const uint8_t* block, size_t tag_offset);
} // namespace fdd
