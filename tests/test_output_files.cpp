// The files that "rbios" and "rdisk" save into. A file is written beside the
// one named, created there exclusively, and takes its name only once it is
// complete and synced: a link planted under the name is replaced, never
// followed, and a run that fails leaves the older file as it was and nothing
// else. A FIFO or a device under the name is no file but a place the bytes
// flow into: they are written straight into it, and it stays what it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>

#include "scratch_device.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;
constexpr uint32_t region = 0x40000;
constexpr uint32_t flash_size = 0x800000;

struct save_command {
    const char* name;
    const char* intro; // the line that names the file, up to the name
    bool reason_shown; // whether a failed write gives the system's reason
    bytes (*saved)(const bytes& flash);
};

const save_command save_commands[] = {
    {"rbios", "Read BIOS region and write to ", true,
     [](const bytes& flash) { return bytes(flash.end() - region, flash.end()); }},
    {"rdisk", "Read flash disk image and write to ", false,
     [](const bytes& flash) { return bytes(flash.begin(), flash.end() - region); }},
};

std::string case_name(const testing::TestParamInfo<save_command>& info)
{
    return info.param.name;
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A program at the other end of a FIFO that reads it, on a thread of its
// own: everything until the writer closes it, or only the first `keep`
// bytes before it goes away. The FIFO is opened before the run (without
// waiting for a writer), so the reader holds that FIFO whatever the run
// puts under its name.
class fifo_reader {
public:
    explicit fifo_reader(std::string path, size_t keep = SIZE_MAX) : m_keep(keep)
    {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(m_fd, 0);
        m_thread = std::thread([this] { read_fifo(); });
    }
    ~fifo_reader() { finish(); }
    fifo_reader(const fifo_reader&) = delete;
    fifo_reader& operator=(const fifo_reader&) = delete;

    // Waits for the reader to end: at the writer's end, or at once when no
    // writer has come.
    const bytes& finish()
    {
        m_over = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_got;
    }

private:
    void read_fifo()
    {
        if (m_fd < 0)
            return;
        // Until a writer comes the FIFO shows nothing; once one has come it
        // shows its bytes, or its end.
        pollfd p{m_fd, POLLIN, 0};
        while (poll(&p, 1, 20) <= 0)
            if (m_over) {
                close(m_fd);
                return;
            }
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        uint8_t buf[0x4000];
        while (m_got.size() < m_keep) {
            const ssize_t n = read(m_fd, buf, std::min(sizeof buf, m_keep - m_got.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            m_got.insert(m_got.end(), buf, buf + n);
        }
        close(m_fd);
    }

    int m_fd = -1;
    size_t m_keep;
    bytes m_got;
    std::atomic<bool> m_over{false};
    std::thread m_thread;
};

// The end of a run's output, for a failed expectation.
std::string tail_of(const std::string& out)
{
    return out.substr(out.size() - std::min<size_t>(out.size(), 200));
}

// How a save whose write failed for `err` ends.
std::string write_error(const save_command& c, int err)
{
    if (!c.reason_shown)
        return "\nWrite file data error\nError\n";
    return "\nWrite file data error (" + std::string(std::strerror(err)) + ")\nError\n";
}

bool is_fifo(const std::string& path)
{
    return fs::is_fifo(fs::symlink_status(path));
}

class SaveInto : public testing::TestWithParam<save_command> {};

// An older file, longer than the save, is replaced whole, and nothing is
// left beside it.
TEST_P(SaveInto, AnOlderFile)
{
    const save_command& c = GetParam();
    temp_dir dir;
    const std::string file = dir.file("out.bin");
    write_file(file, bytes(flash_size + 0x1000, 0x5A));
    const bytes flash = random_bytes(flash_size, 40);
    sim::board b(board_config_for("LG", flash_size), flash);

    const tool_run r = run_tool(b, {c.name, file});
    EXPECT_EQ(r.status, 0) << tail_of(r.out);
    EXPECT_TRUE(read_file(file) == c.saved(flash));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
}

// The reader gets every byte, once; the FIFO is still a FIFO, and nothing
// was made beside it.
TEST_P(SaveInto, AFifoWithAReader)
{
    const save_command& c = GetParam();
    temp_dir dir;
    const std::string fifo = dir.file("out.bin");
    const bytes flash = random_bytes(flash_size, 41);
    sim::board b(board_config_for("LG", flash_size), flash);
    fifo_reader reader(fifo);

    const tool_run r = run_tool(b, {c.name, fifo});
    const bytes& got = reader.finish();
    EXPECT_EQ(r.status, 0) << tail_of(r.out);
    EXPECT_TRUE(has(r.out, c.intro + fifo + ":\n")) << r.out.substr(0, 400);
    EXPECT_TRUE(r.out.ends_with("\nOk\n"));
    EXPECT_TRUE(got == c.saved(flash)) << got.size() << " bytes read";
    EXPECT_TRUE(is_fifo(fifo));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(b.protocol_violations(), 0u);
}

// A reader that goes away early fails the save, and the run ends as after
// any failed write (the process is not ended by the broken pipe).
TEST_P(SaveInto, AFifoWhoseReaderGoesAway)
{
    const save_command& c = GetParam();
    temp_dir dir;
    const std::string fifo = dir.file("out.bin");
    sim::board b(board_config_for("LG", flash_size), random_bytes(flash_size, 42));
    fifo_reader reader(fifo, 1000);

    const tool_run r = run_tool(b, {c.name, fifo});
    EXPECT_EQ(reader.finish().size(), 1000u);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(write_error(c, EPIPE))) << tail_of(r.out);
    EXPECT_FALSE(has(r.out, "\nOk\n"));
    EXPECT_TRUE(is_fifo(fifo));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
}

// A device is written into, not replaced: the null device takes
// everything, and the full device fails the save without becoming a plain
// file. Nothing is made beside either.
TEST_P(SaveInto, ADevice)
{
    const save_command& c = GetParam();
    temp_dir dir;
    const std::string null = scratch_device(dir, "null");
    const std::string full = scratch_device(dir, "full");
    const auto before = names_in(dir.path());
    sim::board b(board_config_for("LG", flash_size), random_bytes(flash_size, 43));

    tool_run r = run_tool(b, {c.name, null});
    EXPECT_EQ(r.status, 0) << tail_of(r.out);
    EXPECT_TRUE(r.out.ends_with("\nOk\n"));
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(null)));

    r = run_tool(b, {c.name, full});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(write_error(c, ENOSPC))) << tail_of(r.out);
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(full)));
    EXPECT_EQ(names_in(dir.path()), before);
}

