#include "records/record_util.h"

#include <utility>

#include "hw/console.h"
#include "iso/hex_scan.h"
#include "records/record_map.h"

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

int close_output_file(file_ptr f)
{
    const bool write_failed = std::ferror(f.get()) != 0;
    const bool close_failed = std::fclose(f.release()) != 0;
    return write_failed || close_failed ? 1 : 0;
}

int rewrite_sector_checked(flash_device& flash, unsigned long bios_base,
                           unsigned long sector_offset, const uint8_t* buf,
                           const char* verify_message)
{
    rewrite_sector(flash, bios_base, sector_offset, buf);
    return check_sector(flash, bios_base, sector_offset, buf, verify_message);
}

int check_sector(flash_device& flash, unsigned long bios_base, unsigned long sector_offset,
                 const uint8_t* buf, const char* verify_message)
{
    if (verify_record(flash, bios_base, sector_offset, buf, rec::sector_len) != 0) {
        con_line(verify_message);
        return 1;
    }
    return 0;
}

int hex_pair_value(const char* two)
{
    const int hi = hex_scan::digit_value(two[0]);
    const int lo = hex_scan::digit_value(hi < 0 ? '\0' : two[1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b))
            return false;
    return *a == *b;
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
