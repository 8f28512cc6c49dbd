// Where the tool's messages go. Everything the tool prints goes through here,
// so that a test running the tool in-process can collect it.
//
// Messages and prompts reach the terminal as soon as they are printed. The
// progress line of long flash operations is rewritten hundreds of thousands
// of times in a full-disk command, far faster than anyone can read it: it is
// written at once but pushed out at most once per flush interval, and no
// later than that after the last push, also while the tool waits on the
// hardware. Every byte still goes out, in order; only the moments at which
// the stream is flushed change.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>

// Output that cannot go out (its reader has gone) is a request to stop
// (platform/interrupt.h); the rest of the run's text then goes to standard
// error.
//
// The stream the tool prints to: standard output unless redirected.
FILE* con_stream();
// Flushes the current stream, then prints to `f` (nullptr: standard output).
void con_redirect(FILE* f);

// printf to the tool's stream, flushed at once.
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// One whole line: the text, then a line break, flushed at once.
void con_line(const char* text);
// Ends the line that the last output left open (a progress line, which is
// rewritten in place), so that what follows starts on a line of its own.
// Text written to con_stream() directly is not seen.
void con_end_open_line();
void con_flush();

// How long progress output may wait in the stream's buffer: 25 ms, a
// steady picture for the eye. Tests may change it.
std::chrono::milliseconds& con_flush_interval();

// `len` bytes of the progress line; flushed when the last flush is at least
// the flush interval ago.
void con_progress(const char* text, size_t len);
// The tool is waiting on the hardware at `now`: output held back for at
// least the flush interval goes out.
void con_waiting(std::chrono::steady_clock::time_point now);