// A socket under the name cannot be opened as a file: the save fails, and
// the socket stays what it is.
TEST_P(SaveInto, ASocketThatTakesNoFile)
{
    const save_command& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("out.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    sim::board b(board_config_for("LG", flash_size), random_bytes(flash_size, 46));

    const tool_run r = run_tool(b, {c.name, path});
    close(listener);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, c.intro + path + ":\nunable to open output file " + path)) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nError\n"));
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(path)));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.sock"});
}

// A link under the name is replaced by the saved file; what it pointed to
// keeps its content, and a link to nothing makes nothing at its target.
TEST_P(SaveInto, TheNameOfALink)
{
    const save_command& c = GetParam();
    temp_dir dir;
    const std::string target = dir.file("target.bin");
    const std::string missing = dir.file("elsewhere/missing.bin");
    fs::create_directory(dir.path() / "elsewhere");
    const bytes old = random_bytes(0x3000, 44);
    write_file(target, old);
    const bytes flash = random_bytes(flash_size, 45);
    sim::board b(board_config_for("LG", flash_size), flash);

    for (const std::string& to : {target, missing}) {
        SCOPED_TRACE(to);
        const std::string link = dir.file("out.bin");
        fs::remove(link);
        fs::create_symlink(to, link);

        const tool_run r = run_tool(b, {c.name, link});
        EXPECT_EQ(r.status, 0) << tail_of(r.out);
        EXPECT_TRUE(r.out.ends_with("\nOk\n"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
        EXPECT_TRUE(read_file(link) == c.saved(flash));
        EXPECT_EQ(read_file(target), old);
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_EQ(names_in(dir.path()),
                  (std::vector<std::string>{"elsewhere", "out.bin", "target.bin"}));
    }
}

INSTANTIATE_TEST_SUITE_P(SaveCommands, SaveInto, testing::ValuesIn(save_commands), case_name);

} // namespace
