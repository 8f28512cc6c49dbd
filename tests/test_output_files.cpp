// The files that "rbios", "rdisk" and "rcmos" save into. A file is written
// beside the one named, created there exclusively, and takes its name only
// once it is complete and synced: a run that fails leaves the older file as
// it was and nothing else. A FIFO or a device under the name is no file but
// a place the bytes flow into: they are written straight into it, and it
// stays what it is. A link of the user's own is followed, as if what it
// leads to had been named, and stays a link; a link of anyone else's (one
// planted in a shared directory) is replaced, never followed.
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
#include <tuple>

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
    bytes (*saved)(const bytes& flash);
};

const save_command save_commands[] = {
    {"rbios", "Read BIOS region and write to ",
     [](const bytes& flash) { return bytes(flash.end() - region, flash.end()); }},
    {"rdisk", "Read flash disk image and write to ",
     [](const bytes& flash) { return bytes(flash.begin(), flash.end() - region); }},
    {"rcmos", "Read customer CMOS default data and write to ",
     [](const bytes& flash) {
         const auto cmos = flash.end() - region + 0x3BC00;
         return bytes(cmos, cmos + 256);
     }},
};

// The saves that are larger than a FIFO holds: a reader that goes away
// early leaves them with bytes that nobody takes.
const save_command large_saves[] = {save_commands[0], save_commands[1]};

std::string case_name(const testing::TestParamInfo<save_command>& info)
{
    return info.param.name;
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

// How a save whose write failed for `err` ends, with the system's reason.
std::string write_error(int err)
{
    return "\nWrite file data error (" + std::string(std::strerror(err)) + ")\nError\n";
}

bool is_fifo(const std::string& path)
{
    return fs::is_fifo(fs::symlink_status(path));
}

class SaveInto : public testing::TestWithParam<save_command> {};
class LargeSaveInto : public SaveInto {};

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
TEST_P(LargeSaveInto, AFifoWhoseReaderGoesAway)
{
    const save_command& c = GetParam();
    temp_dir dir;
    const std::string fifo = dir.file("out.bin");
    sim::board b(board_config_for("LG", flash_size), random_bytes(flash_size, 42));
    fifo_reader reader(fifo, 1000);

    const tool_run r = run_tool(b, {c.name, fifo});
    EXPECT_EQ(reader.finish().size(), 1000u);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(write_error(EPIPE))) << tail_of(r.out);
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
    EXPECT_TRUE(r.out.ends_with(write_error(ENOSPC))) << tail_of(r.out);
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

// A directory takes no saved file, named itself or through a link of ours:
// the save fails at once, and nothing is made in it or beside it.
TEST_P(SaveInto, ADirectory)
{
    const save_command& c = GetParam();
    temp_dir dir;
    const std::string sub = dir.file("out.dir");
    const std::string link = dir.file("out.bin");
    fs::create_directory(sub);
    fs::create_symlink("out.dir", link);
    sim::board b(board_config_for("LG", flash_size), random_bytes(flash_size, 49));

    for (const std::string& path : {sub, link}) {
        SCOPED_TRACE(path);
        const tool_run r = run_tool(b, {c.name, path});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, c.intro + path + ":\nunable to open output file " + path)) << r.out;
        EXPECT_TRUE(r.out.ends_with("\nError\n"));
        EXPECT_TRUE(fs::is_empty(sub));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.bin", "out.dir"}));
    }
}

