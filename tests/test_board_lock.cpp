// One run at a time on a board: a second run waits for the first, saying so
// once, and gives up after the wait's limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ports/sim_ports.h"
#include "support/harness.h"
#include "util/series_file.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

// Holds the lock of the file `path` as another run would, while it lives.
class lock_holder {
public:
    explicit lock_holder(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
    }
    ~lock_holder() { release(); }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

class BoardLock : public testing::Test {
protected:
    void TearDown() override
    {
        set_sim_board_lock_path("");
        lock_wait_times() = lock_wait_times_t{};
    }
};

TEST_F(BoardLock, RunGivesUpWhileAnotherHoldsTheBoard)
{
    temp_dir dir;
    const std::string lock = dir.file("zantipor.lock");
    set_sim_board_lock_path(lock);
    lock_wait_times().limit = std::chrono::milliseconds(300);
    write_text(dir.file("mac.txt"), "00 90 FB 01 02 03");
    auto b = make_board();
    const lock_holder other(lock);

    const tool_run r = run_tool(b, {"wmac", dir.file("mac.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("Copyright (c) 2026 ZANTIPOR developers\n"
                                "The board is in use by another run, waiting\n"
                                "The board is still in use by another run after 300 ms, giving up\n"
                                "Error\n"))
        << r.out;
    EXPECT_EQ(b.erase_count() + b.program_count(), 0u);
    EXPECT_EQ(read_text(dir.file("mac.txt")), "00 90 FB 01 02 03");
}

TEST_F(BoardLock, RunTakesTheBoardOnceTheOtherIsDone)
{
    temp_dir dir;
    const std::string lock = dir.file("zantipor.lock");
    set_sim_board_lock_path(lock);
    auto b = make_board();
    lock_holder other(lock);
    std::thread done([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.release();
    });
    const tool_run r = run_tool(b, {"rmac"});
    done.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "The board is in use by another run, waiting\n"), 1u) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nOk\n")) << r.out;
}

// A lock name taken by something else than a plain file (the lock
// directory is open to every user on a board) refuses the run at once:
// opening a FIFO would wait for a writer, deaf to Ctrl-C.
TEST_F(BoardLock, LockNameThatIsNoPlainFileRefusesTheRunAtOnce)
{
    struct {
        const char* what;
        bool (*make)(const std::string&);
        const char* why;
    } cases[] = {
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         "it is a FIFO, not a plain file"},
        {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const std::string lock = dir.file("zantipor.lock");
        ASSERT_TRUE(c.make(lock));
        set_sim_board_lock_path(lock);
        write_text(dir.file("mac.txt"), "00 90 FB 01 02 03");
        auto b = make_board();
        const auto start = std::chrono::steady_clock::now();
        const tool_run r = run_tool(b, {"wmac", dir.file("mac.txt")});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, "Cannot lock the board: " + lock + ": " + c.why + "\nError\n"))
            << r.out;
        EXPECT_EQ(b.erase_count() + b.program_count(), 0u);
        EXPECT_EQ(read_text(dir.file("mac.txt")), "00 90 FB 01 02 03");
    }
}

TEST_F(BoardLock, LockThatCannotBeMadeRefusesTheRun)
{
    temp_dir dir;
    set_sim_board_lock_path(dir.file("missing/zantipor.lock"));
    auto b = make_board();
    const tool_run r = run_tool(b, {"rmac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "Cannot lock the board: " + dir.file("missing/zantipor.lock") +
                               ": No such file or directory\nError\n"))
        << r.out;
}

