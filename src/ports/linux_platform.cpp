#include "ports/linux_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t all_ones = 0xFFFFFFFFu;

// The host bridge, 0/0/0, and its processor signature register.
constexpr uint32_t host_bridge_signature = 0x90;

// An open file descriptor, closed when it goes.
class fd_holder {
public:
    explicit fd_holder(int fd) : m_fd(fd) {}
    ~fd_holder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int open_retrying(const std::string& path, int flags)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// One whole register: the kernel turns an aligned 4-byte access of the
// config file into one 32-bit configuration cycle.
bool read_register(int fd, uint32_t offset, uint32_t& value)
{
    unsigned char b[4];
    ssize_t n;
    do
        n = ::pread(fd, b, sizeof b, offset);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof b))
        return false;
    // Configuration space is little-endian: the byte at the register's
    // offset is its least significant.
    value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
}

bool write_register(int fd, uint32_t offset, uint32_t value)
{
    const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 24)};
    ssize_t n;
    do
        n = ::pwrite(fd, b, sizeof b, offset);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof b);
}

// Register offset within the device's configuration space: bits 7-2 of
// the address (configuration mechanism #1 reaches the first 256 bytes in
// whole registers).
uint32_t register_offset(uint32_t address)
{
    return address & 0xFC;
}

// The selected mode of the kernel's lockdown file, "" when none is marked.
std::string selected_lockdown(const std::string& text)
{
    const auto open = text.find('[');
    if (open == std::string::npos)
        return "";
    const auto close = text.find(']', open);
    if (close == std::string::npos)
        return "";
    return text.substr(open + 1, close - open - 1);
}

} // namespace

sysfs_pci_config::sysfs_pci_config(std::string sysfs_root) : m_root(std::move(sysfs_root)) {}

bool sysfs_pci_config::present(const std::string& sysfs_root)
{
    struct stat st;
    return ::stat((sysfs_root + "/bus/pci/devices").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string sysfs_pci_config::config_path(uint32_t address) const
{
    char name[48];
    std::snprintf(name, sizeof name, "/bus/pci/devices/0000:%02x:%02x.%x/config",
                  static_cast<unsigned>(address >> 16 & 0xFF), static_cast<unsigned>(address >> 11 & 0x1F),
                  static_cast<unsigned>(address >> 8 & 0x7));
    return m_root + name;
}

std::string sysfs_pci_config::check() const
{
    const std::string path = config_path(host_bridge_signature);
    fd_holder fd(open_retrying(path, O_RDWR));
    if (fd.get() < 0) {
        const int err = errno;
        // No host bridge at 0/0/0 is no Caldrune either; the signature then
        // reads all ones, as through the port pair.
        if (err == ENOENT)
            return "";
        return "Cannot use PCI configuration space through " + path + " (" + std::strerror(err) + ").";
    }
    uint32_t value;
    if (!read_register(fd.get(), register_offset(host_bridge_signature), value))
        return "Cannot use PCI configuration space through " + path +
               " (the kernel shows only its first 64 bytes without CAP_SYS_ADMIN).";
    return "";
}

uint32_t sysfs_pci_config::read(uint32_t address)
{
    fd_holder fd(open_retrying(config_path(address), O_RDONLY));
    uint32_t value;
    if (fd.get() < 0 || !read_register(fd.get(), register_offset(address), value))
        return all_ones;
    return value;
}

void sysfs_pci_config::write(uint32_t address, uint32_t value)
{
    fd_holder fd(open_retrying(config_path(address), O_WRONLY));
    if (fd.get() >= 0)
        write_register(fd.get(), register_offset(address), value);
}

std::string read_lockdown_state(const std::string& sysfs_root)
{
    fd_holder fd(open_retrying(sysfs_root + "/kernel/security/lockdown", O_RDONLY));
    if (fd.get() < 0)
        return "";
    char buf[128];
    ssize_t n;
    do
        n = ::read(fd.get(), buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return "";
    return std::string(buf, static_cast<size_t>(n));
}

std::string port_access_message(int err, unsigned long euid, const std::string& lockdown)
{
    const std::string prefix = "Cannot get I/O port access";
    // Kernels built without CONFIG_X86_IOPL_IOPERM answer iopl and ioperm
    // with ENOSYS, for root too.
    if (err == ENOSYS)
        return prefix + ": this kernel has no port I/O for programs (CONFIG_X86_IOPL_IOPERM); "
                        "boot the board with a kernel that has it.";
    if (err != EPERM && err != EACCES)
        return prefix + " (" + std::strerror(err) + ").";
    if (euid != 0)
        return prefix + " (" + std::strerror(err) + "); run as root on the board.";
    // Root refused: lockdown (in force under Secure Boot, or by lockdown= on
    // the kernel command line, and not lifted until the next boot) refuses
    // port I/O to everyone; otherwise the process has lost CAP_SYS_RAWIO.
    const std::string mode = selected_lockdown(lockdown);
    if (!mode.empty() && mode != "none")
        return prefix + ": the kernel is locked down (" + mode +
               ") and refuses port I/O even to root; boot without lockdown and Secure Boot.";
    if (mode == "none")
        return prefix + " (" + std::strerror(err) +
               ") as root: the process lacks CAP_SYS_RAWIO; run it from a plain root shell.";
    return prefix + " (" + std::strerror(err) +
           ") as root: the kernel may be locked down (Secure Boot) or the process lacks CAP_SYS_RAWIO.";
}

board_lock_place system_board_lock()
{
    // One board per system, so one lock per system, in a directory of the
    // tool's own under the system's run-time directory (/run, /var/run on
    // older systems), else under the next best place a minimal system has
    // (an initramfs may have only /tmp). A lock file straight in a directory
    // every user may write into (/run/lock) could be made first, or held,
    // by any user.
    for (const char* base : {"/run", "/var/run", "/tmp", "/dev/shm"}) {
        struct stat st {};
        if (::stat(base, &st) == 0 && S_ISDIR(st.st_mode)) {
            const std::string dir = std::string(base) + "/zantipor";
            return {dir + "/zantipor.lock", dir};
        }
    }
    return {"/zantipor/zantipor.lock", "/zantipor"};
}