// An empty name names no file: the save is refused on the name, before the
// flash is read, and nothing is made (the new file would have been ".~00"
// in the working directory).
TEST_P(SaveInto, AnEmptyName)
{
    const save_command& c = GetParam();
    sim::board b(board_config_for("LG", flash_size), random_bytes(flash_size, 52));
    const auto before = names_in(fs::current_path());

    const tool_run r = run_tool(b, {c.name, ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(std::string(c.intro) +
                                ":\nunable to open output file  (no file name given)\nError\n"))
        << tail_of(r.out);
    EXPECT_EQ(names_in(fs::current_path()), before);
}

// A link of ours to a FIFO: the reader gets every byte, and the FIFO and
// the link stay what they are.
TEST_P(SaveInto, ALinkOfOursToAFifo)
{
    const save_command& c = GetParam();
    temp_dir dir;
    const std::string fifo = dir.file("reader.fifo");
    const std::string link = dir.file("out.bin");
    const bytes flash = random_bytes(flash_size, 47);
    sim::board b(board_config_for("LG", flash_size), flash);
    fifo_reader reader(fifo);
    fs::create_symlink("reader.fifo", link);

    const tool_run r = run_tool(b, {c.name, link});
    const bytes& got = reader.finish();
    EXPECT_EQ(r.status, 0) << tail_of(r.out);
    EXPECT_TRUE(r.out.ends_with("\nOk\n"));
    EXPECT_TRUE(got == c.saved(flash)) << got.size() << " bytes read";
    EXPECT_TRUE(is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.bin", "reader.fifo"}));
}

// /dev/stdout of a run whose output goes into a pipe (rdisk /dev/stdout |
// gzip) is a link to /proc/self/fd/1, itself a link to a pipe that no name
// gives. A link of ours to /proc/self/fd/N is the same way: the bytes go
// into the pipe.
TEST_P(SaveInto, ALinkOfOursToAPipe)
{
    const save_command& c = GetParam();
    temp_dir dir;
    const std::string link = dir.file("out.bin");
    const bytes flash = random_bytes(flash_size, 48);
    sim::board b(board_config_for("LG", flash_size), flash);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    bytes got;
    std::thread reader([&] {
        uint8_t buf[0x4000];
        for (;;) {
            const ssize_t n = read(ends[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), link);

    const tool_run r = run_tool(b, {c.name, link});
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(r.status, 0) << tail_of(r.out);
    EXPECT_TRUE(r.out.ends_with("\nOk\n"));
    EXPECT_TRUE(got == c.saved(flash)) << got.size() << " bytes read";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
}

// A link "out.bin" named as the file to save into, beside a directory
// "images" that holds an older image "v7.img" and two links to it:
// "current", which is ours, and "latest", which belongs to another user.
struct link_case {
    const char* name;
    const char* to;        // what the link says; "@" stands for the directory
    bool ours;             // else the link belongs to another user
    const char* saved_at;  // where the saved bytes are found afterwards
    const char* new_image; // a name the save makes in "images", or null
};

const link_case link_cases[] = {
    // A link the operator made: the image it leads to is replaced (beside
    // itself, in "images") and the link stays.
    {"OursToAFile", "images/v7.img", true, "images/v7.img", nullptr},
    {"OursByAFullPath", "@/images/v7.img", true, "images/v7.img", nullptr},
    {"OursToOneOfOurs", "images/current", true, "images/v7.img", nullptr},
    // A link to a file that is not there yet: the save makes it.
    {"OursToNothingYet", "images/v8.img", true, "images/v8.img", "v8.img"},
    // Another user's link is not followed: it is replaced by the file, and
    // what it leads to stays as it was (or is not made).
    {"AnothersToAFile", "images/v7.img", false, "out.bin", nullptr},
    {"AnothersToNothingYet", "images/v8.img", false, "out.bin", nullptr},
    // Nor when a link of ours leads to it.
    {"OursToAnothers", "images/latest", true, "images/latest", nullptr},
};

// Giving a link to another user takes root.
constexpr uid_t another_user = 12345;

class SaveThroughALink : public testing::TestWithParam<std::tuple<save_command, link_case>> {};

std::string link_case_name(const testing::TestParamInfo<std::tuple<save_command, link_case>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

TEST_P(SaveThroughALink, GoesWhereTheLinksOwnerSays)
{
    const auto& [c, l] = GetParam();
    const bool root = geteuid() == 0;
    const std::string saved_at = l.saved_at;
    const bool another_involved = !l.ours || saved_at == "images/latest";
    // The tool runs as root, and so does the suite in CI: only root can give
    // a link to another user.
    if (another_involved) {
        ASSERT_TRUE(root) << "a link of another user's needs the suite run as root";
    }
    temp_dir dir;
    const fs::path images = dir.path() / "images";
    fs::create_directory(images);
    const bytes old = random_bytes(0x3000, 44);
    write_file((images / "v7.img").string(), old);
    fs::create_symlink("v7.img", images / "current");
    fs::create_symlink("v7.img", images / "latest");
    if (root) {
        ASSERT_EQ(lchown((images / "latest").c_str(), another_user, another_user), 0);
    }
    const std::string link = dir.file("out.bin");
    const std::string to = l.to[0] == '@' ? dir.path().string() + (l.to + 1) : l.to;
    fs::create_symlink(to, link);
    if (!l.ours) {
        ASSERT_EQ(lchown(link.c_str(), another_user, another_user), 0);
    }
    const bytes flash = random_bytes(flash_size, 45);
    sim::board b(board_config_for("LG", flash_size), flash);

    const tool_run r = run_tool(b, {c.name, link});
    EXPECT_EQ(r.status, 0) << tail_of(r.out);
    EXPECT_TRUE(r.out.ends_with("\nOk\n"));
    EXPECT_TRUE(read_file(dir.file(saved_at)) == c.saved(flash));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file(saved_at))));
    if (l.ours) {
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string(), to);
    }
    if (saved_at != "images/v7.img") {
        EXPECT_EQ(read_file((images / "v7.img").string()), old);
    }
    for (const char* other : {"current", "latest"}) {
        if (saved_at != std::string("images/") + other) {
            EXPECT_TRUE(fs::is_symlink(images / other)) << other;
        }
    }
    // Nothing is left beside the link or the file it leads to.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"images", "out.bin"}));
    std::vector<std::string> in_images{"current", "latest", "v7.img"};
    if (l.new_image)
        in_images.push_back(l.new_image);
    EXPECT_EQ(names_in(images), in_images);
}

// An existing file under the name is replaced only where the user could
// overwrite it with a shell redirect, root counted as an ordinary user (its
// own redirect writes anything): by the mode bits that apply to it. A file
// that is replaced keeps its owner and mode, but never its set-id bits: the
// saved bytes are no program to run as the file's owner.
struct existing_file {
    const char* name;
    bool other_owner; // the file belongs to another user (uid 65534)
    fs::perms mode;
    const char* refusal; // the reason printed, or null: replaced
    fs::perms mode_after = fs::perms::unknown; // when it is not `mode`
};

const existing_file existing_files[] = {
    {"OwnReadOnly", false, fs::perms(0444), "the file is read-only (mode 0444)"},
    {"OwnPrivate", false, fs::perms(0600), nullptr},
    {"OwnWithOddMode", false, fs::perms(0751), nullptr},
    {"OthersReadable", true, fs::perms(0644),
     "the file belongs to another user (uid 65534) and is not writable for this one (mode 0644)"},
    {"OthersWorldWritable", true, fs::perms(0666), nullptr},
    {"OwnSetUid", false, fs::perms(04755), nullptr, fs::perms(0755)},
    {"OthersSetUidAndSetGid", true, fs::perms(06777), nullptr, fs::perms(0777)},
};

class SaveOverAnExistingFile
    : public testing::TestWithParam<std::tuple<save_command, existing_file>> {};

TEST_P(SaveOverAnExistingFile, RefusedOrReplacedKeepingOwnerAndMode)
{
    const auto& [c, e] = GetParam();
    if (e.other_owner) {
        ASSERT_EQ(::geteuid(), 0u) << "a file of another user's needs the suite run as root";
    }
    temp_dir dir;
    const std::string file = dir.file("out.bin");
    const bytes old(100, 0x5A);
    write_file(file, old);
    if (e.other_owner) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    fs::permissions(file, e.mode);
    const bytes flash = random_bytes(flash_size, 44);
    sim::board b(board_config_for("LG", flash_size), flash);

    const tool_run r = run_tool(b, {c.name, file});
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, e.other_owner ? 65534u : ::geteuid());
    const fs::perms after = e.refusal || e.mode_after == fs::perms::unknown ? e.mode : e.mode_after;
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(after));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    if (e.refusal) {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, file + ": " + e.refusal + "\nunable to open output file " + file))
            << tail_of(r.out);
        EXPECT_EQ(count_of(r.out, e.refusal), 1u) << "the reason, said once: " << tail_of(r.out);
        EXPECT_TRUE(read_file(file) == old);
    } else {
        EXPECT_EQ(r.status, 0) << tail_of(r.out);
        EXPECT_TRUE(read_file(file) == c.saved(flash));
    }
}

