// Runs the whole tool in-process against a simulated board.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/board.h"

struct tool_run {
    int status;
    std::string out;
};

// Runs one command line (without the program name) on `b` and collects what
// the tool printed and its exit status.
tool_run run_tool(sim::board& b, const std::vector<std::string>& args);

// Runs a command line that must not reach the hardware (parse errors, md5).
tool_run run_tool_offline(const std::vector<std::string>& args);

// A board of the given model with an erased flash of `flash_size` bytes.
// Sizes in the tool's part table get that part's JEDEC ID; others a generic
// ID and an SFDP table.
sim::board make_board(const std::string& model = "LG", uint32_t flash_size = 0x800000);
sim::board_config board_config_for(const std::string& model, uint32_t flash_size);

// A fresh, empty directory for a test's files, removed when it goes.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// The names in a directory, sorted: what a run left behind in it.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// A program run as a process in `cwd`, with what it printed on each stream.
struct proc_result {
    int status = -1; // exit status, or -1 when it did not exit
    std::string out;
    std::string err;
};

// The text as one shell word.
std::string shell_quote(const std::string& s);

// Runs `exe` with `args` in `cwd` through the shell; `env` (an env command,
// or "") goes before it, and standard input comes from `stdin_file` when it
// is not empty.
proc_result run_program(const temp_dir& cwd, const char* exe, const std::vector<std::string>& args,
                        const std::string& env = "", const std::string& stdin_file = "");

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
std::vector<uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);

// Whether `text` (a run's output) contains `what`, and how often.
bool has(const std::string& text, const std::string& what);
size_t count_of(const std::string& text, const std::string& what);

// Deterministic pseudo-random bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

// Counts of the SPI frames in a trace starting with `opcode` (e.g. 0x20 for
// sector erase), and the addresses they carried.
std::vector<uint32_t> trace_addresses(const std::string& trace, uint8_t opcode, int addr_bytes);
