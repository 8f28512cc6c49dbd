// A real-port program run under ptrace, its port instructions and PCI
// configuration accesses served by the five port operations of this
// process (the simulated board's back end), the host's ports never touched.
//
// The program runs in a private mount namespace, without CAP_SYS_RAWIO and
// with no new privileges; iopl and ioperm are answered here and never reach
// the kernel. IN and OUT fault (the program has no I/O privilege) and are
// decoded, served and stepped over here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trap {

struct setup {
    std::string program;
    std::vector<char*> args; // argv, nullptr-terminated
    // The program's own board lock (where the real back end puts it), and
    // the directory shown in its place in the program's namespace ("" for a
    // fresh empty one: no other run can see it).
    std::string lock_path;
    std::string lock_dir;
    // PCI configuration space through sysfs config files served here
    // (addresses of the devices to list, as for read_pci); else no
    // /sys/bus/pci, and the program goes through the port pair.
    bool pci_sysfs = false;
    std::vector<uint32_t> pci_devices;
    // Answers a configuration read of the sysfs route.
    std::function<uint32_t(uint32_t address)> pci_read;
    std::function<void(uint32_t address, uint32_t value)> pci_write;
    // Called when the program has taken its board lock (sysfs route only).
    std::function<void()> lock_held;
};

// How the program ended.
struct outcome {
    enum kind_t {
        exited,   // `code`: its exit status
        killed,   // `code`: the signal it died of
        refused,  // the trap ended it: `message` says why
    } kind = exited;
    int code = 0;
    std::string message;
};

// Starts the program and serves it until it ends.
outcome run(const setup& s);

// Sends `sig` to the running program (a signal fault, or one that reached
// the trap); nothing when none runs. Async-signal-safe.
void signal_program(int sig);

// Ends the running program at once (SIGKILL) and waits for it.
void kill_program();

} // namespace trap
