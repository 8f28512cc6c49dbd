// File and buffer helpers shared by the command engines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "util/outcome.h"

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

// Reads the whole of a file that must be exactly `len` bytes long into
// `dst`, whatever kind of file it is (read_whole_input). Done, or refused
// with "unable to open input file ...", "file size error" or "Read file data
// error".
outcome read_input_file(const char* path, uint8_t* dst, uint32_t len);

// What reading a whole input file came to.
enum class input_status {
    ok,          // every byte the file gave is in hand
    cannot_open,
    too_long,    // it gave more than the reader's maximum
    read_error,  // a read failed, or it gave fewer bytes than the size it reports
};

// Reads everything `path` gives, whatever it is: a plain file, a pipe or a
// FIFO (until its writer closes it), a device, a file of /proc or /sys. What
// counts is what the file reads, not the size it reports: files of /proc
// report 0, a pipe no size at all. At most `max_len` bytes are taken: input
// that goes on and on (/dev/zero) is too_long as soon as max_len + 1 bytes
// are in. A file that reports a size and reads fewer bytes (it shrank while
// it was read, or a file of /sys) has failed with read_error. A read cut
// short by an operator's stop ends the run (platform/interrupt.h).
input_status read_whole_input(const char* path, size_t max_len, std::vector<uint8_t>* out);

// read_whole_input with the refusals of the commands that read a record or
// image file: "unable to open input file ...", "file size error" for a file
// longer than `max_len`, and `read_error` for one that cannot be read to its
// end. Done when `out` holds the whole file.
outcome load_input(const char* path, size_t max_len, std::vector<uint8_t>* out, const char* read_error);

// Size of the open file as the file system reports it, whatever the read
// position; 0 when it cannot be obtained.
unsigned long get_file_size(FILE* f);
// 0 when the file has exactly `size` bytes, else 1.
int check_file_size(FILE* f, uint32_t size);
// Reads exactly `len` bytes in one piece; 0 on success, 1 on a short read.
int readfile(void* dst, int len, FILE* f);
// 1 when all `len` bytes are 0xFF (also for len 0), else 0.
int is_buf_all_ff(const uint8_t* buf, uint32_t len);

// The one progress line of long flash operations, rewritten in place:
// "\rADDR : %lx/%lx  [%4d]", pushed out as the console's progress output.
void print_progress(uint32_t offset, uint32_t total, int step);
