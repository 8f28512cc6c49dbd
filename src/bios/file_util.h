// File and buffer helpers shared by the command operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// Closes the file when it goes out of scope, on every path out of an
// operation (also when a hardware timeout unwinds it).
struct file_closer {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Size of the open file as the file system reports it, whatever the read
// position; 0 when it cannot be obtained.
unsigned long get_file_size(FILE* f);
// 0 when the file has exactly `size` bytes, else 1.
int check_file_size(FILE* f, uint32_t size);
// Reads exactly `len` bytes in one piece; 0 on success, 1 on a short read.
int readfile(void* dst, int len, FILE* f);
// 1 when all `len` bytes are 0xFF (also for len 0), else 0.
int is_buf_all_ff(const uint8_t* buf, uint32_t len);
// Each byte as "%02X", `sep` between neighbours, no line end.
void dump_hex(FILE* f, const uint8_t* buf, int len, char sep);

// The one progress line of long flash operations, rewritten in place:
// "\rADDR : %lx/%lx  [%4d]", flushed at once.
void print_progress(uint32_t offset, uint32_t total, int step);
