// Stop requests on a POSIX system: the signals an operator's Ctrl-C
// (SIGINT), a supervisor's stop (SIGTERM), a closed terminal (SIGHUP) and a
// standard output whose reader has gone (SIGPIPE: "| head", a logger that
// died) send. Part of every port back end that runs under a POSIX kernel.
#include <signal.h>

#include "platform/interrupt.h"

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int stop_signal_count = sizeof stop_signals / sizeof stop_signals[0];

struct sigaction g_before[stop_signal_count];
bool g_caught = false;

extern "C" void note_stop_request(int)
{
    interrupt_request();
}

} // namespace

void stop_requests_catch()
{
    if (g_caught)
        return;
    struct sigaction sa {};
    sa.sa_handler = note_stop_request;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a read that waits for a pipe or a FIFO (or for its
    // writer to open it) returns at the signal, so that the run can stop
    // instead of waiting for input that may never come.
    sa.sa_flags = 0;
    for (int i = 0; i < stop_signal_count; ++i) {
        sigaction(stop_signals[i], nullptr, &g_before[i]);
        // A signal the process was started to ignore (nohup, a job started
        // in the background by a shell without job control) stays ignored.
        const bool ignored =
            (g_before[i].sa_flags & SA_SIGINFO) == 0 && g_before[i].sa_handler == SIG_IGN;
        if (!ignored)
            sigaction(stop_signals[i], &sa, nullptr);
    }
    g_caught = true;
}

void stop_requests_release()
{
    if (!g_caught)
        return;
    for (int i = 0; i < stop_signal_count; ++i)
        sigaction(stop_signals[i], &g_before[i], nullptr);
    g_caught = false;
}