// In a shared directory another user plants a link under the name of the
// output, to a file of theirs or to a copy of a set-uid root program. The
// link is replaced, not followed, and passes on nothing of what it points
// at: the new file is the running user's own, with the mode a new file of
// that user gets, and what the link points at stays as it was.
TEST_P(SaveInto, AnothersLinkPassesOnNoOwnerOrMode)
{
    const save_command& c = GetParam();
    ASSERT_EQ(::geteuid(), 0u) << "a link of another user's needs the suite run as root";
    const struct {
        const char* name;
        uid_t owner; // of the file the link points at
        mode_t mode;
    } targets[] = {
        {"the other user's private file", another_user, 0600},
        {"a set-uid root program", 0, 04755},
    };
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    for (const auto& t : targets) {
        SCOPED_TRACE(t.name);
        temp_dir dir;
        const std::string target = dir.file("target");
        const bytes old = random_bytes(0x2000, 50);
        write_file(target, old);
        ASSERT_EQ(::chown(target.c_str(), t.owner, t.owner), 0);
        ASSERT_EQ(::chmod(target.c_str(), t.mode), 0);
        const std::string link = dir.file("out.bin");
        fs::create_symlink("target", link);
        ASSERT_EQ(::lchown(link.c_str(), another_user, another_user), 0);
        const bytes flash = random_bytes(flash_size, 51);
        sim::board b(board_config_for("LG", flash_size), flash);

        const tool_run r = run_tool(b, {c.name, link});
        EXPECT_EQ(r.status, 0) << tail_of(r.out);
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_gid, ::getegid());
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~umask_now);
        EXPECT_TRUE(read_file(link) == c.saved(flash));
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, t.owner);
        EXPECT_EQ(st.st_mode & 07777, t.mode);
        EXPECT_TRUE(read_file(target) == old);
    }
}

