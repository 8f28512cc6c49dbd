#include "util/file_util.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/interrupt.h"

outcome load_input(const char* path, size_t max_len, std::vector<uint8_t>* out, const char* read_error)
{
    switch (read_whole_input(path, max_len, out)) {
    case input_status::cannot_open:
        return outcome::refused("unable to open input file " + std::string(path));
    case input_status::too_long:
        return outcome::refused("file size error");
    case input_status::read_error:
        return outcome::refused(read_error);
    case input_status::ok:
        break;
    }
    return outcome::done();
}

outcome read_input_file(const char* path, uint8_t* dst, uint32_t len)
{
    std::vector<uint8_t> bytes;
    if (outcome loaded = load_input(path, len, &bytes, "Read file data error"); !loaded.ok())
        return loaded;
    if (bytes.size() != len)
        return outcome::refused("file size error");
    std::copy(bytes.begin(), bytes.end(), dst);
    return outcome::done();
}

input_status read_whole_input(const char* path, size_t max_len, std::vector<uint8_t>* out)
{
    out->clear();
    file_ptr f(std::fopen(path, "rb"));
    if (!f) {
        // Opening a FIFO waits for its writer; a stop ends that wait.
        interrupt_point();
        return input_status::cannot_open;
    }
    const unsigned long reported = get_file_size(f.get());
    const size_t limit = max_len + 1;
    // A plain file's size tells how much room its bytes need; for anything
    // else the room grows with what arrives.
    constexpr size_t chunk = 0x10000;
    out->reserve(reported > 0 && reported < limit ? reported + 1 : std::min(limit, chunk));
    size_t got = 0;
    while (got < limit) {
        const size_t want = std::min(limit - got, chunk);
        out->resize(got + want);
        const size_t n = std::fread(out->data() + got, 1, want, f.get());
        got += n;
        if (n < want) {
            if (std::ferror(f.get())) {
                out->resize(got);
                interrupt_point();
                return input_status::read_error;
            }
            break;
        }
    }
    out->resize(got);
    if (got > max_len)
        return input_status::too_long;
    if (reported > got)
        return input_status::read_error;
    return input_status::ok;
}

unsigned long get_file_size(FILE* f)
{
    if (!f)
        return 0;
    const long pos = std::ftell(f);
    if (pos < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(f);
    std::fseek(f, pos, SEEK_SET);
    return end < 0 ? 0 : static_cast<unsigned long>(end);
}

int check_file_size(FILE* f, uint32_t size)
{
    return get_file_size(f) == size ? 0 : 1;
}

int readfile(void* dst, int len, FILE* f)
{
    if (len <= 0)
        return 0;
    if (std::fread(dst, static_cast<size_t>(len), 1, f) == 1)
        return 0;
    // A read of a pipe cut short by an operator's stop is the stop, not a
    // short file.
    interrupt_point();
    return 1;
}

int is_buf_all_ff(const uint8_t* buf, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i)
        if (buf[i] != 0xFF)
            return 0;
    return 1;
}

namespace {
// Appends `v` as "%lx" would print it.
char* put_hex(char* p, uint32_t v)
{
    char digits[8];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

// Appends `v` as "%4d" would print it.
char* put_dec4(char* p, int v)
{
    char digits[10];
    int n = 0;
    unsigned long m = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        digits[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    for (int width = n + (v < 0 ? 1 : 0); width < 4; ++width)
        *p++ = ' ';
    if (v < 0)
        *p++ = '-';
    while (n > 0)
        *p++ = digits[--n];
    return p;
}
} // namespace

void print_progress(uint32_t offset, uint32_t total, int step)
{
    // "\rADDR : %lx/%lx  [%4d]", put together by hand: a full-disk command
    // prints it twice per 256-byte page.
    static constexpr char head[] = "\rADDR : ";
    char line[48];
    char* p = line;
    for (const char* h = head; *h; ++h)
        *p++ = *h;
    p = put_hex(p, offset);
    *p++ = '/';
    p = put_hex(p, total);
    *p++ = ' ';
    *p++ = ' ';
    *p++ = '[';
    p = put_dec4(p, step);
    *p++ = ']';
    con_progress(line, static_cast<size_t>(p - line));
}
