// Requests to stop the run from outside: an operator's Ctrl-C, a
// supervisor's stop, a terminal that closes (SIGINT, SIGTERM, SIGHUP on a
// POSIX system).
//
// A run must never stop with a flash sector half written: between an erase
// and the last page program the sector's contents exist only in the tool's
// memory. A request is therefore only noted when it arrives. The run acts on
// it at its next interrupt point, by throwing `interrupted`, which the
// command line reports like a failed run ("Interrupted", then "Error"), after
// putting the hardware back as at the end of any run. The flash layer makes
// every flash operation an interrupt point; code that writes holds requests
// off (interrupt_hold) from the first erase or program of a sector, or of a
// record, until what it writes is complete and read back.
#pragma once

#include <stdexcept>

class interrupted : public std::runtime_error {
public:
    interrupted() : std::runtime_error("Interrupted") {}
};

// Notes a request to stop. Only sets a flag, so a signal handler may call it.
void interrupt_request() noexcept;
// Whether a request has been noted in this run.
bool interrupt_pending();
// Throws `interrupted` when a request is pending and no hold is in force.
void interrupt_point();
// Forgets a pending request and any hold left by an earlier run in the same
// process (tests run many).
void interrupt_forget();

// Defers acting on requests for as long as it lives; holds nest, and the
// first interrupt point after the outermost one ends acts on a request that
// came in meanwhile. Taking the outermost hold is itself an interrupt point:
// a request already pending ends the run before anything is opened.
class interrupt_hold {
public:
    interrupt_hold();
    ~interrupt_hold();
    interrupt_hold(const interrupt_hold&) = delete;
    interrupt_hold& operator=(const interrupt_hold&) = delete;
};

// The platform's part, defined by the port back end like the port
// operations (a target without such requests defines them empty): from
// stop_requests_catch on, the platform's stop requests reach
// interrupt_request instead of ending the process; stop_requests_release
// puts back whatever handled them before.
void stop_requests_catch();
void stop_requests_release();

// One run's watch for stop requests: forgets what an earlier run in the same
// process left (a request, a hold), catches requests, and releases them when
// it goes, after everything declared after it has been put back.
class stop_request_watch {
public:
    stop_request_watch();
    ~stop_request_watch();
    stop_request_watch(const stop_request_watch&) = delete;
    stop_request_watch& operator=(const stop_request_watch&) = delete;
};
