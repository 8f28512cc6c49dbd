// The board directory: board.toml, flash.bin and an optional SFDP file.
//
// A board directory is shared between runs that may be killed at any moment,
// so a file is never rewritten in place: it is written under a name of its
// own, synced, and renamed over the old one. A new board appears whole or not
// at all: it is made in a directory beside its final name and renamed into
// place when complete.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/board_config.h"
#include "sim/text.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e)
{
    return std::strerror(e);
}

// A name beside `p` that no other process uses.
fs::path private_name(const fs::path& p)
{
    return p.string() + strprintf(".tmp-%ld", static_cast<long>(::getpid()));
}

// Writes data[0, len) at `at` in the file `fd`, which is `p`.
void write_at(int fd, const uint8_t* data, size_t len, off_t at, const fs::path& p)
{
    while (len > 0) {
        const ssize_t n = ::pwrite(fd, data, len, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw board_error("cannot write " + p.string() + ": " + errno_text(n < 0 ? errno : ENOSPC));
        data += n;
        at += n;
        len -= static_cast<size_t>(n);
    }
}

// Writes `p` through a private file that is synced and then renamed over it,
// so that `p` holds either its old or its new contents at every moment. A
// failure leaves nothing behind.
void replace_file(const fs::path& p, const uint8_t* data, size_t len)
{
    const fs::path tmp = private_name(p);
    ::unlink(tmp.c_str()); // left by an earlier run that had this process ID
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        throw board_error("cannot write " + p.string() + ": " + errno_text(errno));
    try {
        write_at(fd, data, len, 0, p);
        if (::fsync(fd) != 0)
            throw board_error("cannot write " + p.string() + ": " + errno_text(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        throw board_error("cannot write " + p.string() + ": " + errno_text(e));
    }
    if (::rename(tmp.c_str(), p.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        throw board_error("cannot write " + p.string() + ": " + errno_text(e));
    }
}

void sync_directory(const fs::path& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void write_board_files(const fs::path& dir, const board_config& cfg, const std::vector<uint8_t>* flash)
{
    if (!cfg.sfdp_file.empty())
        replace_file(dir / cfg.sfdp_file, cfg.sfdp_data.data(), cfg.sfdp_data.size());
    if (flash)
        replace_file(dir / "flash.bin", flash->data(), flash->size());
    const std::string text = format_board_toml(cfg);
    replace_file(dir / "board.toml", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    sync_directory(dir);
}

// Makes the board in a private directory beside `dir` and renames it into
// place; on failure nothing is left, not even the parents it had to create.
// false when a directory with files in it came under the name meanwhile
// (another process made a board there first): that one is left as it is,
// and nothing of this call's.
bool create_board(fs::path dir, const board_config& cfg, const std::vector<uint8_t>& flash)
{
    if (!dir.has_filename())
        dir = dir.parent_path(); // "b/" names the directory b
    const fs::path parent = dir.parent_path();
    fs::path first_new; // the outermost parent this call creates
    for (fs::path p = parent; !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        if (fs::exists(p, ec))
            break;
        first_new = p;
        if (p == p.parent_path())
            break;
    }
    std::error_code ec;
    if (!parent.empty())
        fs::create_directories(parent, ec);
    if (ec)
        throw board_error("cannot create " + parent.string() + ": " + ec.message());
    const fs::path staging = private_name(dir);
    fs::remove_all(staging, ec); // left by an earlier run that had this process ID
    try {
        if (::mkdir(staging.c_str(), 0777) != 0)
            throw board_error("cannot create " + staging.string() + ": " + errno_text(errno));
        write_board_files(staging, cfg, &flash);
        if (::rename(staging.c_str(), dir.c_str()) != 0) {
            const int e = errno;
            // The rename puts a whole board under the name or none: one that
            // is there now is another process's, and complete.
            if (e == EEXIST || e == ENOTEMPTY) {
                fs::remove_all(staging, ec);
                return false;
            }
            throw board_error("cannot create " + dir.string() + ": " + errno_text(e));
        }
    } catch (...) {
        fs::remove_all(staging, ec);
        if (!first_new.empty())
            fs::remove_all(first_new, ec);
        try {
            throw;
        } catch (const board_error& e) {
            // Name the files as the user knows them, not by the private name.
            std::string what = e.what();
            if (const size_t at = what.find(staging.string()); at != std::string::npos)
                what.replace(at, staging.string().size(), dir.string());
            throw board_error(what);
        }
    }
    sync_directory(parent);
    return true;
}

} // namespace

std::vector<uint8_t> read_whole_file(const fs::path& p, size_t limit, const std::string& what)
{
    const std::string name = what + p.string();
    std::error_code ec;
    if (fs::is_directory(p, ec))
        throw board_error("cannot read " + name + ": it is a directory");
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw board_error("cannot read " + name + ": " + errno_text(errno));
    // Read to the end rather than trust the size: a pipe has none, and a
    // device may never end (hence the limit).
    std::vector<uint8_t> v;
    // A plain file's size is a good guess: room for it at once spares the
    // copies of a growing buffer (a 32 MB flash would be copied about twice).
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        v.reserve(std::min(static_cast<size_t>(st.st_size), limit) + 1);
        // A flash of megabytes is touched a huge page at a time rather than
        // thousands of small ones, where the kernel allows it.
        const auto lo = (reinterpret_cast<uintptr_t>(v.data()) + 0x1FFFFF) & ~uintptr_t{0x1FFFFF};
        const auto hi = (reinterpret_cast<uintptr_t>(v.data()) + v.capacity()) & ~uintptr_t{0x1FFFFF};
        if (hi > lo)
            ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    }
    uint8_t buf[65536];
    while (v.size() <= limit) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit + 1 - v.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            throw board_error("cannot read " + name + ": " + errno_text(e));
        }
        if (n == 0)
            break;
        v.insert(v.end(), buf, buf + n);
    }
    ::close(fd);
    return v;
}

board_config load_board_config(const fs::path& dir)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw board_error(dir.string() + ": no such board directory");
    const fs::path p = dir / "board.toml";
    // A description is a few hundred bytes; a megabyte is room enough.
    const auto bytes = read_whole_file(p, 0x100000);
    return parse_board_toml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), dir,
                            p.string());
}

