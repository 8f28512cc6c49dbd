// What the fuzz targets share: a scratch working directory, input files, and
// whole runs of the tool on a simulated board.
//
// The targets change their working directory to the scratch directory on
// their first input, so give them corpus and artifact paths that are
// absolute (fuzz/run-fuzzers does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Sends what the tool prints to nowhere until the next whole run (which
// captures its own output): for targets that call the tool's functions
// directly.
void quiet();

// The input up to its first NUL, as the C string a command line or a text
// file line would give the tool.
std::string text_of(const uint8_t* data, size_t size);

// Writes the input, all of it, to file `name` in the scratch directory and
// returns its path.
std::string write_input(const std::string& name, const uint8_t* data, size_t size);

// A 256 KB flash whose BIOS region looks like a board in service: code and
// records everywhere, with the given BIOS-region ranges blank.
struct blank_range {
    uint32_t offset;
    uint32_t len;
};
std::vector<uint8_t> service_flash(const std::vector<blank_range>& blank = {});

// Runs one command line on a fresh board of `model` with `flash`. A run that
// breaks the SPI protocol or ends with a status other than 0 or 1 aborts,
// so that the fuzzer reports it.
int run(const std::vector<std::string>& args, const std::vector<uint8_t>& flash,
        const char* model = "LG");

} // namespace fuzz
