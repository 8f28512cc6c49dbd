/*
 * Measures and reads files, tests buffers for erased content and prints bytes and progress.
 */
#include "bios/file_util.h"

#include "hw/console.h"

unsigned long get_file_size(FILE* f)
{
    if (!f)
        return 0;
    // The position is saved and put back, so a caller can measure a file it is partway through
    // reading.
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
    // The whole length is one item, so fread returns 1 only when all of it arrived; 10 bytes of a
    // requested 16 count as 0 items.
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

void print_progress(uint32_t offset, uint32_t total, int step)
{
    con_printf("\rADDR : %lx/%lx  [%4d]", static_cast<unsigned long>(offset),
               static_cast<unsigned long>(total), step);
    con_flush();
}