namespace {
void check_flash_size(const fs::path& p, size_t size, const board_config& cfg)
{
    if (size > cfg.size)
        throw board_error(strprintf("%s is larger than the board's flash (%u bytes)", p.string().c_str(), cfg.size));
    if (size < cfg.size)
        throw board_error(strprintf("%s is %zu bytes; the board's flash is %u bytes", p.string().c_str(),
                                    size, cfg.size));
}
} // namespace

std::vector<uint8_t> load_flash(const fs::path& dir, const board_config& cfg)
{
    const fs::path p = dir / "flash.bin";
    auto bytes = read_whole_file(p, cfg.size);
    check_flash_size(p, bytes.size(), cfg);
    return bytes;
}

void check_flash(const fs::path& dir, const board_config& cfg)
{
    const fs::path p = dir / "flash.bin";
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec)
        throw board_error(p.string() + ": " + ec.message());
    check_flash_size(p, static_cast<size_t>(size), cfg);
}

namespace {
// A board that can be saved: a valid description, flash contents of its size.
void check_board(const board_config& cfg, const std::vector<uint8_t>& flash)
{
    validate(cfg);
    if (flash.size() != cfg.size)
        throw board_error(strprintf("flash contents of %zu bytes for a part of %u bytes", flash.size(), cfg.size));
}
} // namespace

void save_board(const fs::path& dir, const board_config& cfg, const std::vector<uint8_t>& flash)
{
    check_board(cfg, flash);
    std::error_code ec;
    if (fs::exists(dir, ec))
        write_board_files(dir, cfg, &flash);
    else if (!create_board(dir, cfg, flash))
        throw board_error("cannot create " + dir.string() + ": " + errno_text(ENOTEMPTY));
}

bool create_board_once(const fs::path& dir, const board_config& cfg, const std::vector<uint8_t>& flash)
{
    check_board(cfg, flash);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec)))
        return false;
    return create_board(dir, cfg, flash);
}

void save_board_config(const fs::path& dir, const board_config& cfg)
{
    validate(cfg);
    write_board_files(dir, cfg, nullptr);
}

flash_file::flash_file(const fs::path& dir) : m_path((dir / "flash.bin").string())
{
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        m_why = errno_text(errno);
        return;
    }
    // A change copied into a shared mapping is in the file (the kernel's
    // page cache) at once, and stays there when the process is killed, at
    // the price of a memcpy instead of a write call per page program. A
    // file system that cannot map the file is written through pwrite.
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || st.st_size <= 0)
        return;
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (map == MAP_FAILED)
        return;
    m_map = static_cast<uint8_t*>(map);
    m_map_size = static_cast<size_t>(st.st_size);
}

flash_file::~flash_file()
{
    if (m_map)
        ::munmap(m_map, m_map_size);
    if (m_fd >= 0)
        ::close(m_fd);
}

void flash_file::write(const std::vector<uint8_t>& flash, uint32_t addr, uint32_t len)
{
    if (uint64_t{addr} + len > flash.size())
        throw board_error(strprintf("flash change 0x%X+0x%X beyond the part", addr, len));
    if (m_fd < 0)
        throw board_error("cannot write " + m_path + ": " + m_why);
    if (!m_map || uint64_t{addr} + len > m_map_size) {
        write_at(m_fd, flash.data() + addr, len, static_cast<off_t>(addr), m_path);
        return;
    }
    std::memcpy(m_map + addr, flash.data() + addr, len);
    // The mapped pages need not stay in this process (they would double
    // the memory a full-flash write takes): now and then they are let go,
    // their contents stay in the file.
    m_touched_lo = std::min<size_t>(m_touched_lo, addr);
    m_touched_hi = std::max<size_t>(m_touched_hi, uint64_t{addr} + len);
    if (m_touched_hi - m_touched_lo >= release_after) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t lo = m_touched_lo & ~(page - 1);
        ::madvise(m_map + lo, m_touched_hi - lo, MADV_DONTNEED);
        m_touched_lo = SIZE_MAX;
        m_touched_hi = 0;
    }
}

} // namespace sim
