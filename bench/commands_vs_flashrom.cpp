// Whole commands of zantipor-sim, timed as an operator meets them (a process
// that loads the board, runs the command and saves the flash), side by side
// with flashrom reading and writing an emulated chip of the same size through
// its dummy programmer, when flashrom is installed.
//
//   zantipor_bench_commands [--runs N] [--size BYTES] [--dir DIR] [--no-flashrom]
//
// Each job runs N times (default 5); the report gives the median wall-clock
// time, the median CPU time (user + system, less disturbed by other load on
// the machine), the throughput at the median, the largest peak resident set
// seen and the wall-clock time of the fastest run. Standard output of every process goes to a file, as it would to
// a log. Exit status 1 when a run fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

#ifndef ZANTIPOR_SIM_EXE
#define ZANTIPOR_SIM_EXE "zantipor-sim"
#endif
#ifndef ZANTIPOR_BOARD_EXE
#define ZANTIPOR_BOARD_EXE "zantipor-board"
#endif

constexpr uint32_t bios_region = 0x40000;
constexpr uint32_t bios_image = 0x80000; // the largest image "u" takes

struct sample {
    double wall = 0; // seconds
    double cpu = 0;  // user + system seconds
    long max_rss_kb = 0;
};

struct job {
    std::string name;
    uint64_t bytes = 0; // bytes the job moves, for MB/s
    std::vector<sample> runs;
};

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "zantipor_bench_commands: %s\n", what.c_str());
    std::exit(1);
}

