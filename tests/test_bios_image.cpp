/*
 * Checks how BIOS image files are loaded, how their MD5 companion files are named, written and
 * compared, and how the text, JSON and file helpers format and read. Image engines run through
 * shown(), which folds an outcome and the captured output into an exit status and one string. The
 * loaded image lives in globals (bios_buf, bios_file_size, size_before_min_bios) that outlast a
 * test, so tests load before using them and release the buffer at the end.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ops/bios/bios_image.h"
#include "util/file_util.h"
#include "util/json_line.h"
#include "util/text.h"
#include "bios_models.h"
#include "scratch_device.h"
#include "support/harness.h"

using namespace bios_test;

namespace {

// An image engine's run as the command line shows it: the exit status, and
// what it printed on the way followed by its closing message.
template <class Fn>
std::pair<int, std::string> shown(Fn fn)
{
    // The closing message travels in the outcome, not in the captured output, so it is appended
    // last; the exact strings expected below depend on this order.
    auto [o, out] = capture(fn);
    for (const std::string& line : o.lines())
        out += line + "\n";
    // Refused and failed outcomes both become 1. A test that must tell them apart calls capture()
    // itself and looks at what().
    return {o.ok() ? 0 : 1, out};
}

// For tests where loading is only a preparation: the output is dropped and just the status is
// kept.
int load(const std::string& path)
{
    return shown([&] { return alloc_and_load_bios_buf(path.c_str()); }).first;
}

std::string companion_of(const char* path)
{
    // A null result is turned into a marker text, since a std::string can't be built from null.
    // The name is copied out before the local buffer goes away.
    char name[md5_filename_len];
    const char* r = get_md5_filename(name, path);
    return r ? std::string(r) : std::string("<refused>");
}

} // namespace

TEST(BiosImage, AcceptedAndRefusedSizes)
{
    temp_dir d;
    // Accepted sizes run from 256 KB to 512 KB in 64 KB steps. 0x48000 lies inside that range but
    // off the step, and 0x3FFFF and 0x80001 miss the two ends by one byte.
    struct {
        uint32_t size;
        bool accepted;
    } cases[] = {{0, false},       {0x3FFFF, false}, {0x40000, true},  {0x48000, false},
                 {0x50000, true},  {0x60000, true},  {0x70000, true},  {0x80000, true},
                 {0x80001, false}, {0x90000, false}};
    for (const auto& c : cases) {
        const std::string path = d.file("img.bin");
        // The size doubles as the seed, so content left in the buffer by an earlier case would
        // show up in the comparison.
        write_file(path, random_bytes(c.size, c.size));
        auto [r, out] = shown([&] { return alloc_and_load_bios_buf(path.c_str()); });
        SCOPED_TRACE(std::to_string(c.size));
        if (c.accepted) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(out, "Reading flash BIOS ROM data from " + path + ":\n");
            EXPECT_EQ(bios_file_size, c.size);
            // What lies below the last 256 KB of the image: 0 for a 0x40000 file, 0x40000 for a
            // 0x80000 one.
            EXPECT_EQ(size_before_min_bios, c.size - 0x40000);
            EXPECT_EQ(std::vector<uint8_t>(bios_buf, bios_buf + c.size), read_file(path));
        } else {
            EXPECT_EQ(r, 1);
            // The whole output is compared, so this also proves that a bad size is noticed before
            // the "Reading" line is printed.
            EXPECT_EQ(out, "File size error\n");
        }
    }
    free_bios_buf();
    EXPECT_EQ(bios_buf, nullptr);
}

TEST(BiosImage, MissingFile)
{
    auto [r, out] = shown([] { return alloc_and_load_bios_buf("/nonexistent/ROM.BIN"); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out, "Unable to open input file /nonexistent/ROM.BIN\n");
    // Nothing was started: the run is refused, not failed.
    EXPECT_EQ(capture([] { return alloc_and_load_bios_buf("/nonexistent/ROM.BIN"); }).first.what(),
              outcome::kind::refused);
}

TEST(BiosImage, CopyFromImageUsesFileOffsets)
{
    temp_dir d;
    const auto bytes = random_bytes(0x80000, 5);
    write_file(d.file("big.bin"), bytes);
    // Fatal on failure, because the copy below needs a loaded image.
    ASSERT_EQ(load(d.file("big.bin")), 0);
    uint8_t got[6];
    // BIOS-region offset 0x3FFB0 of a 512 KB image is file offset 0x7FFB0.
    copy_from_bios_buf(size_before_min_bios + 0x3FFB0, got, 6);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 6),
              std::vector<uint8_t>(bytes.begin() + 0x7FFB0, bytes.begin() + 0x7FFB6));
    free_bios_buf();
}

TEST(BiosImage, CompanionFileNames)
{
    // Only a dot after the last separator starts an extension, and both slash and backslash
    // separate, even when mixed: "a.b\c/d" keeps its dot and gains ".MD5". "ROM.V2.BIN" loses just
    // its last part, and ".bin" is all extension, leaving ".MD5".
    struct {
        const char* path;
        const char* companion;
    } cases[] = {
        {"A:\\BIOS\\ROM.BIN", "A:\\BIOS\\ROM.MD5"},
        {"ROM", "ROM.MD5"},
        {"C:\\V1.2\\ROM", "C:\\V1.2\\ROM.MD5"},
        {"ROM.V2.BIN", "ROM.V2.MD5"},
        {"ROM.BIN", "ROM.MD5"},
        {"rom.bin", "rom.MD5"},
        {"../images/ROM", "../images/ROM.MD5"},
        {"/tmp/v1.2/rom", "/tmp/v1.2/rom.MD5"},
        {"/tmp/v1.2/rom.bin", "/tmp/v1.2/rom.MD5"},
        {"a.b\\c/d", "a.b\\c/d.MD5"},
        {"a/b.c\\d", "a/b.c\\d.MD5"},
        {".bin", ".MD5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(companion_of(c.path), c.companion) << c.path;
}

TEST(BiosImage, CompanionNameMustFitItsBuffer)
{
    // 127 characters and the NUL: a stem of 123 characters fits, 124 does not.
    const std::string stem123(123, 'r');
    // 123 characters plus the four of ".MD5" make 127. The input's own extension is dropped first,
    // so it doesn't count.
    EXPECT_EQ(companion_of((stem123 + ".BIN").c_str()), stem123 + ".MD5");
    EXPECT_EQ(companion_of(stem123.c_str()), stem123 + ".MD5");
    EXPECT_EQ(companion_of((stem123 + "r").c_str()), "<refused>");
    EXPECT_EQ(companion_of(std::string(4000, 'x').c_str()), "<refused>");
}

TEST(BiosImage, LongPathIsRefusedBeforeAnythingIsRead)
{
    // The stem is 13 + 200 + 4 = 217 characters, over the limit. The file doesn't exist either, so
    // getting the length message instead of "Unable to open" shows that the name is checked first.
    const std::string path = "/nonexistent/" + std::string(200, 'd') + "/ROM.BIN";
    auto [r, out] = shown([&] { return make_md5_checksum(path.c_str()); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out, "File name too long for its MD5 file (at most 123 characters): " + path + "\n");
    auto [r2, out2] = shown([&] { return cmp_bios_buf_and_file_md5(path.c_str()); });
    EXPECT_EQ(r2, 1);
    EXPECT_EQ(out2, out);
}

TEST(BiosImage, DigestText)
{
    uint8_t d[16];
    // Gives 0x0A, 0x1B, 0x2C and so on; the last one, 15 * 17 + 10 = 265, wraps to 0x09, so a
    // leading zero is tested at both ends of the text.
    for (int i = 0; i < 16; ++i)
        d[i] = static_cast<uint8_t>(i * 17 + 0x0A);
    EXPECT_EQ(md5_to_ascii(d), "0a1b2c3d4e5f708192a3b4c5d6e7f809");

    // A sign or a leading space must be refused, although the strtoul family would accept both;
    // hence the last two rows.
    struct {
        const char* text;
        int result;
    } cases[] = {
        {"0a1b2c3d4e5f708192a3b4c5d6e7f809", 0},
        {"0A1B2C3D4E5F708192A3B4C5D6E7F809", 0},
        {"0a1b2c3d4e5f708192a3b4c5d6e7f80", 1},   // 31 digits
        {"0a1b2c3d4e5f708192a3b4c5d6e7f8g9", 1},  // a g
        {"", 1},
        {"+a1b2c3d4e5f708192a3b4c5d6e7f809", 1},
        {" a1b2c3d4e5f708192a3b4c5d6e7f809", 1},
    };
    for (const auto& c : cases) {
        // Zeroed for each case, so a match can't be left over from the row before.
        uint8_t got[16] = {};
        EXPECT_EQ(ascii_to_md5(got, c.text), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(std::vector<uint8_t>(got, got + 16), std::vector<uint8_t>(d, d + 16));
        }
    }
}

TEST(BiosImage, CompanionFileCheck)
{
    temp_dir d;
    const std::string image = d.file("ROM.BIN");
    const std::string md5 = d.file("ROM.MD5");
    write_file(image, random_bytes(0x40000, 11));

    auto [made, made_out] = shown([&] { return make_md5_checksum(image.c_str()); });
    ASSERT_EQ(made, 0);
    // The digest is taken from the written file; the next checks hold the file to exactly these 32
    // characters and a newline, and the printed text to the same digest.
    const std::string digest = read_text(md5).substr(0, 32);
    EXPECT_EQ(read_text(md5), digest + "\n");
    EXPECT_EQ(made_out, "Reading flash BIOS ROM data from " + image + ":\nMaking MD5 checksum from " +
                            image + " to " + md5 + ":\n" + digest + "\n");
    EXPECT_EQ(bios_buf, nullptr) << "the md5 command releases the image";

    std::string upper = digest;
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string wrong = digest;
    // The changed digit is still a hex digit, so this text parses and only the comparison can
    // reject it.
    wrong[5] = wrong[5] == '0' ? '1' : '0';
    struct {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"as written", digest + "\n", true},
        {"upper case", upper + "\n", true},
        {"file name after the digest", digest + "  ROM.BIN\r\n", true},
        {"leading blank lines", "\n\n  " + digest, true},
        {"31 digits", digest.substr(0, 31) + "\n", false},
        {"a g", digest.substr(0, 31) + "g\n", false},
        {"wrong digest", wrong + "\n", false},
        {"digest glued to more text", digest + "0\n", true}, // only 32 characters are read
        {"empty", "", false},
    };
    // Making the checksum released the image, so it is loaded again; the comparisons below work on
    // this buffer.
    ASSERT_EQ(load(image), 0);
    for (const auto& c : cases) {
        write_text(md5, c.text);
        auto [r, out] = shown([&] { return cmp_bios_buf_and_file_md5(image.c_str()); });
        EXPECT_EQ(r, c.ok ? 0 : 1) << c.name;
        // Text that can't be parsed and a digest that differs end in the same message.
        EXPECT_EQ(out, c.ok ? "Checking MD5 checksum\n" : "Checking MD5 checksum\nMD5 checksum error\n")
            << c.name;
    }
    // Without a companion file the run stops before the "Checking" line.
    std::filesystem::remove(md5);
    auto [r, out] = shown([&] { return cmp_bios_buf_and_file_md5(image.c_str()); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out, "No MD5 file : " + md5 + "\n");
    free_bios_buf();
}

TEST(BiosImage, CompanionFileThatCannotBeWritten)
{
    temp_dir d;
    const std::string image = d.file("ROM.BIN");
    write_file(image, random_bytes(0x40000, 12));
    // Opening a directory for writing fails with EISDIR even for root, whom file permissions would
    // not stop.
    std::filesystem::create_directory(d.file("ROM.MD5")); // a directory in its way
    auto [r, out] = shown([&] { return make_md5_checksum(image.c_str()); });
    EXPECT_EQ(r, 1);
    EXPECT_NE(out.find("Open MD5 file error (" + std::string(std::strerror(EISDIR)) + ")\n"),
              std::string::npos)
        << out;
}

TEST(BiosImage, CompanionFileOnAFullDiskIsAFailure)
{
    // "full" has no extension, so its companion would be "full.MD5"; reach
    // the full device through a link of ours whose name maps onto it.
    temp_dir d;
    const std::string image = d.file("ROM.BIN");
    write_file(image, random_bytes(0x40000, 13));
    const std::string full = scratch_device(d, "full");
    // The engine opens the companion by name and so follows this link to the device.
    std::filesystem::create_symlink(full, d.file("ROM.MD5"));
    auto [r, out] = shown([&] { return make_md5_checksum(image.c_str()); });
    EXPECT_EQ(r, 1);
    // Here the open succeeds and storing the data fails, so the message must be the write error,
    // not the open error.
    EXPECT_NE(out.find("Write MD5 file error (" + std::string(std::strerror(ENOSPC)) + ")\n"),
              std::string::npos)
        << out;
    // Run again through capture(), because shown() gives 1 for a refusal too. Unlike a missing
    // image, this counts as failed.
    EXPECT_EQ(capture([&] { return make_md5_checksum(image.c_str()); }).first.what(),
              outcome::kind::failed);
    // Removing a half-written companion must not take away the device or the link. symlink_status
    // doesn't follow links, so the device node itself is checked.
    EXPECT_TRUE(std::filesystem::is_character_file(std::filesystem::symlink_status(full)));
    EXPECT_TRUE(std::filesystem::is_symlink(d.file("ROM.MD5")));
}

TEST(FileHelpers, AllFfAndHexText)
{
    std::vector<uint8_t> ff(256, 0xFF);
    // An empty range counts as all FF.
    EXPECT_EQ(is_buf_all_ff(ff.data(), 0), 1);
    EXPECT_EQ(is_buf_all_ff(ff.data(), 256), 1);
    ff[200] = 0xFE;
    EXPECT_EQ(is_buf_all_ff(ff.data(), 256), 0);

    const uint8_t bytes[] = {0x0A, 0x1B, 0xFF};
    EXPECT_EQ(hex_text(bytes, 3, " "), "0A 1B FF");
    EXPECT_EQ(hex_text(bytes, 3, ":"), "0A:1B:FF");
    EXPECT_EQ(hex_text(bytes, 3), "0A1BFF");
    EXPECT_EQ(hex_text(bytes, 3, "", hex_case::lower), "0a1bff");
    EXPECT_EQ(hex_text(bytes, 0, " "), "");
}

TEST(FileHelpers, PrintableText)
{
    // '~' (0x7E) is the last printable ASCII character and 0x7F the first one past it. The last
    // two bytes form one UTF-8 character, yet they are shown byte by byte.
    const std::string bytes("A \x01~\x7F\xC3\xA9", 7);
    EXPECT_EQ(printable_text(bytes, unprintable::dot), "A .~...");
    EXPECT_EQ(printable_text(bytes, unprintable::hex_escape), "A \\x01~\\x7F\\xC3\\xA9");
    EXPECT_EQ(printable_text("", unprintable::dot), "");
}

TEST(FileHelpers, JsonStringsAndLines)
{
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string(std::string("\x01\x1F\x7F", 3)), "\"\\u0001\\u001f\\u007f\"");
    // A well-formed character stays; a stray byte becomes U+FFFD.
    EXPECT_EQ(json_string("\xC3\xA9\xC3"), "\"\xC3\xA9\\ufffd\"");
    // These bytes would encode U+D800, which UTF-8 forbids, so each of the three is replaced on
    // its own.
    EXPECT_EQ(json_string("\xED\xA0\x80"), "\"\\ufffd\\ufffd\\ufffd\"") << "a surrogate";

    // Fields appear in the order of the calls, a missing value becomes null, and the text ends
    // with a newline.
    json_line line;
    line.string("event", "end")
        .string_or_null("mac1", std::nullopt)
        .number("exit", -1)
        .boolean("board_read", false)
        .strings("args", {"a", "b"})
        .object("assign", {{"mac0", "00:11"}});
    EXPECT_EQ(line.text(), "{\"event\":\"end\",\"mac1\":null,\"exit\":-1,\"board_read\":false,"
                           "\"args\":[\"a\",\"b\"],\"assign\":{\"mac0\":\"00:11\"}}\n");
    EXPECT_EQ(json_line().strings("args", {}).object("assign", {}).text(),
              "{\"args\":[],\"assign\":{}}\n");
}

TEST(FileHelpers, SizeAndExactReads)
{
    temp_dir d;
    write_file(d.file("f"), random_bytes(300, 4));
    file_ptr f(std::fopen(d.file("f").c_str(), "rb"));
    ASSERT_TRUE(f);
    uint8_t buf[300];
    ASSERT_EQ(readfile(buf, 100, f.get()), 0);
    // After 100 bytes the size must still be 300, and asking must not move the read position: the
    // next 150 bytes end at 250, which leaves the 50 that the last check counts on.
    EXPECT_EQ(get_file_size(f.get()), 300u) << "whatever the read position";
    EXPECT_EQ(check_file_size(f.get(), 300), 0);
    EXPECT_EQ(check_file_size(f.get(), 299), 1);
    EXPECT_EQ(readfile(buf, 150, f.get()), 0);
    EXPECT_EQ(readfile(buf, 51, f.get()), 1) << "only 50 bytes are left";
}
