#include "ops/bios/bios_image.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/os_files.h"
#include "util/file_util.h"
#include "util/hex_scan.h"
#include "util/synced_file.h"
#include "util/text.h"

uint8_t* bios_buf = nullptr;
uint32_t bios_file_size = 0;
uint32_t size_before_min_bios = 0;

namespace {

// Owns the image; bios_buf is the view every other part of the tool uses.
std::vector<uint8_t> bios_buf_owner;

constexpr uint32_t read_chunk = 0x100;
// An MD5 companion file holds a digest, perhaps a file name after it.
constexpr size_t md5_file_max_len = 0x1000;

bool is_accepted_image_size(unsigned long size)
{
    return size >= bios_min_size && size <= bios_max_size && (size & 0xFFFF) == 0;
}

// The companion name into `dst`, or, when the path is too long for it,
// the refusal; the caller then stops before it reads anything.
std::optional<outcome> md5_filename_refused(char dst[md5_filename_len], const char* path)
{
    if (get_md5_filename(dst, path))
        return std::nullopt;
    return outcome::refused("File name too long for its MD5 file (at most " +
                            std::to_string(md5_filename_len - 1 - 4) + " characters): " + path);
}

} // namespace

outcome alloc_and_load_bios_buf(const char* path)
{
    // One image per run; a second load (tests run many in one process)
    // replaces the first.
    free_bios_buf();

    // The whole file is read before its size is judged: what counts is what
    // it reads (a pipe reports no size, a file of /proc reports 0), and
    // input beyond the largest image is refused as soon as it shows.
    std::vector<uint8_t> image;
    input_status got;
    try {
        got = read_whole_input(path, bios_max_size, &image);
    } catch (const std::bad_alloc&) {
        return outcome::failed("Not enough memory for the BIOS image buffer");
    }
    switch (got) {
    case input_status::cannot_open:
        return outcome::refused(std::string("Unable to open input file ") + path);
    case input_status::too_long:
        return outcome::refused("File size error");
    case input_status::read_error:
    case input_status::ok:
        break;
    }
    if (got == input_status::ok && !is_accepted_image_size(image.size()))
        return outcome::refused("File size error");
    con_printf("Reading flash BIOS ROM data from %s:\n", path);
    if (got == input_status::read_error)
        return outcome::failed("read file error");
    bios_buf_owner = std::move(image);
    bios_buf = bios_buf_owner.data();
    bios_file_size = static_cast<uint32_t>(bios_buf_owner.size());
    size_before_min_bios = bios_file_size - bios_min_size;
    return outcome::done();
}

void free_bios_buf()
{
    std::vector<uint8_t>().swap(bios_buf_owner);
    bios_buf = nullptr;
}

void copy_from_bios_buf(uint32_t offset, uint8_t* dst, int len)
{
    if (len > 0)
        std::memcpy(dst, bios_buf + offset, static_cast<size_t>(len));
}

char* get_md5_filename(char dst[md5_filename_len], const char* path)
{
    static constexpr char ext[] = ".MD5";
    const char* dir_end = std::strrchr(path, '\\');
    if (const char* slash = std::strrchr(path, '/'); slash && (!dir_end || slash > dir_end))
        dir_end = slash;
    const char* dot = std::strrchr(path, '.');

    size_t stem = std::strlen(path);
    if (dot && (!dir_end || dot > dir_end))
        stem = static_cast<size_t>(dot - path);
    if (stem + sizeof ext > static_cast<size_t>(md5_filename_len)) {
        dst[0] = '\0';
        return nullptr;
    }
    std::memcpy(dst, path, stem);
    std::memcpy(dst + stem, ext, sizeof ext);
    return dst;
}

void get_bios_buf_md5(uint8_t digest[md5_digest_len])
{
    md5_digest_state st;
    md5_init(&st);
    for (uint32_t pos = 0; pos < bios_file_size; pos += read_chunk)
        md5_append(&st, bios_buf + pos, static_cast<int>(read_chunk));
    md5_finish(&st, digest);
}

std::string md5_to_ascii(const uint8_t digest[md5_digest_len])
{
    return hex_text(digest, md5_digest_len, "", hex_case::lower);
}

int ascii_to_md5(uint8_t digest[md5_digest_len], const char* text)
{
    for (int i = 0; i < md5_digest_len; ++i) {
        const int value = hex_scan::pair_value(text + 2 * i);
        if (value < 0)
            return 1;
        digest[i] = static_cast<uint8_t>(value);
    }
    return 0;
}

outcome cmp_bios_buf_and_file_md5(const char* path)
{
    char md5_name[md5_filename_len];
    if (auto refused = md5_filename_refused(md5_name, path))
        return *refused;

    // The first word of the companion file, as "%32s" takes it. The file is
    // read whole first, and a companion far longer than a digest with a
    // file name after it is no companion (endless input such as /dev/zero
    // must not keep the run reading).
    char word[2 * md5_digest_len + 1] = {};
    std::vector<uint8_t> text;
    const input_status got = read_whole_input(md5_name, md5_file_max_len, &text);
    if (got == input_status::cannot_open)
        return outcome::refused(std::string("No MD5 file : ") + md5_name);
    if (got == input_status::ok) {
        size_t pos = 0;
        while (pos < text.size() && std::isspace(text[pos]))
            ++pos;
        for (size_t n = 0; n < 2 * md5_digest_len && pos < text.size() && !std::isspace(text[pos]);
             ++n, ++pos)
            word[n] = static_cast<char>(text[pos]);
    }
    con_line("Checking MD5 checksum");

    uint8_t expected[md5_digest_len];
    uint8_t actual[md5_digest_len];
    const int bad_text = ascii_to_md5(expected, word);
    get_bios_buf_md5(actual);
    if (bad_text || std::memcmp(expected, actual, md5_digest_len) != 0)
        return outcome::refused("MD5 checksum error");
    return outcome::done();
}

outcome make_md5_checksum(const char* path)
{
    char md5_name[md5_filename_len];
    if (auto refused = md5_filename_refused(md5_name, path))
        return *refused;
    // An image named *.MD5 is its own companion: writing the digest would
    // replace the image with 33 bytes. File names compare without regard to
    // case on the board's DOS.
    if (equal_ignoring_case(md5_name, path))
        return outcome::refused(std::string("The image and its MD5 file have the same name: ") +
                                path);
    // A companion name that leads to the image itself (a link of the
    // user's own, which the output follows) would overwrite the image with
    // its digest.
    if (os_same_file(os_output_path(md5_name).c_str(), path))
        return outcome::refused(std::string("The MD5 file ") + md5_name + " leads to the image " +
                                path + " itself");
    if (outcome loaded = alloc_and_load_bios_buf(path); !loaded.ok())
        return loaded;
    con_printf("Making MD5 checksum from %s to %s:\n", path, md5_name);

    uint8_t digest[md5_digest_len];
    get_bios_buf_md5(digest);
    free_bios_buf();
    const std::string text = md5_to_ascii(digest);

    // A companion file that was not written whole (a full disk) must not pass
    // for a good one: it takes its name only once it is complete and synced.
    synced_replacement out(md5_name);
    std::string why;
    if (out.open(why) != 0)
        return outcome::failed(with_reason("Open MD5 file error", why));
    const std::string line = text + "\n";
    if (out.write(reinterpret_cast<const uint8_t*>(line.data()), line.size(), why) != 0 ||
        out.commit(why) != 0)
        return outcome::failed(with_reason("Write MD5 file error", why));
    return outcome::done(text);
}
