// Stop requests during a run: an operator's Ctrl-C (SIGINT), a supervisor's
// stop (SIGTERM), a terminal that closes (SIGHUP).
//
// The sweep runs every write command and has the board's signal fault
// (faults.signal_after, faults.signal) send the signal right after each of
// its erases and page programs in turn. The run must finish the sector
// or the record it is writing, then stop as after an error ("Interrupted",
// "Error", exit status 1) with the hardware put back: every sector holds its
// old or its new contents, the PCI registers are as at power-on, SPI access
// is off, and a MAC or serial-number file has moved on exactly when the
// board holds its value.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <streambuf>
#include <thread>

#include "fault_scenarios.h"
#include "platform/locked_file.h"

namespace {

using namespace fault_test;

constexpr uint32_t sector = 0x1000;

// The stop signals, taken in turn by the sweep's signal points.
struct stop_signal {
    int number;
    const char* name;
};
constexpr stop_signal stop_signals[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};

// More signal points than this are sampled evenly (first and last included).
constexpr uint32_t max_points = 400;

std::vector<uint32_t> signal_points(uint32_t n)
{
    std::vector<uint32_t> ks;
    if (n <= max_points) {
        for (uint32_t k = 1; k <= n; ++k)
            ks.push_back(k);
        return ks;
    }
    for (uint32_t i = 0; i < max_points; ++i)
        ks.push_back(1 + static_cast<uint32_t>(uint64_t{i} * (n - 1) / (max_points - 1)));
    return ks;
}

// The board's signal fault: `sig` right after the Nth erase or page program
// of the run has completed.
sim::board_config with_signal(sim::board_config cfg, uint32_t n, const stop_signal& sig)
{
    cfg.faults.signal_after = n;
    cfg.faults.signal = sig.name;
    return cfg;
}

// Whether the SPI controller gives the processor access to the flash, read
// from the controller's own register (port base from PCI 0/0/0 0x40).
bool spi_access_on(sim::board& b)
{
    const auto base = static_cast<uint16_t>(b.pci(0x40) & 0xFFF0);
    if (b.config().signature_value() == 0x384C5251) // LH: register 0x1A, 0 gives access
        return b.inb(static_cast<uint16_t>(base + 0x1A)) == 0;
    return (b.inb(static_cast<uint16_t>(base + 2)) & 0x20) != 0;
}

// The PCI registers a run changes, as the board's description gives them
// at power-on.
void expect_hardware_put_back(sim::board& b, const sim::board_config& cfg)
{
    EXPECT_EQ(b.pci(0x40), cfg.spi_base);
    EXPECT_EQ(b.pci(0x38C4), cfg.reg_38c4);
    EXPECT_EQ(b.pci(0x3840), cfg.reg_3840);
    EXPECT_FALSE(spi_access_on(b)) << "SPI access left on";
    EXPECT_EQ(b.protocol_violations(), 0u);
}

bool ends_interrupted(const std::string& out)
{
    return out.ends_with("\nInterrupted\nError\n");
}

bool same_sector(const bytes& a, const bytes& b, uint32_t s)
{
    return std::equal(a.begin() + s, a.begin() + s + sector, b.begin() + s);
}

bool record_is(const bytes& flash, const bytes& want, uint32_t base,
               const std::vector<record_range>& record)
{
    for (const auto& r : record)
        if (!std::equal(flash.begin() + base + r.offset, flash.begin() + base + r.offset + r.len,
                        want.begin() + base + r.offset))
            return false;
    return true;
}

class StopSignal : public testing::TestWithParam<scenario> {};

TEST_P(StopSignal, FinishesWhatItWritesThenStops)
{
    const scenario& sc = GetParam();
    temp_dir dir;
    const laid_out setup = lay_out(sc, dir);
    const bytes& before = setup.flash;
    const uint32_t base = sc.flash_size - region_size;
    const std::string advanced = sc.advanced_file.empty() ? "" : dir.file(sc.advanced_file);
    const std::string old_file = advanced.empty() ? "" : read_text(advanced);

    // The whole run, undisturbed: its erases and programs, and for each
    // sector it writes, the first and the last operation that changed it.
    sim::board whole(setup.cfg, before);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> changed; // sector -> first, last
    uint32_t op = 0;
    whole.on_flash_change([&](uint32_t a, uint32_t n) {
        ++op;
        for (uint32_t s = a & ~(sector - 1); s < a + n; s += sector) {
            auto [it, added] = changed.try_emplace(s, op, op);
            it->second.second = op;
        }
    });
    const tool_run r = run_tool(whole, setup.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const bytes after = whole.flash();
    const std::string new_file = advanced.empty() ? "" : read_text(advanced);
    ASSERT_GT(op, 0u);

    const auto ks = signal_points(op);
    for (uint32_t k : ks) {
        const stop_signal& sig = stop_signals[k % 3];
        SCOPED_TRACE(std::string("SIG") + sig.name + " after erase/program " + std::to_string(k) +
                     " of " + std::to_string(op));
        write_inputs(sc, dir);
        sim::board b(with_signal(setup.cfg, k, sig), before);
        const tool_run s = run_tool(b, setup.args);
        EXPECT_EQ(s.status, 1);
        EXPECT_TRUE(ends_interrupted(s.out)) << s.out;
        expect_hardware_put_back(b, setup.cfg);

        // The sector open at the signal is finished, and with it every
        // sector open at the same time (an 8 KB keyboard firmware erases
        // both its sectors before it programs either); nothing after them
        // is begun.
        uint32_t horizon = k;
        for (bool grown = true; grown;) {
            grown = false;
            for (const auto& [s, span] : changed)
                if (span.first <= horizon && span.second > horizon) {
                    horizon = span.second;
                    grown = true;
                }
        }
        const bytes& now = b.flash();
        for (uint32_t s = 0; s < sc.flash_size; s += sector) {
            const auto it = changed.find(s);
            const bool finished = it != changed.end() && it->second.first <= horizon;
            EXPECT_TRUE(same_sector(now, finished ? after : before, s))
                << "sector " << std::hex << s << " is not as "
                << (finished ? "the command leaves it" : "it was");
        }
        if (!advanced.empty()) {
            const std::string file = read_text(advanced);
            const bool holds_new = record_is(now, after, base, sc.record);
            EXPECT_TRUE(holds_new) << "the record was left unfinished";
            EXPECT_EQ(file, holds_new ? new_file : old_file) << "the file disagrees with the board";
        }
        if (sc.rerun) {
            // Run again: the command completes.
            sim::board again(setup.cfg, now);
            const tool_run rr = run_tool(again, rerun_args(setup.args, k));
            EXPECT_EQ(rr.status, 0) << rr.out.substr(rr.out.size() > 300 ? rr.out.size() - 300 : 0);
            EXPECT_TRUE(again.flash() == after) << "the rerun did not complete the command";
        }
    }
    std::printf("stop-signal sweep \"%s\": %zu signal points tried of %u erases and programs%s\n",
                sc.name.c_str(), ks.size(), op, ks.size() < op ? " (sampled evenly)" : "");
}

INSTANTIATE_TEST_SUITE_P(WriteCommands, StopSignal, testing::ValuesIn(write_scenarios()),
                         [](const testing::TestParamInfo<scenario>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The LH controller has an access register of its own; the second MAC is
// an LH record.
TEST(StopSignal, LhBoardPutBackAfterWmac1)
{
    temp_dir dir;
    const std::string mac = dir.file("mac1.txt");
    write_text(mac, "00 90 FB 01 02 03\n");
    const sim::board_config cfg = board_config_for("LH", 0x800000);
    sim::board b(with_signal(cfg, 1, stop_signals[0]), service_flash(cfg.size)); // MAC1 set
    const tool_run r = run_tool(b, {"wmac1", mac});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_interrupted(r.out)) << r.out;
    expect_hardware_put_back(b, cfg);
    EXPECT_EQ(read_text(mac), "00 90 FB 01 02 04");
}

// A stream that sends the process a signal when the board has traced its
// Nth chip-select frame: the stop request arrives in the middle of reading.
class signal_at_frame : public std::streambuf {
public:
    signal_at_frame(unsigned frame, int sig) : m_frame(frame), m_sig(sig) {}
    unsigned frames() const { return m_frames; }

protected:
    int overflow(int c) override
    {
        if (c == '\n' && ++m_frames == m_frame)
            std::raise(m_sig);
        return c;
    }

private:
    unsigned m_frame;
    int m_sig;
    unsigned m_frames = 0;
};

struct read_case {
    const char* name;
    std::vector<std::string> args; // "@out" is a file in the test's directory
};

class StopWhileReading : public testing::TestWithParam<read_case> {};

// A command that only reads ends at the next flash operation.
TEST_P(StopWhileReading, EndsAtTheNextFlashOperation)
{
    const read_case& c = GetParam();
    temp_dir dir;
    std::vector<std::string> args;
    for (const auto& w : c.args)
        args.push_back(w == "@out" ? dir.file("out.bin") : w);
    const sim::board_config cfg = board_config_for("LG", 0x800000);
    sim::board b(cfg, service_flash(cfg.size));
    // Frame 1 reads the part's ID; frame 2 is the command's first read.
    constexpr unsigned at_frame = 2;
    signal_at_frame sink(at_frame, SIGTERM);
    std::ostream trace(&sink);
    b.trace_spi(&trace);
    const tool_run r = run_tool(b, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_interrupted(r.out)) << r.out;
    EXPECT_EQ(sink.frames(), at_frame) << "the run went on reading the flash";
    b.trace_spi(nullptr);
    expect_hardware_put_back(b, cfg);
}

INSTANTIATE_TEST_SUITE_P(ReadCommands, StopWhileReading,
                         testing::Values(read_case{"rdisk", {"rdisk", "@out"}},
                                         read_case{"riso", {"riso"}},
                                         read_case{"rcmos", {"rcmos", "@out"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal that the process was not asked to hold is the caller's again
// once the run is over: a test process, a shell around the tool.
TEST(StopSignal, HandlersArePutBackAfterTheRun)
{
    static std::atomic<int> seen{0};
    struct sigaction ours {};
    ours.sa_handler = [](int) { ++seen; };
    sigemptyset(&ours.sa_mask);
    struct sigaction saved[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sigaction(stop_signals[i].number, &ours, &saved[i]), 0);

    sim::board b(with_signal(board_config_for("LG", 0x800000), 1, stop_signals[0]),
                 bytes(0x800000, 0xFF));
    temp_dir dir;
    write_file(dir.file("cmos.bin"), random_bytes(256, 1));
    const tool_run r = run_tool(b, {"wcmos", dir.file("cmos.bin")});
    EXPECT_TRUE(ends_interrupted(r.out)) << r.out;
    EXPECT_EQ(seen.load(), 0) << "the run's own signal reached the caller's handler";

    for (int i = 0; i < 3; ++i) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(stop_signals[i].number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, ours.sa_handler) << stop_signals[i].name;
        std::raise(stop_signals[i].number);
    }
    EXPECT_EQ(seen.load(), 3);
    for (int i = 0; i < 3; ++i)
        sigaction(stop_signals[i].number, &saved[i], nullptr);
}

// A run started with a signal ignored (nohup, a background job of a script)
// keeps ignoring it: the run goes on to its end.
TEST(StopSignal, IgnoredSignalStaysIgnored)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &saved), 0);
    sim::board b(with_signal(board_config_for("LG", 0x800000), 1, stop_signals[2]),
                 bytes(0x800000, 0xFF));
    temp_dir dir;
    const bytes cmos = random_bytes(256, 2);
    write_file(dir.file("cmos.bin"), cmos);
    const tool_run r = run_tool(b, {"wcmos", dir.file("cmos.bin")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nOk\n")) << r.out;
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGHUP, &saved, nullptr);
}

// An operator pressing Ctrl-C at a run on this thread: after `first` (on
// the operator's thread; by default a moment's pause), SIGINT again and
// again until the run is over, so that the run sees it whatever it was
// waiting in. This process catches SIGINT meanwhile (one sent after the run
// lands here) and gets its own handler back at the end.
class ctrl_c_operator {
public:
    explicit ctrl_c_operator(std::function<void()> first = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    })
    {
        struct sigaction catcher {};
        catcher.sa_handler = [](int) {};
        sigemptyset(&catcher.sa_mask);
        m_caught = sigaction(SIGINT, &catcher, &m_saved) == 0;
        const pthread_t runner = pthread_self();
        m_thread = std::thread([this, runner, first = std::move(first)] {
            first();
            while (!m_over) {
                pthread_kill(runner, SIGINT);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~ctrl_c_operator()
    {
        run_over();
        if (m_caught)
            sigaction(SIGINT, &m_saved, nullptr);
    }
    ctrl_c_operator(const ctrl_c_operator&) = delete;
    ctrl_c_operator& operator=(const ctrl_c_operator&) = delete;

    bool ready() const { return m_caught; }
    // The run is over: no more presses.
    void run_over()
    {
        m_over = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    struct sigaction m_saved {};
    bool m_caught = false;
    std::atomic<bool> m_over{false};
    std::thread m_thread;
};

// A run given a FIFO whose writer never finishes waits for input that may
// never come; a stop ends the wait, and the run, before the flash is touched.
TEST(StopSignal, EndsAWaitForAFifo)
{
    temp_dir dir;
    const std::string fifo = dir.file("disk.img");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer sends part of the disk; the run then waits for the rest,
    // and the operator presses Ctrl-C.
    FILE* f = nullptr;
    ctrl_c_operator op([&] {
        f = std::fopen(fifo.c_str(), "wb");
        if (!f)
            return;
        const bytes part(0x1800, 0x5A);
        std::fwrite(part.data(), 1, part.size(), f);
        std::fflush(f);
    });
    ASSERT_TRUE(op.ready());
    sim::board b = make_board();
    const bytes flash_before = b.flash();
    const auto start = std::chrono::steady_clock::now();
    const tool_run r = run_tool(b, {"wdisk", fifo});
    op.run_over();
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_interrupted(r.out)) << r.out;
    EXPECT_FALSE(has(r.out, "Read file data error")) << r.out;
    EXPECT_EQ(b.flash(), flash_before);
    expect_hardware_put_back(b, b.config());
}

// A station that waits for another one's series file: a stop ends the wait
// at once, with the board and the file untouched.
TEST(StopSignal, EndsTheWaitForAnotherStation)
{
    temp_dir dir;
    const std::string file = dir.file("mac.txt");
    write_text(file, "00 90 FB 01 02 03\n");
    auto other = make_locked_file(file);
    ASSERT_EQ(other->try_lock(), locked_file::attempt::locked);
    ctrl_c_operator op;
    ASSERT_TRUE(op.ready());
    sim::board b = make_board();
    const bytes before = b.flash();
    const auto start = std::chrono::steady_clock::now();
    const tool_run r = run_tool(b, {"wmac", file});
    op.run_over();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(" is in use by another station, waiting\nInterrupted\nError\n"))
        << r.out;
    EXPECT_EQ(b.flash(), before);
    EXPECT_EQ(read_text(file), "00 90 FB 01 02 03\n");
    expect_hardware_put_back(b, b.config());
}

// The commands that save what they read into a file.
struct save_case {
    const char* name;
    const char* intro; // the line that names the file, up to the name
};

class StopWhileSaving : public testing::TestWithParam<save_case> {};

// A stop in the middle of the read leaves an older file under the name as it
// was, and nothing of the new one beside it.
TEST_P(StopWhileSaving, KeepsTheOlderFile)
{
    const save_case& c = GetParam();
    temp_dir dir;
    const std::string file = dir.file("out.bin");
    const bytes old = random_bytes(0x12345, 31);
    write_file(file, old);
    const sim::board_config cfg = board_config_for("LG", 0x800000);
    sim::board b(cfg, random_bytes(cfg.size, 32));
    // Well past the first writes into the new file of either command.
    constexpr unsigned at_frame = 600;
    signal_at_frame sink(at_frame, SIGINT);
    std::ostream trace(&sink);
    b.trace_spi(&trace);
    const tool_run r = run_tool(b, {c.name, file});
    b.trace_spi(nullptr);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_interrupted(r.out)) << r.out.substr(r.out.size() - 200);
    EXPECT_EQ(sink.frames(), at_frame) << "the run went on reading the flash";
    EXPECT_EQ(read_file(file), old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    expect_hardware_put_back(b, cfg);
}

// A FIFO under the name is written into once it has a reader: a stop ends
// the wait for one, before the flash is read, and the FIFO stays a FIFO.
TEST_P(StopWhileSaving, EndsTheWaitForAFifosReader)
{
    const save_case& c = GetParam();
    temp_dir dir;
    const std::string fifo = dir.file("out.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ctrl_c_operator op;
    ASSERT_TRUE(op.ready());
    const sim::board_config cfg = board_config_for("LG", 0x800000);
    sim::board b(cfg, random_bytes(cfg.size, 33));
    std::ostringstream trace;
    b.trace_spi(&trace);
    const auto start = std::chrono::steady_clock::now();
    const tool_run r = run_tool(b, {c.name, fifo});
    op.run_over();
    b.trace_spi(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(c.intro + fifo + ":\nInterrupted\nError\n")) << r.out;
    EXPECT_TRUE(trace_addresses(trace.str(), 0x03, 3).empty()) << "the flash was read";
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    expect_hardware_put_back(b, cfg);
}

INSTANTIATE_TEST_SUITE_P(SaveCommands, StopWhileSaving,
                         testing::Values(save_case{"rbios", "Read BIOS region and write to "},
                                         save_case{"rdisk", "Read flash disk image and write to "}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef ZANTIPOR_SIM_EXE
// The program with the board's signal fault set in board.toml: a supervisor
// stops a station in the middle of a MAC address.
TEST(StopSignal, ProgramWithTheBoardsSignalFault)
{
    temp_dir dir;
    const std::string board = dir.file("board");
    const std::string mac = dir.file("mac.txt");
    write_text(mac, "00 90 FB 01 02 03\n");
    const std::string quiet = " >/dev/null 2>&1";
    ASSERT_EQ(std::system((std::string(ZANTIPOR_BOARD_EXE) + " create " + board + quiet).c_str()), 0);
    ASSERT_EQ(std::system((std::string(ZANTIPOR_BOARD_EXE) + " set " + board +
                           " faults.signal_after=1 faults.signal=TERM" + quiet)
                              .c_str()),
              0);
    const std::string out = dir.file("out.txt");
    const int rc = std::system((std::string(ZANTIPOR_SIM_EXE) + " --board " + board + " wmac " +
                                mac + " >" + out + " 2>&1")
                                   .c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_TRUE(ends_interrupted(read_text(out))) << read_text(out);
    EXPECT_EQ(read_text(mac), "00 90 FB 01 02 04");
    const bytes flash = read_file(board + "/flash.bin");
    ASSERT_EQ(flash.size(), 0x800000u);
    EXPECT_EQ(bytes(flash.end() - 0x50, flash.end() - 0x4A), (bytes{0x00, 0x90, 0xFB, 0x01, 0x02, 0x03}));
}

// The program as an operator runs it, stopped from outside: by a
// supervisor's SIGTERM, or a terminal that closes (SIGHUP), while it writes
// the flash disk.
TEST(StopSignal, ProgramStoppedFromOutside)
{
    for (const stop_signal& sig : {stop_signals[1], stop_signals[2]}) {
        SCOPED_TRACE(std::string("SIG") + sig.name);
        temp_dir dir;
        const std::string board = dir.file("board");
        const std::string img = dir.file("disk.img");
        const std::string out = dir.file("out.txt");
        const uint32_t size = 0x400000;
        const bytes image = random_bytes(size, 11); // no page of it is blank
        write_file(img, image);
        ASSERT_EQ(std::system((std::string(ZANTIPOR_BOARD_EXE) + " create " + board +
                               " >/dev/null 2>&1").c_str()),
                  0);

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDOUT_FILENO);
            execl(ZANTIPOR_SIM_EXE, ZANTIPOR_SIM_EXE, "--board", board.c_str(), "wdisk",
                  img.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Once the progress line shows, the first sector is being written.
        const auto start = std::chrono::steady_clock::now();
        while (!has(read_text(out), "ADDR :") &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, sig.number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the program did not end by itself";
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_TRUE(ends_interrupted(read_text(out))) << read_text(out);

        // Every sector of the disk holds the image or is still erased, and
        // the run stopped before its end.
        const bytes flash = read_file(board + "/flash.bin");
        uint32_t written = 0;
        for (uint32_t s = 0; s < size; s += sector) {
            const bool erased = std::all_of(flash.begin() + s, flash.begin() + s + sector,
                                            [](uint8_t v) { return v == 0xFF; });
            const bool taken = same_sector(flash, image, s);
            EXPECT_TRUE(erased || taken) << "sector " << std::hex << s << " half written";
            written += taken ? 1 : 0;
        }
        EXPECT_LT(written, size / sector) << "the run did not stop";
    }
}
#endif

} // namespace
