// Every command that reads a file, fed from something that is not a plain
// file: a pipe, a FIFO, a device, a file of /proc or /sys. Each either reads
// all of it and does exactly what it does with the same bytes in a plain
// file, or refuses before the flash is touched. Input that does not end
// (/dev/zero) ends in an error within seconds; input that ends early is an
// error, never a short write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "fault_scenarios.h"
#include "records_support.h"

namespace {

using fault_test::bytes;
using fault_test::case_bytes;
using fault_test::region_size;
using rec_test::has_line;

// A writer that quits when its reader goes makes the process ignore SIGPIPE.
class sigpipe_ignored {
public:
    sigpipe_ignored() { m_before = std::signal(SIGPIPE, SIG_IGN); }
    ~sigpipe_ignored() { std::signal(SIGPIPE, m_before); }

private:
    void (*m_before)(int);
};

// Writes `content` into `fd` until it is all written or the reader goes.
void write_all(int fd, const bytes& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Bytes that come through a FIFO or a pipe, written by a thread of their own
// as another program would write them.
class feeder {
public:
    enum class kind { fifo, pipe };

    // A FIFO is made at `fifo_path`; a pipe is named /dev/fd/N, as a shell's
    // process substitution names one.
    feeder(kind k, const std::string& fifo_path, bytes content) : m_content(std::move(content))
    {
        if (k == kind::fifo) {
            m_path = fifo_path;
            EXPECT_EQ(mkfifo(m_path.c_str(), 0600), 0);
            m_writer = std::thread([this] { feed_fifo(); });
        } else {
            int fds[2];
            EXPECT_EQ(pipe(fds), 0);
            m_read_end = fds[0];
            m_path = "/dev/fd/" + std::to_string(fds[0]);
            m_writer = std::thread([this, w = fds[1]] {
                write_all(w, m_content);
                close(w);
            });
        }
    }
    ~feeder()
    {
        m_done = true;
        if (m_read_end >= 0)
            close(m_read_end); // a writer still blocked on a full pipe gets EPIPE
        m_writer.join();
    }
    feeder(const feeder&) = delete;
    feeder& operator=(const feeder&) = delete;

    const std::string& path() const { return m_path; }

private:
    void feed_fifo()
    {
        // Without a reader a FIFO cannot be opened for writing without
        // blocking; a command that refuses before it opens the file never
        // comes.
        int fd;
        while ((fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
            if (m_done)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        write_all(fd, m_content);
        close(fd);
    }

    bytes m_content;
    std::string m_path;
    int m_read_end = -1;
    std::atomic<bool> m_done{false};
    std::thread m_writer;
};

struct reader_case {
    const char* name;
    std::string model;
    uint32_t flash_size;
    std::function<void(bytes&, uint32_t)> prepare; // flash, bios_base
    std::vector<std::string> args;                 // "@in" is the input
    std::string file_name;
    case_bytes content;       // good input
    case_bytes short_content; // the good input, ended early
    std::string short_line; // what input that ends early gets
    std::string zero_line;  // what /dev/zero gets
    // The line a pipe or a FIFO gets when the command refuses it ("@in"
    // stands for its path); empty when it behaves as a plain file.
    std::string pipe_refusal;
    std::string fifo_refusal;
    // A series file, advanced after each board: only a plain file the
    // station may write is taken.
    bool series = false;
};

bytes text(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

bytes first(const bytes& b, size_t n)
{
    return bytes(b.begin(), b.begin() + static_cast<long>(n));
}

constexpr uint32_t disk_flash = 0x800000;
constexpr uint32_t disk_size = disk_flash - region_size;

const bytes bios_image = fault_test::sparse_image(0x40000, 1);
const bytes trelmo_image = fault_test::sparse_image(0x80000, 2);
const bytes disk_image = fault_test::sparse_image(0x10000, 6);
// A whole disk of a pattern that no page of it repeats, made by the first
// test that needs it: every test process builds the cases.
const bytes& whole_disk()
{
    static const bytes b = [] {
        bytes d(disk_size);
        for (uint32_t i = 0; i < disk_size; ++i)
            d[i] = static_cast<uint8_t>((i >> 8) * 7 + i);
        return d;
    }();
    return b;
}
bytes whole_disk_copy()
{
    return whole_disk();
}
bytes whole_disk_start()
{
    return bytes(whole_disk().begin(), whole_disk().begin() + 0x1000);
}
const std::string iso_text = "ProductName____=ZANT-7\nCaldruneLA_Date=1201\n";
const std::string not_plain = "@in is not a plain file";
// A pipe's name (/dev/fd/N) leads to no file that could be locked.
const std::string no_file = "unable to open input file @in";

std::vector<reader_case> reader_cases()
{
    using fault_test::blank;
    const auto image_on_top = [](bytes& flash, uint32_t) {
        std::copy(bios_image.begin(), bios_image.end(), flash.end() - region_size);
    };
    const auto disk_in_flash = [](bytes& flash, uint32_t) {
        std::copy(whole_disk().begin(), whole_disk().end(), flash.begin());
    };
    const bytes fdd = random_bytes(0x800, 3);
    const bytes kbd = random_bytes(0x2000, 4);
    const bytes cmos = random_bytes(256, 5);
    const bytes crossbar = random_bytes(240, 6);
    const bytes mac = text("00 90 FB 01 02 03\n");
    const bytes serial = text("00 01 02 03 04 05\n");
    return {
        {"u", "LG", disk_flash, nullptr, {"u", "@in", "nomd5"}, "bios.rom", bios_image,
         first(bios_image, 0x3F000), "File size error", "File size error", "", ""},
        {"v", "LG", disk_flash, image_on_top, {"v", "@in", "nomd5"}, "bios.rom", bios_image,
         first(bios_image, 0x3F000), "File size error", "File size error", "", ""},
        // The companion file goes beside the image: there is no room for it
        // beside a pipe.
        {"md5", "", 0, nullptr, {"md5", "@in"}, "bios.rom", bios_image,
         first(bios_image, 0x3F000), "File size error", "File size error",
         "Open MD5 file error (" + std::string(std::strerror(ENOENT)) + ")",
         ""},
        {"utrelmo", "LG", 0x200000, nullptr, {"utrelmo", "@in"}, "trelmo.rom", trelmo_image,
         first(trelmo_image, 0x7F000), "file size error", "file size error", "", ""},
        {"wdisk", "LG", disk_flash, nullptr, {"wdisk", "@in"}, "disk.img", disk_image,
         first(disk_image, 0x8800), "file size error", "file size error", "", ""},
        {"vdisk", "LG", disk_flash, disk_in_flash, {"vdisk", "@in"}, "disk.img", whole_disk_copy,
         whole_disk_start, "Read file data error", "Verify file data error", "", ""},
        {"ufdd", "LG", disk_flash, nullptr, {"ufdd", "@in"}, "fdd.bin", fdd, first(fdd, 0x400),
         "file size error", "file size error", "", ""},
        {"ukbd", "LG", disk_flash, nullptr, {"ukbd", "@in"}, "kbd.bin", kbd, first(kbd, 0x1800),
         "file size error, not 4K or 8K byte", "file size error, not 4K or 8K byte", "", ""},
        {"wcmos", "LG", disk_flash, nullptr, {"wcmos", "@in"}, "cmos.bin", cmos, first(cmos, 200),
         "file size error", "file size error", "", ""},
        {"wcb", "LG", disk_flash, nullptr, {"wcb", "@in"}, "cb.bin", crossbar,
         first(crossbar, 100), "Read file data error", "file size error", "", ""},
        {"wiso", "LG", disk_flash,
         blank({fault_test::iso_info, fault_test::iso_data, fault_test::iso_checksum}),
         {"wiso", "@in"}, "iso.txt", text(iso_text), first(text(iso_text), 36),
         "Bad input : CaldruneLA_Da", "ISO info file too large: /dev/zero!", "", ""},
        {"wrecords", "LG", disk_flash,
         blank({fault_test::mac0, fault_test::iso_info, fault_test::iso_data,
                fault_test::iso_checksum}),
         {"wrecords", "@in"}, "region.rom", fault_test::service_region(),
         first(fault_test::service_region(), 0x3F000), "file size error", "file size error", "",
         ""},
        // A MAC or serial-number file moves on after each board: only a
        // plain file can.
        {"wmac", "LG", disk_flash, nullptr, {"wmac", "@in"}, "mac.txt", mac, first(mac, 8),
         not_plain, "/dev/zero is not a plain file", no_file, not_plain, true},
        {"wserial", "LG", disk_flash,
         blank({fault_test::serial_plain, fault_test::serial_scrambled, fault_test::iso_checksum}),
         {"wserial", "@in"}, "serial.txt", serial, first(serial, 8), not_plain,
         "/dev/zero is not a plain file", no_file, not_plain, true},
    };
}

// One run of a case with its input at `path`.
struct outcome {
    tool_run run;
    bytes flash_before;
    bytes flash_after;
};

outcome run_case(const reader_case& c, const std::string& path)
{
    std::vector<std::string> args;
    for (const auto& w : c.args)
        args.push_back(w == "@in" ? path : w);
    if (c.flash_size == 0)
        return {run_tool_offline(args), {}, {}};
    bytes flash = fault_test::service_flash(c.flash_size);
    if (c.prepare)
        c.prepare(flash, c.flash_size - region_size);
    sim::board b(board_config_for(c.model, c.flash_size), flash);
    tool_run r = run_tool(b, args);
    EXPECT_EQ(b.protocol_violations(), 0u);
    return {r, flash, b.flash()};
}

std::string replaced(std::string s, const std::string& what, const std::string& with)
{
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

void expect_refused(const outcome& o, const std::string& line)
{
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(has_line(o.run.out, line)) << "expected \"" << line << "\" in\n" << o.run.out;
    EXPECT_EQ(o.flash_after, o.flash_before) << "the flash was touched";
}

class InputFile : public testing::TestWithParam<reader_case> {};

// The same bytes from a FIFO and from a pipe as from a plain file.
TEST_P(InputFile, PipeAndFifoGiveWhatAPlainFileGives)
{
    const reader_case& c = GetParam();
    const sigpipe_ignored no_sigpipe;
    temp_dir plain_dir, fifo_dir;
    const std::string plain = plain_dir.file(c.file_name);
    write_file(plain, c.content);
    const outcome p = run_case(c, plain);
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    // Paths differ; the companion of "md5" is named after the directory.
    const std::string expected =
        replaced(replaced(p.run.out, plain, "IN"), plain_dir.path().string(), "DIR");

    const std::string companion = "bios.MD5";
    struct source {
        feeder::kind kind;
        const std::string& refusal;
    };
    for (const source s : {source{feeder::kind::fifo, c.fifo_refusal},
                           source{feeder::kind::pipe, c.pipe_refusal}}) {
        const bool fifo = s.kind == feeder::kind::fifo;
        SCOPED_TRACE(fifo ? "FIFO" : "pipe");
        outcome o;
        std::string path;
        {
            const feeder in(s.kind, fifo_dir.file(c.file_name), c.content);
            path = in.path();
            o = run_case(c, path);
        }
        if (!s.refusal.empty()) {
            expect_refused(o, replaced(s.refusal, "@in", path));
            continue;
        }
        EXPECT_EQ(o.run.status, p.run.status);
        EXPECT_EQ(replaced(replaced(o.run.out, path, "IN"), fifo_dir.path().string(), "DIR"),
                  expected);
        EXPECT_EQ(o.flash_after, p.flash_after) << "the flash is not as the plain file leaves it";
        if (c.args[0] == "md5") {
            EXPECT_EQ(read_text(fifo_dir.file(companion)), read_text(plain_dir.file(companion)));
        }
        std::filesystem::remove(fifo_dir.file(c.file_name));
    }
}

// Endless input: the reader stops after one byte more than it can take.
TEST_P(InputFile, EndlessInputEndsInAnErrorWithinSeconds)
{
    const reader_case& c = GetParam();
    const auto start = std::chrono::steady_clock::now();
    const outcome o = run_case(c, "/dev/zero");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    expect_refused(o, c.zero_line);
}

// Input that ends before the command has what it needs, from a FIFO whose
// writer stops early.
TEST_P(InputFile, InputThatEndsEarlyIsAnError)
{
    const reader_case& c = GetParam();
    const sigpipe_ignored no_sigpipe;
    temp_dir dir;
    outcome o;
    std::string path;
    {
        const feeder in(feeder::kind::fifo, dir.file(c.file_name), c.short_content);
        path = in.path();
        o = run_case(c, path);
    }
    expect_refused(o, replaced(c.short_line, "@in", path));
}

// A file of /proc reports the size 0 whatever it holds: it is read for
// what it holds, as a plain file with the same bytes is, never taken as
// empty (a series file, which must be advanced, is refused).
TEST_P(InputFile, ProcFilesAreReadForWhatTheyHold)
{
    const reader_case& c = GetParam();
    const char* path = "/proc/version";
    ASSERT_TRUE(std::filesystem::exists(path)) << "these tests run on Linux, which has " << path;
    temp_dir dir;
    const std::string copy = dir.file(c.file_name);
    write_file(copy, read_file(path));
    const outcome o = run_case(c, path);
    if (c.series) {
        EXPECT_EQ(o.run.status, 1) << o.run.out;
        EXPECT_EQ(o.flash_after, o.flash_before) << "the flash was touched";
        return;
    }
    const outcome p = run_case(c, copy);
    EXPECT_EQ(o.run.status, p.run.status);
    EXPECT_EQ(replaced(o.run.out, path, "IN"), replaced(p.run.out, copy, "IN"));
    EXPECT_EQ(o.flash_after, p.flash_after);
}

// A file of /sys reports 4096 bytes and reads fewer: an error, never a
// short write.
TEST_P(InputFile, FilesThatReadShorterThanTheirSizeAreRefused)
{
    const reader_case& c = GetParam();
    const char* path = "/sys/devices/system/cpu/online";
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::file_size(path, ec) == 0x1000 && !ec)
        << path << " reports a size of 4096 bytes on Linux";
    const outcome o = run_case(c, path);
    EXPECT_EQ(o.run.status, 1) << o.run.out;
    EXPECT_EQ(o.flash_after, o.flash_before) << "the flash was touched";
}

INSTANTIATE_TEST_SUITE_P(Readers, InputFile, testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain file that reads shorter than the size it reports (here a file of
// /sys) no longer leaves an erased sector behind: wdisk has every sector's
// data in hand before it erases it.
TEST(InputFile, WdiskOfAFileThatReadsShortErasesNothing)
{
    const char* path = "/sys/devices/system/cpu/online";
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::file_size(path, ec) == 0x1000 && !ec)
        << path << " reports a size of one sector on Linux";
    sim::board b = make_board("LG", disk_flash);
    const bytes before = b.flash();
    const tool_run r = run_tool(b, {"wdisk", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.out, "Read file data error")) << r.out;
    EXPECT_EQ(b.flash(), before);
}

#ifdef ZANTIPOR_SIM_EXE
// The shell's process substitution, as an operator types it:
// "zantipor-sim wdisk <(cat disk.img)" writes what "wdisk disk.img" writes.
TEST(InputFile, ProcessSubstitutionAsTheShellGivesIt)
{
    struct proc_case {
        std::vector<std::string> args; // "@in" is the input
        std::string file;
        bytes content;
    };
    const std::vector<proc_case> cases = {
        {{"wdisk", "@in"}, "disk.img", disk_image},
        {{"wcmos", "@in"}, "cmos.bin", random_bytes(256, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        temp_dir dir;
        write_file(dir.file(c.file), c.content);
        auto run = [&](const std::string& board, const std::string& in) {
            std::string cmd = "cd '" + dir.path().string() + "' && " + ZANTIPOR_BOARD_EXE +
                              " create " + board + " >/dev/null 2>&1 && bash -c \"" +
                              ZANTIPOR_SIM_EXE + " --board " + board;
            for (const auto& w : c.args)
                cmd += " " + (w == "@in" ? in : w);
            cmd += " >" + board + ".out 2>&1\"";
            const int rc = std::system(cmd.c_str());
            return std::pair{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1,
                             read_text(dir.file(board + ".out"))};
        };
        const auto [plain_status, plain_out] = run("plain", c.file);
        const auto [subst_status, subst_out] = run("subst", "<(cat " + c.file + ")");
        EXPECT_EQ(plain_status, 0) << plain_out;
        EXPECT_EQ(subst_status, 0) << subst_out;
        EXPECT_EQ(read_file(dir.file("subst/flash.bin")), read_file(dir.file("plain/flash.bin")));
    }
}
#endif

} // namespace
