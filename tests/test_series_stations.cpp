// Stations of a production line as processes: zantipor-sim runs on boards of
// their own, sharing one series file, started together, cut off, or unable
// to write the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/board_config.h"
#include "support/harness.h"
#include "tools/log_check.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t flash_size = 0x200000; // MX25L1605
constexpr uint32_t bios_base = flash_size - 0x40000;
constexpr uint32_t mac0 = 0x3FFB0;
constexpr uint32_t serial_plain = 0x3FF58;

std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return s;
}

// Processes started at the same moment: each is forked and waits on a pipe
// that opens for all of them at once, then runs its program.
class stations {
public:
    // `fsize_limit` > 0: the process may not write a file past that many
    // bytes (RLIMIT_FSIZE), and a write that would is refused with EFBIG.
    void add(const std::vector<std::string>& args, rlim_t fsize_limit = 0)
    {
        if (m_go[0] < 0) {
            ASSERT_EQ(::pipe(m_go), 0);
        }
        int out[2], err[2];
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe(err), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            ::close(m_go[1]);
            if (fsize_limit > 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                struct rlimit rl;
                ::getrlimit(RLIMIT_FSIZE, &rl);
                rl.rlim_cur = fsize_limit;
                ::setrlimit(RLIMIT_FSIZE, &rl);
            }
            char c;
            while (::read(m_go[0], &c, 1) < 0 && errno == EINTR) {
            }
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_procs.push_back({pid, out[0], err[0]});
    }

    // Lets them all go and collects what each printed and its exit status.
    std::vector<proc_result> run()
    {
        ::close(m_go[0]);
        ::close(m_go[1]);
        m_go[0] = m_go[1] = -1;
        std::vector<proc_result> results;
        for (const auto& p : m_procs) {
            proc_result r;
            r.out = drain(p.out);
            r.err = drain(p.err);
            int st = 0;
            ::waitpid(p.pid, &st, 0);
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            results.push_back(r);
        }
        m_procs.clear();
        return results;
    }

private:
    struct proc {
        pid_t pid;
        int out, err;
    };
    int m_go[2] = {-1, -1};
    std::vector<proc> m_procs;
};

// A board directory: model LH on a 2 MB part, noise everywhere but the
// records a series file feeds. `busy_reads` status reads show the part busy
// after each page program, which holds each run on its board a while.
std::string make_board_dir(const temp_dir& t, const std::string& name, uint32_t seed,
                           uint32_t busy_reads = 2, uint32_t power_cut_after = 0)
{
    auto cfg = board_config_for("LH", flash_size);
    cfg.faults.busy_reads = busy_reads;
    cfg.faults.power_cut_after = power_cut_after;
    bytes flash = random_bytes(flash_size, seed);
    for (uint32_t off : {0x3FFB0u, 0x3FA00u, 0x3FF58u, 0x3FFC0u})
        std::fill_n(flash.begin() + bios_base + off, 6, 0xFF);
    std::fill_n(flash.begin() + bios_base + 0x3FFA0, 8, 0xFF);
    const std::string dir = t.file(name);
    sim::save_board(dir, cfg, flash);
    return dir;
}

bytes flash_of(const std::string& board_dir)
{
    return sim::load_flash(board_dir, sim::load_board_config(board_dir));
}

bytes record_at(const bytes& flash, uint32_t offset)
{
    return bytes(flash.begin() + bios_base + offset, flash.begin() + bios_base + offset + 6);
}

// A series and its six values, in the order a series file hands them out.
struct series_case {
    const char* name;
    const char* command;
    uint32_t record;
    const char* before;
    const char* after_six;
    std::vector<bytes> values;
};

const std::vector<series_case>& series_cases()
{
    static const std::vector<series_case> c = {
        {"MacIntel", "wmac", mac0, "001122FFFFFD [10]", "001122000003 [4]",
         {{0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFD}, {0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFE},
          {0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFF}, {0x00, 0x11, 0x22, 0x00, 0x00, 0x00},
          {0x00, 0x11, 0x22, 0x00, 0x00, 0x01}, {0x00, 0x11, 0x22, 0x00, 0x00, 0x02}}},
        {"MacPlain", "wmac", mac0, "00 90 fb 12 34 fe\n", "00 90 FB 12 35 04",
         {{0x00, 0x90, 0xFB, 0x12, 0x34, 0xFE}, {0x00, 0x90, 0xFB, 0x12, 0x34, 0xFF},
          {0x00, 0x90, 0xFB, 0x12, 0x35, 0x00}, {0x00, 0x90, 0xFB, 0x12, 0x35, 0x01},
          {0x00, 0x90, 0xFB, 0x12, 0x35, 0x02}, {0x00, 0x90, 0xFB, 0x12, 0x35, 0x03}}},
        {"Serial", "wserial", serial_plain, "00 01 FF FF FF FD", "00 02 00 00 00 03",
         {{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFD}, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE},
          {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00},
          {0x00, 0x02, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x02, 0x00, 0x00, 0x00, 0x02}}},
    };
    return c;
}

void PrintTo(const series_case& c, std::ostream* os)
{
    *os << c.name;
}

class SeriesStations : public testing::TestWithParam<series_case> {};

