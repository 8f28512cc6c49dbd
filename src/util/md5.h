// The MD5 message digest (RFC 1321), fed in pieces.
//
// BIOS images are proved intact against the digest kept in their companion
// file; nothing else in the tool hashes data.
#pragma once

#include <cstdint>

struct md5_digest_state {
    uint32_t bit_count[2]; // message length in bits, low word first, mod 2^64
    uint32_t chain[4];     // A, B, C, D
    uint8_t pending[64];   // input not yet compressed
};

inline constexpr int md5_digest_len = 16;

void md5_init(md5_digest_state* st);
// Feeds `count` bytes; a count of zero or less does nothing.
void md5_append(md5_digest_state* st, const uint8_t* data, int count);
// Pads, compresses the rest and writes the 16 digest bytes. The state is not
// reset: start the next digest with md5_init.
void md5_finish(md5_digest_state* st, uint8_t digest[md5_digest_len]);
// The compression function on one 64-byte block.
void md5_process(md5_digest_state* st, const uint8_t* block);
