// zantipor-trap: a real-port zantipor (the one installed beside this
// program, or --program PATH) run under ptrace against a simulated board,
// with zantipor-sim's options and outputs.
//
//   zantipor-trap [--program PATH] [--pci ports|sysfs] [--board DIR] [--trace FILE]
//                 [--trace-ports FILE] [--board-time] COMMAND [WORDS...]
//
// The program's IN and OUT instructions fault (it has no I/O privilege);
// each is decoded, served by the simulated board and stepped over. Its
// iopl and ioperm are answered here, and it runs without CAP_SYS_RAWIO, so
// the host's ports are never touched.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/ports.h"
#include "port_trap.h"
#include "ports/linux_platform.h"
#include "ports/sim_ports.h"
#include "sim_front.h"

namespace {

constexpr const char* prog = "zantipor-trap";

// The zantipor installed beside this program.
std::string program_beside()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "zantipor";
    const std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/') + 1) + "zantipor";
}

// Ctrl-C reaches the whole foreground process group, the program with it;
// a signal sent to the trap alone (kill) is passed on.
void pass_on(int sig, siginfo_t* si, void*)
{
    if (si->si_code != SI_KERNEL)
        trap::signal_program(sig);
}

void catch_stop_signals()
{
    struct sigaction sa {};
    sa.sa_sigaction = pass_on;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

// The trap ends as the program did: of the same signal.
[[noreturn]] void die_of(int sig)
{
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig);
}

} // namespace

int main(int argc, char** argv)
{
    std::string program;
    std::string pci = "ports";
    sim_front::tool_runner runner;
    runner.prog = prog;
    runner.extra_options = {{"--program", &program}, {"--pci", &pci}};
    runner.extra_usage = "[--program PATH] [--pci ports|sysfs] ";
    runner.run = [&](std::vector<char*>& args, const std::string& lock_path, const sim::board_config& cfg,
                     std::function<sim::board*()> bring_up) -> int {
        if (pci != "ports" && pci != "sysfs")
            sim_front::fail("--pci takes ports or sysfs, not " + pci);
        bool up = false;
        bool locked = false;
        attach_sim_board_on_open([&up, bring_up] {
            up = true;
            return bring_up();
        });
        trap::setup s;
        s.program = program.empty() ? program_beside() : program;
        args[0] = s.program.data();
        s.args = args;
        // The program's own lock (one per system on a board) is the board
        // directory's lock here, so that runs on one board wait for each
        // other as on the board, and runs on different boards never do.
        s.lock_path = system_board_lock().path;
        // A default board yet to be made has no directory: the program's
        // lock is then a private one of this run.
        const std::string lock_dir = lock_path.substr(0, lock_path.find_last_of('/') + 1);
        std::error_code ec;
        if (!lock_path.empty() && std::filesystem::is_directory(lock_dir, ec))
            s.lock_dir = lock_dir;
        s.pci_sysfs = pci == "sysfs";
        // The model's PCI devices as the kernel would list them. Until the
        // program holds its board lock (it checks the config files once
        // before) a read is answered from the board's description alone,
        // without bringing the board up: flash.bin is read under the lock.
        // From then on each access is a configuration cycle of the model's
        // port pair, traced and timed as zantipor-sim's.
        std::unique_ptr<sim::board> probe;
        if (s.pci_sysfs) {
            try {
                probe = std::make_unique<sim::board>(cfg, std::vector<uint8_t>(cfg.size, 0xFF));
            } catch (const std::exception& e) {
                sim_front::fail(e.what());
            }
            for (uint32_t dev = 0; dev < 32 * 8; ++dev)
                if ((probe->pci(dev << 8) & 0xFFFF) != 0xFFFF)
                    s.pci_devices.push_back(dev << 8);
            s.pci_read = [&](uint32_t address) -> uint32_t {
                return up || locked ? static_cast<uint32_t>(read_pci(address)) : probe->pci(address);
            };
            s.lock_held = [&locked] { locked = true; };
            s.pci_write = [](uint32_t address, uint32_t value) { write_pci(address, value); };
        }
        catch_stop_signals();
        const trap::outcome o = trap::run(s);
        attach_sim_board(nullptr);
        switch (o.kind) {
        case trap::outcome::exited:
            return o.code;
        case trap::outcome::refused:
            std::fprintf(stderr, "%s: %s\n", prog, o.message.c_str());
            return sim_front::exit_bad_input;
        case trap::outcome::killed:
            break;
        }
        std::fprintf(stderr, "%s: %s died of signal %d (%s)\n", prog, s.program.c_str(), o.code,
                     strsignal(o.code));
        sim_front::flush_traces();
        sim_front::report_board_time();
        die_of(o.code);
    };
    runner.send_signal = trap::signal_program;
    runner.cut_power = trap::kill_program;
    return sim_front::main(argc, argv, runner);
}
