// The version-tag scan of the flash-disk driver block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ops/disk/fdd_driver.h"

namespace {
// Bytes not set here stay 0x90, so a version without its NUL is followed by filler. The tag has to
// fit: at + version_tag_len may not exceed block_len, or the copy runs past the buffer. A version
// longer than the room is cut: at 2025 the 21-byte tag ends at 2046, which leaves 2 of 2048 bytes,
// so "ABC" goes in as "AB".
std::vector<uint8_t> block_with_tag(size_t at, const std::string& version, bool nul = true)
{
    std::vector<uint8_t> b(fdd::block_len, 0x90);
    b[0] = 0x55;
    b[1] = 0xAA;
    std::memcpy(b.data() + at, fdd::version_tag, fdd::version_tag_len);
    const size_t room = fdd::block_len - (at + fdd::version_tag_len);
    const size_t n = std::min(version.size(), room);
    std::memcpy(b.data() + at + fdd::version_tag_len, version.data(), n);
    if (nul && at + fdd::version_tag_len + n < fdd::block_len)
        b[at + fdd::version_tag_len + n] = 0;
    return b;
}

std::string shown(const std::vector<uint8_t>& b)
{
    const long at = fdd::find_version_tag(b.data());
    if (at < 0)
        return "<none>";
    const auto n = fdd::version_text_len(b.data(), static_cast<size_t>(at));
    // The tag starts with two line-end bytes ahead of the name. Adding 2 skips them, and n counts
    // from the name, not from the tag.
    return std::string(reinterpret_cast<const char*>(b.data()) + at + 2, n);
}
} // namespace

// The boundaries of the scan; the common cases run end to end through "fddver".
TEST(DiskFddVersion, EdgesOfTheScan)
{
    struct row {
        const char* name;
        std::vector<uint8_t> block;
        std::string expect;
    };
    const row rows[] = {
        {"tag at the last allowed offset", block_with_tag(2025, "9"), "QRL SPI FLASH-DISK 9"},
        {"tag one past the last offset", block_with_tag(2026, "9"), "<none>"},
        // At 2025 the name starts at 2027; the block ends 21 characters later.
        {"unterminated text cut at the block end", block_with_tag(2025, "ABC", false),
         "QRL SPI FLASH-DISK AB"},
        {"empty version", block_with_tag(0x10, ""), "QRL SPI FLASH-DISK "},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shown(r.block), r.expect) << r.name;
}

TEST(DiskFddVersion, TagMustMatchExactly)
{
    auto no_crlf = block_with_tag(0x20, "1.0");
    // Only the first byte of the tag changes. Name and version stay intact, so a scan for the name
    // alone would still find a match here.
    no_crlf[0x20] = ' ';
    EXPECT_EQ(fdd::find_version_tag(no_crlf.data()), -1);

    // The first of two tags wins.
    auto two = block_with_tag(0x300, "2.0");
    std::memcpy(two.data() + 0x100, fdd::version_tag, fdd::version_tag_len);
    // Four bytes take in the NUL of "1.0", which ends the text before the 0x90 filler.
    std::memcpy(two.data() + 0x100 + fdd::version_tag_len, "1.0", 4);
    EXPECT_EQ(fdd::find_version_tag(two.data()), 0x100);
}

TEST(DiskFddVersion, Signature)
{
    std::vector<uint8_t> b(fdd::block_len, 0xFF);
    EXPECT_EQ(fdd::has_signature(b.data()), 0);
    b[0] = 0x55;
    EXPECT_EQ(fdd::has_signature(b.data()), 0);
    b[1] = 0xAA;
    EXPECT_EQ(fdd::has_signature(b.data()), 1);
    // The right two bytes in the wrong order must not count as a signature.
    b[0] = 0xAA;
    b[1] = 0x55;
    EXPECT_EQ(fdd::has_signature(b.data()), 0);
}