std::vector<uint8_t> pseudo_random(size_t n, uint64_t seed)
{
    std::vector<uint8_t> v(n);
    uint64_t s = seed;
    for (size_t i = 0; i < n; i += 8) {
        uint64_t z = (s += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        for (size_t k = 0; k < 8 && i + k < n; ++k)
            v[i + k] = static_cast<uint8_t>(z >> 8 * k);
    }
    return v;
}

void save(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        die("cannot write " + p.string());
}

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs argv with standard output into `out` and standard error into `err`;
// returns the exit status (-1 when it did not exit) and fills `s`.
int run(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err, sample& s)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        die("wait4 failed");
    const auto end = std::chrono::steady_clock::now();
    s.wall = std::chrono::duration<double>(end - start).count();
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    s.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
    s.max_rss_kb = ru.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double median_wall(const job& j)
{
    std::vector<double> v;
    for (const auto& s : j.runs)
        v.push_back(s.wall);
    return median(v);
}

double median_cpu(const job& j)
{
    std::vector<double> v;
    for (const auto& s : j.runs)
        v.push_back(s.cpu);
    return median(v);
}

// The least disturbed run: on a machine shared with other work, the
// fastest run is the steadiest figure of what the job itself costs.
double best_wall(const job& j)
{
    double m = j.runs.empty() ? 0 : j.runs.front().wall;
    for (const auto& s : j.runs)
        m = std::min(m, s.wall);
    return m;
}

long peak_rss(const job& j)
{
    long m = 0;
    for (const auto& s : j.runs)
        m = std::max(m, s.max_rss_kb);
    return m;
}

bool on_path(const std::string& prog)
{
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    p += ":/usr/sbin:/sbin";
    size_t from = 0;
    while (from <= p.size()) {
        size_t to = p.find(':', from);
        if (to == std::string::npos)
            to = p.size();
        const fs::path candidate = fs::path(p.substr(from, to - from)) / prog;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

std::string flashrom_exe()
{
    for (const char* p : {"/usr/sbin/flashrom", "/usr/bin/flashrom"})
        if (access(p, X_OK) == 0)
            return p;
    return on_path("flashrom") ? "flashrom" : "";
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    uint32_t size = 0x2000000;
    bool with_flashrom = true;
    fs::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--runs")
            runs = std::max(1, std::atoi(value().c_str()));
        else if (a == "--size")
            size = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
        else if (a == "--dir")
            dir = value();
        else if (a == "--no-flashrom")
            with_flashrom = false;
        else
            die("usage: zantipor_bench_commands [--runs N] [--size BYTES] [--dir DIR] [--no-flashrom]");
    }
    if (size < 0x800000 || size % 0x10000 != 0)
        die("--size must be a multiple of 64 KB, at least 8 MB (a flash disk)");

    const bool own_dir = dir.empty();
    if (own_dir) {
        std::string tmpl = (fs::temp_directory_path() / "zantipor-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            die("cannot make a temporary directory");
        dir = tmpl;
    }
    fs::create_directories(dir);
    const std::string sim = ZANTIPOR_SIM_EXE;
    const fs::path board = dir / "board";
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    const uint32_t disk = size - bios_region;

    // The board, a disk image with no blank page (every page is programmed)
    // and a BIOS image as vendors ship them (customer CMOS defaults blank).
    {
        sample s;
        fs::remove_all(board);
        if (run({ZANTIPOR_BOARD_EXE, "create", board.string(), "--model", "LG", "--size",
                 std::to_string(size)},
                out, err, s) != 0)
            die("zantipor-board create failed: " + slurp(err));
    }
    {
        auto disk_bytes = pseudo_random(disk, 1);
        for (size_t p = 0; p < disk_bytes.size(); p += 0x100)
            disk_bytes[p] = 0x00;
        save(dir / "disk.img", disk_bytes);
    }
    auto rom = pseudo_random(bios_image, 2);
    std::fill_n(rom.begin() + (bios_image - bios_region) + 0x3BC00, 0x400, uint8_t{0xFF});
    save(dir / "ROM.BIN", rom);
    {
        sample s;
        if (run({sim, "--board", board.string(), "md5", (dir / "ROM.BIN").string()}, out, err, s) != 0)
            die("md5 failed: " + slurp(out));
    }

    std::vector<job> ours = {
        {"wdisk", disk, {}}, {"rdisk", disk, {}}, {"vdisk", disk, {}}, {"u 512 KB", bios_image, {}}};
    const std::vector<std::vector<std::string>> commands = {
        {"wdisk", (dir / "disk.img").string()},
        {"rdisk", (dir / "read.img").string()},
        {"vdisk", (dir / "disk.img").string()},
        {"u", (dir / "ROM.BIN").string()},
    };
    const std::string flashrom = with_flashrom ? flashrom_exe() : "";
    job fr_read{"flashrom -r", size, {}}, fr_write{"flashrom -w", size, {}};
    const fs::path chip = dir / "chip.bin";
    const std::string programmer = "dummy:emulate=VARIABLE_SIZE,size=" + std::to_string(size) +
                                   ",image=" + chip.string();
    // Nothing large stays in this process: a child's peak resident set
    // starts from what it inherits at the fork.
    if (!flashrom.empty()) {
        save(dir / "old.bin", pseudo_random(size, 3));
        save(dir / "new.bin", pseudo_random(size, 4));
    }

    // Rounds of every job in turn, so that a burst of load elsewhere on the
    // machine spreads over all of them.
    for (int round = 0; round < runs; ++round) {
        for (size_t j = 0; j < ours.size(); ++j) {
            std::vector<std::string> argv = {sim, "--board", board.string()};
            argv.insert(argv.end(), commands[j].begin(), commands[j].end());
            sample s;
            const int status = run(argv, out, err, s);
            const std::string said = slurp(out);
            if (status != 0 || said.size() < 3 || said.compare(said.size() - 3, 3, "Ok\n") != 0)
                die(ours[j].name + " failed (status " + std::to_string(status) + "):\n" +
                    said.substr(said.size() > 400 ? said.size() - 400 : 0) + slurp(err));
            ours[j].runs.push_back(s);
        }
        if (!flashrom.empty()) {
            // The chip holds other data before the write, so that every block
            // is erased, written and verified, as wdisk does.
            fs::copy_file(dir / "old.bin", chip, fs::copy_options::overwrite_existing);
            fs::remove(dir / "read.bin");
            sample s;
            if (run({flashrom, "-p", programmer, "-r", (dir / "read.bin").string()}, out, err, s) != 0)
                die("flashrom -r failed:\n" + slurp(out) + slurp(err));
            fr_read.runs.push_back(s);
            if (run({flashrom, "-p", programmer, "-w", (dir / "new.bin").string()}, out, err, s) != 0)
                die("flashrom -w failed:\n" + slurp(out) + slurp(err));
            fr_write.runs.push_back(s);
        }
    }

    const double mb = 1024.0 * 1024.0;
    std::printf("%u MB part, %d runs each: medians, and the fastest run\n\n", size >> 20, runs);
    std::printf("%-14s %10s %10s %10s %12s %12s\n", "job", "wall s", "cpu s", "MB/s", "peak RSS MB",
                "best wall s");
    auto row = [&](const job& j) {
        const double w = median_wall(j);
        std::printf("%-14s %10.3f %10.3f %10.1f %12.1f %12.3f\n", j.name.c_str(), w, median_cpu(j),
                    double(j.bytes) / mb / w, double(peak_rss(j)) / 1024.0, best_wall(j));
    };
    for (const auto& j : ours)
        row(j);
    if (!flashrom.empty()) {
        row(fr_read);
        row(fr_write);
        auto ratio = [&](const job& a, const job& b, double goal) {
            const double rw = median_wall(a) / median_wall(b);
            const double rc = median_cpu(a) / median_cpu(b);
            const double rb = best_wall(a) / best_wall(b);
            std::printf("%s / %s: %.2f wall, %.2f cpu, %.2f fastest runs (goal at most %.1f)\n",
                        a.name.c_str(), b.name.c_str(), rw, rc, rb, goal);
        };
        std::printf("\n");
        ratio(ours[1], fr_read, 0.5);
        ratio(ours[0], fr_write, 0.6);
    } else {
        std::printf("\nflashrom not installed (or --no-flashrom): no comparison\n");
    }
    if (own_dir)
        fs::remove_all(dir);
    return 0;
}
