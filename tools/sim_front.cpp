// The front of a simulated-board run (sim_front.h): what zantipor-sim and
// zantipor-trap share.
#include "sim_front.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* prog = "zantipor-sim";
const sim_front::tool_runner* g_runner = nullptr;
constexpr const char* default_board_dir = "zantipor-board";

struct options {
    std::string board;
    bool board_named = false;
    std::string trace;
    std::string trace_ports;
    bool board_time = false;
    std::vector<char*> tool_args; // from COMMAND on
};

struct usage_error {
    std::string what;
};

void usage(FILE* f)
{
    std::fprintf(f, "usage: %s %s[--board DIR] [--trace FILE] [--trace-ports FILE] [--board-time] COMMAND [WORDS...]\n",
                 prog, g_runner->extra_usage.c_str());
}

options parse_args(int argc, char** argv)
{
    options o;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.rfind("--", 0) != 0)
            break; // COMMAND: the rest is the tool's
        if (a == "--help") {
            usage(stdout);
            std::exit(0);
        }
        if (a == "--board-time") {
            o.board_time = true;
            continue;
        }
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        std::string* target = name == "--board"       ? &o.board
                              : name == "--trace"       ? &o.trace
                              : name == "--trace-ports" ? &o.trace_ports
                                                        : nullptr;
        for (const auto& [extra, value] : g_runner->extra_options)
            if (name == extra)
                target = value;
        if (!target)
            throw usage_error{"unknown option " + name};
        if (eq != std::string::npos) {
            *target = a.substr(eq + 1);
        } else {
            if (i + 1 >= argc)
                throw usage_error{"option " + name + " needs a value"};
            *target = argv[++i];
        }
        if (target->empty())
            throw usage_error{"option " + name + " needs a value"};
        if (target == &o.board)
            o.board_named = true;
    }
    o.tool_args.push_back(argv[0]);
    for (; i < argc; ++i)
        o.tool_args.push_back(argv[i]);
    o.tool_args.push_back(nullptr);
    return o;
}

// Everything the callbacks need, alive for the whole run.
struct run_state {
    std::unique_ptr<sim::board> board;
    std::unique_ptr<sim::flash_file> flash_file;
    std::unique_ptr<std::ofstream> trace;
    std::unique_ptr<std::ofstream> trace_ports;
    bool board_time = false; // --board-time: the clock's line at the end

    void flush_traces()
    {
        if (trace)
            trace->flush();
        if (trace_ports)
            trace_ports->flush();
    }
};

run_state g_run;

// The board clock's line, once, however the run ends: at its end, at a power
// cut, when flash.bin cannot be written. A run that never brought up the
// board spent no time on it.
} // namespace

void sim_front::report_board_time()
{
    if (!g_run.board_time)
        return;
    g_run.board_time = false;
    const sim::board_time t = g_run.board ? g_run.board->time() : sim::board_time{};
    std::fprintf(stderr, "%s\n", sim::format_board_time(t).c_str());
    std::fflush(stderr);
}

void sim_front::fail(const std::string& msg)
{
    std::fprintf(stderr, "%s: %s\n", prog, msg.c_str());
    std::exit(exit_bad_input);
}

void sim_front::flush_traces()
{
    g_run.flush_traces();
}

