#include "port_trap.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/ports.h"
#include "port_insn.h"

namespace trap {
namespace {

volatile pid_t g_child = 0;

// ---- The kernel's interfaces for a system call filter and capabilities, as
// its ABI fixes them: the board's C library ships no kernel headers.

struct sock_filter {
    uint16_t code;
    uint8_t jt;
    uint8_t jf;
    uint32_t k;
};
struct sock_fprog {
    unsigned short len;
    sock_filter* filter;
};
// The filter's view of a system call.
struct seccomp_data {
    int nr;
    uint32_t arch;
    uint64_t instruction_pointer;
    uint64_t args[6];
};
constexpr uint16_t bpf_ld_w_abs = 0x00 | 0x00 | 0x20;
constexpr uint16_t bpf_jeq_k = 0x05 | 0x10 | 0x00;
constexpr uint16_t bpf_ret_k = 0x06 | 0x00;
constexpr sock_filter bpf_stmt(uint16_t code, uint32_t k) { return {code, 0, 0, k}; }
constexpr sock_filter bpf_jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) { return {code, jt, jf, k}; }
constexpr int seccomp_mode_filter = 2;
constexpr uint32_t seccomp_ret_trace = 0x7FF00000u;
constexpr uint32_t seccomp_ret_allow = 0x7FFF0000u;
constexpr uint32_t audit_arch_x86_64 = 0xC000003Eu;
constexpr uint32_t audit_arch_i386 = 0x40000003u;

constexpr int cap_sys_rawio = 17;
struct cap_header {
    uint32_t version;
    int pid;
};
struct cap_data {
    uint32_t effective;
    uint32_t permitted;
    uint32_t inheritable;
};
constexpr uint32_t capability_version_3 = 0x20080522u;
constexpr int capability_u32s_3 = 2;

// ---- The traced program's registers, for either word size of the trap.

#if defined(__x86_64__)
uint64_t ip(const user_regs_struct& r) { return r.rip; }
void set_ip(user_regs_struct& r, uint64_t v) { r.rip = v; }
uint64_t ax(const user_regs_struct& r) { return r.rax; }
void set_ax(user_regs_struct& r, uint64_t v) { r.rax = v; }
uint16_t dx(const user_regs_struct& r) { return static_cast<uint16_t>(r.rdx); }
// 64-bit code (its code segment); the arguments of a system call follow
// the program's own calling convention (a 32-bit program under a 64-bit
// trap uses the i386 one).
bool long_mode(const user_regs_struct& r) { return r.cs == 0x33; }
void skip_syscall(user_regs_struct& r, long result)
{
    r.orig_rax = static_cast<uint64_t>(-1);
    r.rax = static_cast<uint64_t>(result);
}
uint64_t syscall_arg(const user_regs_struct& r, int i)
{
    if (long_mode(r)) {
        const uint64_t a[] = {r.rdi, r.rsi, r.rdx, r.r10, r.r8};
        return a[i];
    }
    const uint64_t a[] = {r.rbx & 0xFFFFFFFF, r.rcx & 0xFFFFFFFF, r.rdx & 0xFFFFFFFF, r.rsi & 0xFFFFFFFF,
                          r.rdi & 0xFFFFFFFF};
    return a[i];
}
#elif defined(__i386__)
uint64_t ip(const user_regs_struct& r) { return static_cast<uint32_t>(r.eip); }
void set_ip(user_regs_struct& r, uint64_t v) { r.eip = static_cast<long>(v); }
uint64_t ax(const user_regs_struct& r) { return static_cast<uint32_t>(r.eax); }
void set_ax(user_regs_struct& r, uint64_t v) { r.eax = static_cast<long>(v); }
uint16_t dx(const user_regs_struct& r) { return static_cast<uint16_t>(r.edx); }
bool long_mode(const user_regs_struct&) { return false; }
void skip_syscall(user_regs_struct& r, long result)
{
    r.orig_eax = -1;
    r.eax = result;
}
uint64_t syscall_arg(const user_regs_struct& r, int i)
{
    const long a[] = {r.ebx, r.ecx, r.edx, r.esi, r.edi};
    return static_cast<uint32_t>(a[i]);
}
#else
#error "the port trap runs x86 programs from x86"
#endif

// ---- The system calls the trap answers, told apart by the seccomp filter's data.

enum : uint16_t { call_port_access = 1, call_pread = 2, call_pwrite = 3, call_flock = 4 };

struct arch_calls {
    uint32_t audit_arch;
    long iopl, ioperm, pread, pwrite, flock;
};
// x86-64 and i386 numbers; a 64-bit trap may trace a 32-bit program.
constexpr arch_calls calls_x86_64{audit_arch_x86_64, 172, 173, 17, 18, 73};
constexpr arch_calls calls_i386{audit_arch_i386, 110, 101, 180, 181, 143};

void add_arch_filter(std::vector<sock_filter>& f, const arch_calls& a, bool pci_sysfs)
{
    // if (arch != a) skip this block
    const uint8_t block = pci_sysfs ? 11 : 5;
    f.push_back(bpf_stmt(bpf_ld_w_abs, offsetof(seccomp_data, arch)));
    f.push_back(bpf_jump(bpf_jeq_k, a.audit_arch, 0, block));
    f.push_back(bpf_stmt(bpf_ld_w_abs, offsetof(seccomp_data, nr)));
    f.push_back(bpf_jump(bpf_jeq_k, static_cast<uint32_t>(a.iopl), 1, 0));
    f.push_back(bpf_jump(bpf_jeq_k, static_cast<uint32_t>(a.ioperm), 0, 1));
    f.push_back(bpf_stmt(bpf_ret_k, seccomp_ret_trace | call_port_access));
    if (pci_sysfs) {
        f.push_back(bpf_jump(bpf_jeq_k, static_cast<uint32_t>(a.pread), 0, 1));
        f.push_back(bpf_stmt(bpf_ret_k, seccomp_ret_trace | call_pread));
        f.push_back(bpf_jump(bpf_jeq_k, static_cast<uint32_t>(a.pwrite), 0, 1));
        f.push_back(bpf_stmt(bpf_ret_k, seccomp_ret_trace | call_pwrite));
        f.push_back(bpf_jump(bpf_jeq_k, static_cast<uint32_t>(a.flock), 0, 1));
        f.push_back(bpf_stmt(bpf_ret_k, seccomp_ret_trace | call_flock));
    }
    f.push_back(bpf_stmt(bpf_ret_k, seccomp_ret_allow));
}

// ---- The child's side: the program's surroundings, then exec.

// Tells the trap why the program could not be started, and ends.
[[noreturn]] void child_fail(int report_fd, const std::string& what)
{
    const std::string line = what + " (" + std::strerror(errno) + ")";
    ssize_t n = ::write(report_fd, line.data(), line.size());
    (void)n;
    _exit(127);
}

bool is_dir(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

void mount_tmpfs(int report, const std::string& where)
{
    if (::mount("zantipor-trap", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0)
        child_fail(report, "cannot mount a private directory on " + where);
}

// Makes `dir` a directory of a private tmpfs when it does not exist: the
// nearest directory above it that does gets an empty tmpfs.
void make_private_dir(int report, const std::string& dir)
{
    if (is_dir(dir))
        return;
    std::string top = dir;
    while (!is_dir(parent_of(top)))
        top = parent_of(top);
    const std::string above = parent_of(top);
    mount_tmpfs(report, above);
    std::string made = above == "/" ? "" : above;
    for (size_t from = made.size() + 1; from <= dir.size();) {
        size_t end = dir.find('/', from);
        if (end == std::string::npos)
            end = dir.size();
        made = dir.substr(0, end);
        if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST)
            child_fail(report, "cannot make " + made);
        from = end + 1;
    }
}

// The board's lock in the program's namespace: the lock's directory shows
// `lock_dir` (opened before anything was mounted), or a fresh empty one.
void place_lock(int report, const setup& s, int lock_dir_fd)
{
    const std::string dir = parent_of(s.lock_path);
    make_private_dir(report, dir);
    if (lock_dir_fd < 0) {
        mount_tmpfs(report, dir);
        return;
    }
    const std::string source = "/proc/self/fd/" + std::to_string(lock_dir_fd);
    if (::mount(source.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
        child_fail(report, "cannot show the board directory at " + dir);
    ::close(lock_dir_fd);
}

// PCI configuration space as the program finds it: no /sys/bus/pci (the
// port pair), or config files whose reads and writes the trap answers.
void place_pci(int report, const setup& s)
{
    if (!s.pci_sysfs) {
        if (is_dir("/sys/bus"))
            mount_tmpfs(report, "/sys/bus");
        return;
    }
    make_private_dir(report, "/sys/bus");
    mount_tmpfs(report, "/sys/bus");
    for (const char* d : {"/sys/bus/pci", "/sys/bus/pci/devices"})
        if (::mkdir(d, 0755) != 0)
            child_fail(report, std::string("cannot make ") + d);
    for (uint32_t a : s.pci_devices) {
        char dir[64];
        std::snprintf(dir, sizeof dir, "/sys/bus/pci/devices/0000:%02x:%02x.%x", a >> 16 & 0xFF, a >> 11 & 0x1F,
                      a >> 8 & 0x7);
        if (::mkdir(dir, 0755) != 0)
            child_fail(report, std::string("cannot make ") + dir);
        const std::string config = std::string(dir) + "/config";
        const int fd = ::open(config.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            child_fail(report, "cannot make " + config);
        ::close(fd);
    }
}

// The program may not have the ports from the kernel, whatever happens:
// CAP_SYS_RAWIO leaves the bounding set (so exec gives it back to no one),
// the permitted, effective and inheritable sets, and no exec can raise the
// privileges again.
void drop_port_capability(int report)
{
    if (::prctl(PR_CAPBSET_DROP, cap_sys_rawio, 0, 0, 0) != 0 && errno != EINVAL)
        child_fail(report, "cannot drop CAP_SYS_RAWIO from the bounding set");
    cap_header head{capability_version_3, 0};
    cap_data data[capability_u32s_3] = {};
    if (::syscall(SYS_capget, &head, data) != 0)
        child_fail(report, "cannot read the capabilities");
    const uint32_t bit = 1u << (cap_sys_rawio % 32);
    auto& word = data[cap_sys_rawio / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    if (::syscall(SYS_capset, &head, data) != 0)
        child_fail(report, "cannot drop CAP_SYS_RAWIO");
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        child_fail(report, "cannot set no_new_privs");
}

void install_filter(int report, bool pci_sysfs)
{
    std::vector<sock_filter> f;
    add_arch_filter(f, calls_x86_64, pci_sysfs);
    add_arch_filter(f, calls_i386, pci_sysfs);
    f.push_back(bpf_stmt(bpf_ret_k, seccomp_ret_allow));
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    if (::prctl(PR_SET_SECCOMP, seccomp_mode_filter, &prog, 0, 0) != 0)
        child_fail(report, "cannot install the system call filter");
}

[[noreturn]] void start_child(const setup& s, int report)
{
    // Stopped until the trap has set its options.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        child_fail(report, "cannot be traced");
    ::raise(SIGSTOP);
    if (::unshare(CLONE_NEWNS) != 0)
        child_fail(report, "cannot make a private mount namespace for the program (the trap needs root)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        child_fail(report, "cannot make the program's mounts private");
    // Opened in the new namespace (a bind mount takes no directory of
    // another), before anything is mounted over it.
    int lock_dir_fd = -1;
    if (!s.lock_dir.empty()) {
        lock_dir_fd = ::open(s.lock_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (lock_dir_fd < 0)
            child_fail(report, "cannot open " + s.lock_dir);
    }
    place_pci(report, s);
    place_lock(report, s, lock_dir_fd);
    drop_port_capability(report);
    install_filter(report, s.pci_sysfs);
    // LeakSanitizer stops a process's threads with ptrace to look for
    // leaks, which a traced process cannot: a program built with it would
    // end on its fatal error. The sanitizers' other checks stay on.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizer && *sanitizer ? sanitizer : "") +
                                (sanitizer && *sanitizer ? ":" : "") + "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::execv(s.program.c_str(), s.args.data());
    child_fail(report, "cannot run " + s.program);
}

// ---- The trap's side.

class tracer {
public:
    tracer(const setup& s, pid_t pid) : m_s(s), m_pid(pid) {}

    outcome serve();

private:
    bool regs(user_regs_struct& r) { return ::ptrace(PTRACE_GETREGS, m_pid, nullptr, &r) == 0; }
    bool set_regs(user_regs_struct& r) { return ::ptrace(PTRACE_SETREGS, m_pid, nullptr, &r) == 0; }
    void resume(int sig) { ::ptrace(PTRACE_CONT, m_pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig))); }
    const port_insn& insn_at(uint64_t addr, bool long_mode);
    bool port_fault(outcome& end);
    void system_call();
    long serve_config(bool write, uint64_t fd, uint64_t buf, uint64_t count, uint64_t offset);
    std::string fd_path(uint64_t fd) const;
    void lock_taken();
    bool runs_natively(std::string& message);
    outcome refuse(const std::string& message);

    const setup& m_s;
    pid_t m_pid;
    std::unordered_map<uint64_t, port_insn> m_decoded;
    // A flock of the board's lock is under way: its result comes at the
    // system call's exit.
    bool m_locking = false;
    bool m_exec_seen = false;
};

const port_insn& tracer::insn_at(uint64_t addr, bool long_mode)
{
    auto found = m_decoded.find(addr);
    if (found != m_decoded.end())
        return found->second;
    uint8_t code[16];
    size_t have = 0;
    while (have + sizeof(long) <= sizeof code) {
        errno = 0;
        const long word = ::ptrace(PTRACE_PEEKTEXT, m_pid, reinterpret_cast<void*>(static_cast<uintptr_t>(addr + have)), nullptr);
        if (errno != 0)
            break;
        std::memcpy(code + have, &word, sizeof word);
        have += sizeof word;
    }
    return m_decoded.emplace(addr, decode_port_insn(code, have, long_mode)).first->second;
}

// At the program's exec: the process must run the program's own code. A
// binfmt_misc handler (qemu-i386-static for 32-bit x86 programs, say) runs
// an interpreter in its place; its ports are no instructions of the
// processor, and its system calls are not the program's.
bool tracer::runs_natively(std::string& message)
{
    const std::string exe = "/proc/" + std::to_string(m_pid) + "/exe";
    struct stat running {};
    struct stat wanted {};
    // Without /proc there is nothing to tell by; the program is served.
    if (::stat(exe.c_str(), &running) != 0 || ::stat(m_s.program.c_str(), &wanted) != 0)
        return true;
    if (running.st_dev == wanted.st_dev && running.st_ino == wanted.st_ino)
        return true;
    char target[4096];
    const ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
    const std::string interpreter = n > 0 ? std::string(target, static_cast<size_t>(n)) : "another program";
    message = "cannot serve " + m_s.program + ": the kernel runs it through " + interpreter +
              " (an interpreter, or a binfmt_misc handler such as qemu-user's); the trap serves only programs "
              "the processor runs itself";
    return false;
}

outcome tracer::refuse(const std::string& message)
{
    kill_program();
    outcome o;
    o.kind = outcome::refused;
    o.message = message;
    return o;
}

// A SIGSEGV of the kernel's own (a general protection fault): a port
// instruction is served and stepped over (true); any other is the program's.
bool tracer::port_fault(outcome& end)
{
    user_regs_struct r;
    if (!regs(r))
        return false;
    const port_insn& insn = insn_at(ip(r), long_mode(r));
    char at[32];
    std::snprintf(at, sizeof at, "0x%llx", static_cast<unsigned long long>(ip(r)));
    switch (insn.kind) {
    case port_insn::none:
        return false;
    case port_insn::string:
        end = refuse("the program executed the string port instruction " + insn.text + " at " + at +
                     ", which the trap does not serve");
        return true;
    case port_insn::undecodable:
        end = refuse("the program executed a port instruction the trap cannot decode (" + insn.text + ") at " + at);
        return true;
    case port_insn::in:
    case port_insn::out:
        break;
    }
    const uint16_t port = insn.immediate ? insn.port : dx(r);
    const uint64_t a = ax(r);
    if (insn.kind == port_insn::out) {
        if (insn.width == 1)
            outportb(port, static_cast<uint8_t>(a));
        else if (insn.width == 2)
            outportw(port, static_cast<uint16_t>(a));
        else
            outportl(port, static_cast<uint32_t>(a));
    } else if (insn.width == 1) {
        set_ax(r, (a & ~uint64_t{0xFF}) | inportb(port));
    } else if (insn.width == 4) {
        // A 32-bit result clears the upper half of RAX, as every 32-bit
        // register write does in 64-bit code.
        set_ax(r, inportl(port));
    } else {
        end = refuse("the program executed " + insn.text + " at " + at +
                     ": the simulated board has no 16-bit port reads");
        return true;
    }
    set_ip(r, ip(r) + insn.length);
    set_regs(r);
    resume(0);
    return true;
}

// A pread or pwrite of a PCI config file under /sys/bus/pci, answered
// here; -1 when the file is another one (the call then goes on to the
// kernel).
std::string tracer::fd_path(uint64_t fd) const
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", static_cast<int>(m_pid),
                  static_cast<unsigned long long>(fd));
    char path[256];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

long tracer::serve_config(bool write, uint64_t fd, uint64_t buf, uint64_t count, uint64_t offset)
{
    const std::string path = fd_path(fd);
    unsigned bus, dev, fn;
    char tail[16];
    if (std::sscanf(path.c_str(), "/sys/bus/pci/devices/0000:%2x:%2x.%1x/%15s", &bus, &dev, &fn, tail) != 4 ||
        std::strcmp(tail, "config") != 0)
        return -1;
    const uint32_t device = bus << 16 | dev << 11 | fn << 8;
    // Configuration mechanism #1 reaches the first 256 bytes.
    constexpr uint64_t space = 256;
    if (offset >= space)
        return 0;
    const uint64_t len = count < space - offset ? count : space - offset;
    uint8_t bytes[space];
    iovec local{bytes, static_cast<size_t>(len)};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(buf)), static_cast<size_t>(len)};
    if (write) {
        // Whole registers only, as the tool writes them.
        if (offset % 4 != 0 || len % 4 != 0)
            return -EINVAL;
        if (::process_vm_readv(m_pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(len))
            return -EFAULT;
        for (uint64_t i = 0; i < len; i += 4)
            m_s.pci_write(device | static_cast<uint32_t>(offset + i),
                          static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                              static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24);
        return static_cast<long>(len);
    }
    for (uint64_t reg = offset & ~uint64_t{3}; reg < offset + len; reg += 4) {
        const uint32_t v = m_s.pci_read(device | static_cast<uint32_t>(reg));
        for (unsigned b = 0; b < 4; ++b)
            if (reg + b >= offset && reg + b < offset + len)
                bytes[reg + b - offset] = static_cast<uint8_t>(v >> (8 * b));
    }
    if (::process_vm_writev(m_pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(len))
        return -EFAULT;
    return static_cast<long>(len);
}

void tracer::system_call()
{
    unsigned long which = 0;
    ::ptrace(PTRACE_GETEVENTMSG, m_pid, nullptr, &which);
    user_regs_struct r;
    if (!regs(r)) {
        resume(0);
        return;
    }
    if (which == call_port_access) {
        // iopl and ioperm succeed without reaching the kernel.
        skip_syscall(r, 0);
        set_regs(r);
    } else if (which == call_pread || which == call_pwrite) {
        const long done = serve_config(which == call_pwrite, syscall_arg(r, 0), syscall_arg(r, 1),
                                       syscall_arg(r, 2),
                                       long_mode(r) ? syscall_arg(r, 3) : syscall_arg(r, 3) | syscall_arg(r, 4) << 32);
        if (done != -1) {
            skip_syscall(r, done);
            set_regs(r);
        }
    } else if (which == call_flock && (syscall_arg(r, 1) & LOCK_EX) != 0 &&
               fd_path(syscall_arg(r, 0)) == m_s.lock_path) {
        m_locking = true;
        ::ptrace(PTRACE_SYSCALL, m_pid, nullptr, nullptr);
        return;
    }
    resume(0);
}

// The exit of the board lock's flock.
void tracer::lock_taken()
{
    m_locking = false;
    user_regs_struct r;
    if (regs(r) && ax(r) == 0 && m_s.lock_held)
        m_s.lock_held();
    resume(0);
}

outcome tracer::serve()
{
    for (;;) {
        int st;
        const pid_t got = ::waitpid(m_pid, &st, __WALL);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return refuse(std::string("lost the program (") + std::strerror(errno) + ")");
        }
        if (WIFEXITED(st))
            return outcome{outcome::exited, WEXITSTATUS(st), ""};
        if (WIFSIGNALED(st))
            return outcome{outcome::killed, WTERMSIG(st), ""};
        if (!WIFSTOPPED(st))
            continue;
        const int sig = WSTOPSIG(st);
        const int event = st >> 16;
        if (sig == (SIGTRAP | 0x80) && m_locking) {
            lock_taken();
            continue;
        }
        if (event == PTRACE_EVENT_SECCOMP) {
            system_call();
            continue;
        }
        if (event == PTRACE_EVENT_EXEC && !m_exec_seen) {
            m_exec_seen = true;
            std::string why;
            if (!runs_natively(why))
                return refuse(why);
        }
        if (event != 0) {
            resume(0);
            continue;
        }
        siginfo_t si;
        if (::ptrace(PTRACE_GETSIGINFO, m_pid, nullptr, &si) != 0) {
            resume(0); // a group stop
            continue;
        }
        // The kernel's own SIGSEGV: a general protection fault, as a port
        // instruction without I/O privilege raises.
        if (sig == SIGSEGV && si.si_code == SI_KERNEL) {
            outcome end;
            if (port_fault(end)) {
                if (end.kind == outcome::refused)
                    return end;
                continue;
            }
        }
        // Any other signal is the program's own, delivered as it came.
        resume(sig);
    }
}

} // namespace

outcome run(const setup& s)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return outcome{outcome::refused, 0, std::string("cannot start the program (") + std::strerror(errno) + ")"};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        start_child(s, report[1]);
    }
    ::close(report[1]);
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        return outcome{outcome::refused, 0, std::string("cannot start the program (") + std::strerror(err) + ")"};
    }
    g_child = pid;
    int st;
    while (::waitpid(pid, &st, __WALL) < 0 && errno == EINTR) {
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(static_cast<long>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC |
                                                        PTRACE_O_TRACESYSGOOD)));
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    outcome o = tracer(s, pid).serve();
    g_child = 0;
    // The program that could not be started says why.
    char why[512];
    ssize_t n;
    do
        n = ::read(report[0], why, sizeof why - 1);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n > 0 && o.kind == outcome::exited && o.code == 127) {
        o.kind = outcome::refused;
        o.message = std::string(why, static_cast<size_t>(n));
    }
    return o;
}

void signal_program(int sig)
{
    if (const pid_t pid = g_child; pid > 0)
        ::kill(pid, sig);
}

void kill_program()
{
    const pid_t pid = g_child;
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    for (;;) {
        int st;
        if (::waitpid(pid, &st, __WALL) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (WIFEXITED(st) || WIFSIGNALED(st))
            break;
    }
    g_child = 0;
}

} // namespace trap