// "md5 ROM.BIN" where ROM.MD5 is a link to the image itself: the image
// would be overwritten by its own digest.
TEST(Md5Companion, ThatLeadsToTheImageItselfIsRefused)
{
    temp_dir dir;
    const bytes image = random_bytes(0x40000, 45);
    write_file(dir.file("ROM.BIN"), image);
    fs::create_symlink("ROM.BIN", dir.path() / "ROM.MD5");
    const tool_run r = run_tool_offline({"md5", dir.file("ROM.BIN")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The MD5 file " + dir.file("ROM.MD5") + " leads to the image " +
                         dir.file("ROM.BIN") + " itself\n");
    EXPECT_TRUE(read_file(dir.file("ROM.BIN")) == image);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "ROM.MD5"));
}

INSTANTIATE_TEST_SUITE_P(SaveCommands, SaveInto, testing::ValuesIn(save_commands), case_name);
INSTANTIATE_TEST_SUITE_P(SaveCommands, SaveOverAnExistingFile,
                         testing::Combine(testing::ValuesIn(save_commands),
                                          testing::ValuesIn(existing_files)),
                         [](const testing::TestParamInfo<std::tuple<save_command, existing_file>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });
INSTANTIATE_TEST_SUITE_P(SaveCommands, LargeSaveInto, testing::ValuesIn(large_saves), case_name);
INSTANTIATE_TEST_SUITE_P(SaveCommands, SaveThroughALink,
                         testing::Combine(testing::ValuesIn(save_commands), testing::ValuesIn(link_cases)),
                         link_case_name);

} // namespace
