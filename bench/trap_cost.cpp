// What the port trap costs: the time of one port access served through
// ptrace (a small real-port program reading a port in a loop, against the
// same program reading none), and whole commands of the real-port zantipor
// under zantipor-trap beside zantipor-sim on the same board.
//
//   zantipor_bench_trap_cost [ACCESSES]
//
// Needs root (the trap's private mount namespace).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/harness.h"

namespace {

struct cost {
    double wall_s = 0;
    double cpu_s = 0; // of the trap and its program, user and system
};

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs `args` in `dir`, its output thrown away; what it took.
cost timed(const temp_dir& dir, const std::vector<std::string>& args)
{
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0)
            _exit(127);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    cost c;
    c.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    c.cpu_s = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        std::printf("  (%s ended with status %d)\n", args[0].c_str(), WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    const long accesses = argc > 1 ? std::atol(argv[1]) : 100000;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "zantipor_bench_trap_cost: the port trap needs root\n");
        return 2;
    }
    temp_dir t;
    if (run_program(t, ZANTIPOR_BOARD_EXE, {"create", "b", "--model", "LF", "--size", "256K"}).status != 0)
        return 1;
    const std::string trap = ZANTIPOR_TRAP_EXE;
    const std::vector<std::string> probe{trap, "--board", "b", "--program", ZANTIPOR_PORT_PROBE_EXE, "loop"};
    auto with = [](std::vector<std::string> v, const std::string& last) {
        v.push_back(last);
        return v;
    };
    const cost none = timed(t, with(probe, "0"));
    const cost many = timed(t, with(probe, std::to_string(accesses)));
    const double n = static_cast<double>(accesses);
    std::printf("port trap: %.1f us of wall time and %.1f us of CPU time per port access (%ld accesses)\n",
                (many.wall_s - none.wall_s) / n * 1e6, (many.cpu_s - none.cpu_s) / n * 1e6, accesses);

    // Whole commands: the board's clock counts their port accesses.
    write_text(t.file("mac.txt"), "0090FB010203 [4]");
    const std::vector<std::vector<std::string>> commands{{"rmac"}, {"riso"}, {"wmac", "mac.txt"}};
    for (const auto& words : commands) {
        std::vector<std::string> sim{ZANTIPOR_SIM_EXE, "--board", "b"};
        std::vector<std::string> trapped{trap, "--board", "b"};
        sim.insert(sim.end(), words.begin(), words.end());
        trapped.insert(trapped.end(), words.begin(), words.end());
        const cost s = timed(t, sim);
        const cost r = timed(t, trapped);
        std::printf("%-12s zantipor-sim %7.3f s   zantipor-trap %7.3f s (CPU %7.3f s)\n", words[0].c_str(), s.wall_s,
                    r.wall_s, r.cpu_s);
    }
    return 0;
}