namespace {
using namespace sim_front;

// Each completed erase or program goes to flash.bin at once, so that a run
// that is killed leaves the file as the part would be left.
void persist(uint32_t addr, uint32_t len)
{
    try {
        g_run.flash_file->write(g_run.board->flash(), addr, len);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", prog, e.what());
        std::fflush(stdout);
        g_run.flush_traces();
        report_board_time();
        std::_Exit(exit_bad_input);
    }
}

[[noreturn]] void power_cut()
{
    // The cut operation is already in flash.bin (persist ran first). The
    // tool ends here, as the board would: no destructors, no clean-up.
    g_runner->cut_power();
    std::fflush(stdout);
    g_run.flush_traces();
    std::fprintf(stderr, "%s: power cut (faults.power_cut_after = %u)\n", prog,
                 g_run.board->config().faults.power_cut_after);
    report_board_time();
    std::fflush(stderr);
    std::_Exit(exit_power_cut);
}

fs::path board_dir(const options& o, bool& is_default)
{
    is_default = false;
    if (o.board_named)
        return o.board;
    if (const char* env = std::getenv("ZANTIPOR_BOARD"); env && *env)
        return env;
    is_default = true;
    return default_board_dir;
}

// Opens both trace files or neither: one that this run made is removed
// again when the other cannot be opened.
void open_traces(const options& o)
{
    std::vector<fs::path> made;
    auto open = [&](const std::string& path) -> std::unique_ptr<std::ofstream> {
        if (path.empty())
            return nullptr;
        std::error_code ec;
        const bool existed = fs::exists(path, ec);
        auto f = std::make_unique<std::ofstream>(path, std::ios::app);
        if (!*f) {
            g_run.trace.reset();
            for (const auto& m : made)
                fs::remove(m, ec);
            fail("cannot open trace file " + path);
        }
        if (!existed)
            made.push_back(path);
        return f;
    };
    g_run.trace = open(o.trace);
    g_run.trace_ports = open(o.trace_ports);
}

// Reads the board's description and looks at flash.bin's size, so that a
// bad board is refused before anything else happens.
sim::board_config load_config(const fs::path& dir)
{
    try {
        sim::board_config cfg = sim::load_board_config(dir);
        sim::check_flash(dir, cfg);
        return cfg;
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

void load_board(const fs::path& dir, sim::board_config cfg)
{
    try {
        auto flash = sim::load_flash(dir, cfg);
        g_run.board = std::make_unique<sim::board>(std::move(cfg), std::move(flash));
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

// The board as the tool finds it when it first reaches for a port (by then
// it holds the board's lock, so flash.bin is read after any other run on
// the board is done): flash.bin kept in step, traces and protocol lines on
// their way.
sim::board* bring_up(const fs::path& dir, const sim::board_config& cfg)
{
    load_board(dir, cfg);
    sim::board& board = *g_run.board;
    g_run.flash_file = std::make_unique<sim::flash_file>(dir);
    board.trace_spi(g_run.trace.get());
    board.trace_ports(g_run.trace_ports.get());
    board.on_protocol([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    board.on_flash_change(persist);
    board.on_power_cut(power_cut);
    // The signal reaches the process as an operator's Ctrl-C would: the
    // traces so far are on disk first, in case it ends the process.
    board.on_signal([](int sig) {
        g_run.flush_traces();
        g_runner->send_signal(sig);
    });
    return &board;
}

// The default board, made unless it is there: by this run, or by another
// started at the same moment (whose board this run then uses).
void make_default_board(const fs::path& dir)
{
    const sim::board_config made;
    try {
        if (!sim::create_board_once(dir, made, std::vector<uint8_t>(made.size, 0xFF)))
            return;
    } catch (const std::exception& e) {
        fail(e.what());
    }
    std::fprintf(stderr, "%s: created the default board in ./%s (model LG, flash MX25U6435F, 8 MB, erased)\n",
                 prog, default_board_dir);
}

sim_front::board_place g_place;

} // namespace

const sim_front::board_place& sim_front::place()
{
    return g_place;
}

int sim_front::main(int argc, char** argv, const tool_runner& runner)
{
    prog = runner.prog;
    g_runner = &runner;
    options o;
    try {
        o = parse_args(argc, argv);
    } catch (const usage_error& e) {
        std::fprintf(stderr, "%s: %s (try %s --help)\n", prog, e.what.c_str(), prog);
        return exit_bad_input;
    }

    // Everything that can be refused is checked before anything is made on
    // disk: the board that exists is read, then the trace files are opened.
    // A missing default board is made only when the tool reaches for the
    // board (it takes the board's lock, or opens the ports), so that a
    // command that touches no hardware (md5) leaves none behind; of runs
    // started together on no board, the first makes it and the others use
    // that board.
    bool is_default = false;
    const fs::path dir = board_dir(o, is_default);
    std::error_code ec;
    const bool exists = fs::exists(dir, ec);
    if (!exists && !is_default)
        fail(dir.string() + ": no such board directory");
    sim::board_config cfg;
    if (exists)
        cfg = load_config(dir);
    open_traces(o);
    g_run.board_time = o.board_time;

    std::function<sim::board*()> open;
    if (exists) {
        open = [dir, cfg] { return bring_up(dir, cfg); };
        g_place.make = [] {};
    } else {
        open = [dir] {
            make_default_board(dir);
            return bring_up(dir, load_config(dir));
        };
        g_place.make = [dir] { make_default_board(dir); };
    }
    // One run at a time on the board: its lock lives in its directory. No
    // output of the tool replaces a file the board is kept in.
    const std::string lock_path = (dir / "zantipor.lock").string();
    g_place.lock_path = lock_path;
    g_place.files = {{(dir / "flash.bin").string(), "the simulated board's flash contents"},
                     {(dir / "board.toml").string(), "the simulated board's description"},
                     {lock_path, "the board's lock"}};
    if (!cfg.sfdp_file.empty())
        g_place.files.emplace_back((dir / cfg.sfdp_file).string(), "the simulated board's SFDP table");
    const int status = runner.run(o.tool_args, lock_path, cfg, std::move(open));
    std::fflush(stdout);
    g_run.flush_traces();
    report_board_time();
    return status;
}