// Six stations started at the same moment on one file: six boards, six
// consecutive values, the file advanced six times. Each run holds its board
// busy a while, so that the others have to wait for it. The stations share
// a host name and a production log, and start within one second: the log
// tells their six runs apart.
TEST_P(SeriesStations, SixAtOnceGetSixConsecutiveValues)
{
    const series_case& c = GetParam();
    temp_dir t, logs;
    const std::string file = t.file("series.txt");
    const std::string log = logs.file("prod.log");
    write_text(file, c.before);
    std::vector<std::string> boards;
    stations line;
    for (uint32_t i = 0; i < 6; ++i) {
        boards.push_back(make_board_dir(t, "board" + std::to_string(i), 40 + i, 300000));
        line.add({"/usr/bin/env", "ZANTIPOR_LOG=" + log, ZANTIPOR_SIM_EXE, "--board", boards.back(), c.command,
                  file});
    }
    const auto results = line.run();

    std::set<bytes> got;
    size_t waited = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE("station " + std::to_string(i));
        const auto& r = results[i];
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(r.out.size() >= 3 && r.out.compare(r.out.size() - 3, 3, "Ok\n") == 0) << r.out;
        const size_t waits = count_of(r.out, file + " is in use by another station, waiting\n");
        EXPECT_LE(waits, 1u) << r.out;
        waited += waits;
        got.insert(record_at(flash_of(boards[i]), c.record));
    }
    EXPECT_EQ(got, std::set<bytes>(c.values.begin(), c.values.end()));
    EXPECT_EQ(read_text(file), c.after_six);
    EXPECT_GE(waited, 1u) << "no station had to wait: the runs did not overlap";
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 7)
        << "six boards and the file, nothing staged left behind";

    zlog::log_checker check;
    check.add_file(log);
    const zlog::check_result found = check.result();
    EXPECT_EQ(found.runs, 6u);
    EXPECT_TRUE(found.clean()) << count_of(read_text(log), "\n") << " lines";
}

// A file that cannot be advanced (here: the stations may not write a file
// longer than four bytes, as on a full disk) stops the run before the flash
// changes: the board would otherwise keep a value that the unchanged file
// hands to the next board as well. The same with force over a set number.
TEST_P(SeriesStations, FileThatCannotBeAdvancedStopsBeforeTheFlash)
{
    const series_case& c = GetParam();
    std::vector<std::vector<std::string>> extra{{}};
    if (std::string(c.command) == "wserial")
        extra.push_back({"force"});
    for (const auto& words : extra) {
        SCOPED_TRACE(words.empty() ? "" : words[0]);
        temp_dir t;
        const std::string file = t.file("series.txt");
        write_text(file, c.before);
        const std::string board = make_board_dir(t, "board", 50);
        if (!words.empty()) {
            auto cfg = sim::load_board_config(board);
            bytes flash = flash_of(board);
            const bytes set{0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
            std::copy(set.begin(), set.end(), flash.begin() + bios_base + serial_plain);
            sim::save_board(board, cfg, flash);
        }
        const bytes before = flash_of(board);
        stations line;
        std::vector<std::string> args{ZANTIPOR_SIM_EXE, "--board", board, c.command, file};
        args.insert(args.end(), words.begin(), words.end());
        line.add(args, 4);
        const auto r = line.run().at(0);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::string tail = file + ": File too large\nunable to open output file " + file + "\nError\n";
        EXPECT_TRUE(r.out.size() >= tail.size() &&
                    r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
            << r.out;
        EXPECT_EQ(flash_of(board), before);
        EXPECT_EQ(read_text(file), c.before);
        EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2)
            << "the board and the file, nothing staged left behind";
    }
}

// A station whose board loses power mid-write ends at once, leaving its
// staged copy of the advanced file behind and its record half written. The
// next station on the same file neither waits nor fails; and the cut board,
// run again with the same file ("ifempty" for a MAC address, no force for
// the serial number), gets its record finished with the value the file
// still named.
TEST_P(SeriesStations, StationCutOffLeavesNothingInTheWay)
{
    const series_case& c = GetParam();
    temp_dir t;
    const std::string file = t.file("series.txt");
    write_text(file, c.before);
    const std::string cut = make_board_dir(t, "cut", 60, 2, 1);
    stations first;
    first.add({ZANTIPOR_SIM_EXE, "--board", cut, c.command, file});
    const auto r = first.run().at(0);
    ASSERT_EQ(r.status, 99) << r.out << r.err;
    EXPECT_EQ(read_text(file), c.before);
    size_t staged = 0;
    for (const auto& e : fs::directory_iterator(t.path()))
        staged += e.path().filename().string().rfind("series.txt.~", 0) == 0;
    EXPECT_EQ(staged, 1u) << "the cut run leaves its staged copy";
    const bytes half = record_at(flash_of(cut), c.record);
    EXPECT_NE(half, c.values[0]);
    EXPECT_NE(half, bytes(6, 0xFF));

    // Power back: the board keeps what it took, without the fault.
    {
        auto cfg = sim::load_board_config(cut);
        cfg.faults.power_cut_after = 0;
        sim::save_board(cut, cfg, flash_of(cut));
    }
    const std::string next = make_board_dir(t, "next", 61);
    stations second;
    std::vector<std::string> again{ZANTIPOR_SIM_EXE, "--board", cut, c.command, file};
    if (std::string(c.command) == "wmac")
        again.push_back("ifempty");
    second.add(again);
    const auto finished = second.run().at(0);
    EXPECT_EQ(finished.status, 0) << finished.out << finished.err;
    EXPECT_FALSE(has(finished.out, "another station")) << finished.out;
    EXPECT_TRUE(has(finished.out, "partly written, complete it")) << finished.out;
    EXPECT_EQ(record_at(flash_of(cut), c.record), c.values[0]);

    stations third;
    third.add({ZANTIPOR_SIM_EXE, "--board", next, c.command, file});
    const auto n = third.run().at(0);
    EXPECT_EQ(n.status, 0) << n.out << n.err;
    EXPECT_EQ(record_at(flash_of(next), c.record), c.values[1]);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 3)
        << "two boards and the file: the staged copy is gone";
}

INSTANTIATE_TEST_SUITE_P(Files, SeriesStations, testing::ValuesIn(series_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
