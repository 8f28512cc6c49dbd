// zantipor-sim: the tool itself, run against a simulated board kept in a
// board directory (board.toml, flash.bin).
//
//   zantipor-sim [--board DIR] [--trace FILE] [--trace-ports FILE] [--board-time] COMMAND [WORDS...]
//
// Standard output carries exactly what the tool prints and the exit status is
// the tool's; everything the simulator says goes to standard error.
#include <csignal>
#include <cstdlib>

#include "cli/zantipor.h"
#include "ports/sim_ports.h"
#include "sim_front.h"

int main(int argc, char** argv)
{
    sim_front::tool_runner runner;
    runner.prog = "zantipor-sim";
    runner.run = [](std::vector<char*>& args, const std::string& lock_path, const sim::board_config&,
                    std::function<sim::board*()> bring_up) {
        attach_sim_board_on_open(std::move(bring_up));
        // Taking the lock makes a missing default board first.
        const sim_front::board_place& place = sim_front::place();
        set_sim_board_lock([lock_path, make = place.make] {
            make();
            return board_lock_place{lock_path, ""};
        });
        std::vector<board_file> files;
        for (const auto& [path, what] : place.files)
            files.push_back({path, what});
        set_sim_board_files(std::move(files));
        const int status = zantipor_main(static_cast<int>(args.size()) - 1, args.data());
        attach_sim_board(nullptr);
        return status;
    };
    // The signal reaches the process as an operator's Ctrl-C would.
    runner.send_signal = [](int sig) { std::raise(sig); };
    // The process ends right after (sim_front): nothing to stop here.
    runner.cut_power = [] {};
    return sim_front::main(argc, argv, runner);
}
