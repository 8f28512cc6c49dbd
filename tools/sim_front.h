// The front of a simulated-board run, shared by zantipor-sim (the tool in
// this process) and zantipor-trap (the real-port tool in a traced process):
// the options, the board directory and its default, the board's lock, the
// trace files, flash.bin kept in step, power cuts, the signal fault and the
// board clock's line. Both programs give the same outputs and files for the
// same command line because both come through here.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/board.h"
#include "sim/board_config.h"

namespace sim_front {

constexpr int exit_bad_input = 2;
constexpr int exit_power_cut = 99;

// How a front runs the tool and reaches it.
struct tool_runner {
    // The program's name in the simulator's own messages.
    const char* prog;
    // Options of this front beyond the common ones, each taking a value:
    // "--program" and where its value goes.
    std::vector<std::pair<std::string, std::string*>> extra_options;
    // Extra words of the usage line ("[--program PATH] ").
    std::string extra_usage;
    // Runs the tool on `args` (argv[0] first, then COMMAND and its words,
    // nullptr-terminated). The board is made by `bring_up` when the tool
    // first reaches for a port; `lock_path` is the board's lock, in the
    // board's directory, which a default board yet to be made does not have; `cfg` the board's description as read (the default one for a
    // board yet to be made). Returns the tool's exit status.
    std::function<int(std::vector<char*>& args, const std::string& lock_path, const sim::board_config& cfg,
                      std::function<sim::board*()> bring_up)>
        run;
    // Sends the board's signal fault to the tool.
    std::function<void(int sig)> send_signal;
    // Ends the tool at once, as a power cut ends it (no clean-up of its own).
    std::function<void()> cut_power;
};

// Where the run's board is kept, once main has read the options: for a
// front whose tool runs in this process.
struct board_place {
    // The board's lock, in the board's directory (which a default board
    // yet to be made does not have).
    std::string lock_path;
    // Makes the default board unless it is there; nothing for a named board.
    std::function<void()> make;
    // The files the board is kept in, each with what it is.
    std::vector<std::pair<std::string, std::string>> files;
};
const board_place& place();

// The whole run: options, board, tool, clock line. Returns the exit status.
int main(int argc, char** argv, const tool_runner& runner);

// Ends the run with "PROG: MESSAGE" and the status of a refused input.
[[noreturn]] void fail(const std::string& msg);

// The lines still buffered for the trace files go out (before the run ends
// other than through main's return).
void flush_traces();

// The board clock's line, once, however the run ends.
void report_board_time();

} // namespace sim_front
