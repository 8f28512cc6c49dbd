// File and buffer helpers shared by the command engines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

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

// Opens `path` for reading; prints "unable to open input file ..." and
// returns null when it cannot.
file_ptr open_input_file(const char* path, const char* mode);
// Opens `path` for writing, replacing its content; prints "unable to open
// output file ..." and returns null when it cannot.
file_ptr open_output_file(const char* path, const char* mode);

// Opens a file that must be exactly `len` bytes long for reading; null after
// "unable to open input file ..." or "file size error".
file_ptr open_input_file_of_size(const char* path, uint32_t len);
// Reads the whole of such a file into `dst`. 0, or 1 after one of those
// messages or "Read file data error".
int read_input_file(const char* path, uint8_t* dst, uint32_t len);

// Closes the file and reports whether everything written to it reached the
// file system: 0 when it did. A full disk often shows only at the close,
// when the last buffered block is written out.
int close_output_file(file_ptr f);

// Reads a small text file from its current position to its end into `text`,
// stopping at a DOS end-of-file mark (Ctrl-Z). 0 on success; 1 when the
// file is longer than `max_len` or cannot be read.
int read_small_text_file(FILE* f, std::string* text, size_t max_len);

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
// "\rADDR : %lx/%lx  [%4d]", pushed out as the console's progress output.
void print_progress(uint32_t offset, uint32_t total, int step);
