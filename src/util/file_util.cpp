#include "util/file_util.h"

#include <utility>

#include "platform/console.h"

file_ptr open_input_file(const char* path, const char* mode)
{
    file_ptr f(std::fopen(path, mode));
    if (!f)
        con_printf("unable to open input file %s\n", path);
    return f;
}

file_ptr open_output_file(const char* path, const char* mode)
{
    file_ptr f(std::fopen(path, mode));
    if (!f)
        con_printf("unable to open output file %s\n", path);
    return f;
}

file_ptr open_input_file_of_size(const char* path, uint32_t len)
{
    file_ptr f = open_input_file(path, "rb");
    if (f && check_file_size(f.get(), len) != 0) {
        con_line("file size error");
        f.reset();
    }
    return f;
}

int read_input_file(const char* path, uint8_t* dst, uint32_t len)
{
    file_ptr f = open_input_file_of_size(path, len);
    if (!f)
        return 1;
    if (readfile(dst, static_cast<int>(len), f.get()) != 0) {
        con_line("Read file data error");
        return 1;
    }
    return 0;
}

int close_output_file(file_ptr f)
{
    const bool write_failed = std::ferror(f.get()) != 0;
    const bool close_failed = std::fclose(f.release()) != 0;
    return write_failed || close_failed ? 1 : 0;
}

int read_small_text_file(FILE* f, std::string* text, size_t max_len)
{
    text->clear();
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text->append(chunk, n);
        if (text->size() > max_len)
            return 1;
    }
    if (std::ferror(f))
        return 1;
    const size_t eof_mark = text->find('\x1A');
    if (eof_mark != std::string::npos)
        text->resize(eof_mark);
    return 0;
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
    return std::fread(dst, static_cast<size_t>(len), 1, f) == 1 ? 0 : 1;
}

int is_buf_all_ff(const uint8_t* buf, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i)
        if (buf[i] != 0xFF)
            return 0;
    return 1;
}

void dump_hex(FILE* f, const uint8_t* buf, int len, char sep)
{
    for (int i = 0; i < len; ++i) {
        if (i)
            std::fputc(sep, f);
        std::fprintf(f, "%02X", buf[i]);
    }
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
