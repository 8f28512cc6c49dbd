/*
 * Checks the MD5 functions against fixed digests, against themselves with the message cut in
 * different ways, and against the system's md5sum on files. Each digest goes through
 * md5_in_pieces, which runs init, the appends and finish on a state of its own, so no case affects
 * another. The last test needs a shell with md5sum and a writable temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "util/md5.h"

namespace {

std::string hex(const uint8_t* d)
{
    std::string s;
    // Two hex digits and the terminating null; "%02x" keeps the leading zero, so a byte of 10
    // gives "0a".
    char two[3];
    for (int i = 0; i < md5_digest_len; ++i) {
        std::snprintf(two, sizeof two, "%02x", d[i]);
        s += two;
    }
    return s;
}

// Feeds `msg` in pieces of the given sizes, cycling through them.
std::string md5_in_pieces(const std::vector<uint8_t>& msg, const std::vector<int>& pieces)
{
    md5_digest_state st;
    md5_init(&st);
    size_t pos = 0;
    // Ends only when every byte is taken, so `pieces` needs at least one positive size. An empty
    // message makes no append at all.
    for (size_t i = 0; pos < msg.size(); ++i) {
        const int want = pieces[i % pieces.size()];
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(want, 0)),
                                                        msg.size() - pos));
        // A size of zero or less is passed on unchanged while `n` is 0, so `pos` stays: the digest
        // then matches only if md5_append ignores such a call. {0, 7, -3, 100} advances 107 bytes
        // a round.
        md5_append(&st, msg.data() + pos, want <= 0 ? want : n);
        pos += static_cast<size_t>(n);
    }
    uint8_t d[md5_digest_len];
    md5_finish(&st, d);
    return hex(d);
}

std::string md5_of(const std::string& s)
{
    // Larger than any message here, so the whole message goes in with one append.
    return md5_in_pieces(std::vector<uint8_t>(s.begin(), s.end()), {1 << 30});
}

} // namespace

TEST(Md5, Rfc1321TestSuite)
{
    struct { const char* msg; const char* digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5_of(c.msg), c.digest) << '"' << c.msg << '"';
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> msg(1000);
    for (auto& b : msg)
        b = static_cast<uint8_t>(rng());
    const std::string whole = md5_in_pieces(msg, {1 << 30});
    // Sizes around the 64-byte block: 63 and 65 shift against its boundary with each piece, while
    // 55 + 1 + 8 fills exactly one block.
    const std::vector<std::vector<int>> splits = {
        {1}, {63}, {64}, {65}, {0, 7, -3, 100}, {55, 1, 8}, {256}, {3, 0, 0, 61, 128},
    };
    for (const auto& s : splits)
        EXPECT_EQ(md5_in_pieces(msg, s), whole) << "first piece " << s[0];
}

TEST(Md5, PaddingBoundaryAt55And56Bytes)
{
    // 55 bytes leave room for the 0x80 and the 8 length bytes in one block;
    // 56 bytes need a second block. Both must match the reference.
    EXPECT_EQ(md5_of(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(md5_of(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(md5_of(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(Md5, AgreesWithMd5sumOnRandomFiles)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("zantipor_md5_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(1321);
    // 119 and 120 repeat the 55/56 padding limit one block later (64 + 55 = 119).
    const size_t sizes[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4095,
                            4096, 65537, 0x40000, 0x80000};
    for (size_t size : sizes) {
        std::vector<uint8_t> data(size);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        const fs::path file = dir / std::string("f").append(std::to_string(size));
        {
            FILE* f = std::fopen(file.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            if (size)
                std::fwrite(data.data(), 1, size, f);
            // Closing flushes the buffered bytes, which md5sum must find in the file.
            std::fclose(f);
        }
        const std::string cmd = "md5sum '" + file.string() + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char out[33] = {};
        // Stops after the 32 digits, before the file name that md5sum prints behind them.
        ASSERT_EQ(std::fscanf(p, "%32s", out), 1);
        pclose(p);
        EXPECT_EQ(md5_in_pieces(data, {256}), out) << size << " bytes";
        EXPECT_EQ(md5_in_pieces(data, {17, 300, 1}), out) << size << " bytes, odd pieces";
    }
    fs::remove_all(dir);
}
