/*
 * Computes MD5 over input that arrives in pieces. md5_append counts the bits and passes each full
 * 64-byte block to md5_process, which folds it into the chain; md5_finish pads through md5_append
 * too, then writes the chain out. All progress lives in the caller's state, so md5_init must come
 * first.
 */
#include "util/md5.h"

#include <cstring>

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), the additive constants of the four rounds.
constexpr uint32_t md5_t[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, four per round.
constexpr int md5_s[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The language zeroes the other 63 bytes, so a prefix of any length from 1 is the 0x80 mark
// followed by zeros.
constexpr uint8_t md5_pad[64] = {0x80};

// n must lie in 1 to 31, since a shift by 32 is undefined; md5_s holds 4 to 23.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

} // namespace

void md5_init(md5_digest_state* st)
{
    st->bit_count[0] = st->bit_count[1] = 0;
    st->chain[0] = 0x67452301;
    st->chain[1] = 0xefcdab89;
    st->chain[2] = 0x98badcfe;
    st->chain[3] = 0x10325476;
}

void md5_process(md5_digest_state* st, const uint8_t* block)
{
    uint32_t x[16];
    // Words are built low byte first, whatever the host's byte order or the block's alignment: 01
    // 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;

    uint32_t a = st->chain[0], b = st->chain[1], c = st->chain[2], d = st->chain[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            // The odd multiplier makes the round visit each word once: i = 16 takes word 1, i = 17
            // word 6.
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + md5_t[i] + x[k], md5_s[round][i % 4]);
        a = t;
    }
    st->chain[0] += a;
    st->chain[1] += b;
    st->chain[2] += c;
    st->chain[3] += d;
}

void md5_append(md5_digest_state* st, const uint8_t* data, int count)
{
    if (count <= 0)
        return;
    auto left = static_cast<uint32_t>(count);
    // Must be read before the count is raised below: the pending length is kept nowhere else.
    uint32_t used = (st->bit_count[0] >> 3) & 63;

    const uint32_t bits = left << 3;
    // The shift above drops the top three bits of the byte count; they belong in the high word. A
    // low sum smaller than its addend means a carry.
    st->bit_count[1] += left >> 29;
    st->bit_count[0] += bits;
    if (st->bit_count[0] < bits)
        ++st->bit_count[1];

    if (used) {
        const uint32_t room = 64 - used;
        const uint32_t n = left < room ? left : room;
        std::memcpy(st->pending + used, data, n);
        data += n;
        left -= n;
        if (used + n < 64)
            return;
        md5_process(st, st->pending);
    }
    // Whole blocks straight from the caller's bytes; only a tail is kept.
    for (; left >= 64; data += 64, left -= 64)
        md5_process(st, data);
    if (left)
        std::memcpy(st->pending, data, left);
}

void md5_finish(md5_digest_state* st, uint8_t digest[md5_digest_len])
{
    // Saved before padding, because md5_append counts the padding as well.
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(st->bit_count[i >> 2] >> (8 * (i & 3)));

    // Pad to 56 mod 64 with one 0x80 and zeros, then the length.
    const uint32_t used = (st->bit_count[0] >> 3) & 63;
    // Gives 1 to 64 bytes: 55 pending need 1, 56 need 64. The eight length bytes then complete the
    // last block.
    const uint32_t pad = ((55 + 64 - used) & 63) + 1;
    md5_append(st, md5_pad, static_cast<int>(pad));
    md5_append(st, length, 8);

    for (int i = 0; i < md5_digest_len; ++i)
        digest[i] = static_cast<uint8_t>(st->chain[i >> 2] >> (8 * (i & 3)));
}