// On a board the lock lives in a directory of the tool's own, made 0755
// when it is missing whatever the umask, and the lock file in it is the
// running user's alone (0600): no other user can open it and hold the
// board. A lock file of the user's own that others could open is made the
// user's alone again.
TEST_F(BoardLock, LockDirectoryAndFileAreTheUsersOwn)
{
    temp_dir dir;
    const std::string own = dir.file("zantipor");
    const std::string lock = own + "/board.lock";
    set_sim_board_lock_path(lock, own);
    auto b = make_board();
    const mode_t umask_before = ::umask(077);
    const tool_run r = run_tool(b, {"rmac"});
    ::umask(umask_before);
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    EXPECT_EQ(run_tool(b, {"rmac"}).status, 0);
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A lock place that another user could have made or could hold refuses
// the run before the board is read, saying why.
TEST_F(BoardLock, LockPlaceAnotherUserCouldHoldRefusesTheRun)
{
    const struct {
        const char* what;
        bool needs_root; // to give a file to another user
        void (*make)(const std::string& own, const std::string& lock);
        bool at_lock;    // the refusal names the lock file, else its directory
        const char* why;
    } cases[] = {
        {"lock file of another user", true,
         [](const std::string& own, const std::string& lock) {
             fs::create_directory(own);
             fs::permissions(own, fs::perms(0755));
             write_text(lock, "");
             ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
         },
         true, "the lock file belongs to another user (uid 65534), not to this one"},
        {"lock name a symbolic link", false,
         [](const std::string& own, const std::string& lock) {
             fs::create_directory(own);
             fs::permissions(own, fs::perms(0755));
             write_text(own + "/elsewhere", "");
             fs::create_symlink("elsewhere", lock);
         },
         true, "it is a symbolic link, not a plain file"},
        {"directory of another user", true,
         [](const std::string& own, const std::string&) {
             fs::create_directory(own);
             ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
         },
         false, "the directory belongs to another user (uid 65534), not to this one"},
        {"directory others may write into", false,
         [](const std::string& own, const std::string&) {
             fs::create_directory(own);
             ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
         },
         false, "other users may write into the directory (mode 0777)"},
        {"directory name a symbolic link", false,
         [](const std::string& own, const std::string&) {
             fs::create_directory(own + ".real");
             fs::create_symlink(own + ".real", own);
         },
         false, "it is a symbolic link, not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root) {
            ASSERT_EQ(::geteuid(), 0u) << "a file of another user's needs the suite run as root";
        }
        temp_dir dir;
        const std::string own = dir.file("zantipor");
        const std::string lock = own + "/board.lock";
        c.make(own, lock);
        set_sim_board_lock_path(lock, own);
        write_text(dir.file("mac.txt"), "00 90 FB 01 02 03");
        auto b = make_board();
        const tool_run r = run_tool(b, {"wmac", dir.file("mac.txt")});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, "Cannot lock the board: " + (c.at_lock ? lock : own) + ": " + c.why +
                                   "\nError\n"))
            << r.out;
        EXPECT_EQ(b.erase_count() + b.program_count(), 0u);
        EXPECT_EQ(read_text(dir.file("mac.txt")), "00 90 FB 01 02 03");
    }
}

// Two stations' runs on one board, an update and a MAC address, started
// while a third holds the board: each waits its turn and reads the board
// only then, so the MAC address the one writes is not undone by the other
// (an update that had read the board before would write the old record
// sector back).
TEST(BoardLockProcesses, UpdateAndMacOnOneBoardEachWaitTheirTurn)
{
    temp_dir dir;
    const std::string sim = shell_quote(ZANTIPOR_SIM_EXE);
    bytes image = random_bytes(0x40000, 5);
    std::fill(image.end() - 0x50, image.end() - 0x4A, 0xFF);    // the image's MAC0 blank
    std::fill(image.begin() + 0x3BC00, image.begin() + 0x3C000, 0xFF); // as an update clears it
    write_file(dir.file("bios.rom"), image);
    const std::string make = std::string(ZANTIPOR_BOARD_EXE) + " create " +
                             shell_quote(dir.file("b")) +
                             " --model LG --flash MX25L2005 --image " +
                             shell_quote(dir.file("bios.rom")) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    write_text(dir.file("mac.txt"), "00 90 FB 01 02 03");

    lock_holder third(dir.file("b/zantipor.lock"));
    const std::string cd = "cd " + shell_quote(dir.path().string()) + " || exit 1; ";
    const std::string both =
        cd + "(" + sim + " --board b u bios.rom nomd5 >u.out 2>&1; echo $? >u.status) & " + "(" +
        sim + " --board b wmac mac.txt >w.out 2>&1; echo $? >w.status) & wait";
    std::thread runs([&] { EXPECT_EQ(std::system(("bash -c " + shell_quote(both)).c_str()), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    third.release();
    runs.join();

    for (const char* run : {"u", "w"}) {
        SCOPED_TRACE(run);
        const std::string out = read_text(dir.file(std::string(run) + ".out"));
        EXPECT_EQ(read_text(dir.file(std::string(run) + ".status")), "0\n") << out;
        EXPECT_EQ(count_of(out, "The board is in use by another run, waiting\n"), 1u) << out;
        EXPECT_TRUE(out.ends_with("\nOk\n")) << out;
    }
    const bytes flash = read_file(dir.file("b/flash.bin"));
    EXPECT_EQ(bytes(flash.end() - 0x50, flash.end() - 0x4A),
              (bytes{0x00, 0x90, 0xFB, 0x01, 0x02, 0x03}));
    EXPECT_EQ(read_text(dir.file("mac.txt")), "00 90 FB 01 02 04");
}

} // namespace
