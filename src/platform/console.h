// Where the tool's messages go. Everything the tool prints goes through here,
// so that a test running the tool in-process can collect it.
#pragma once

#include <cstdio>

// The stream the tool prints to: standard output unless redirected.
FILE* con_stream();
void con_redirect(FILE* f); // nullptr restores standard output

// printf to the tool's stream.
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// One whole line: the text, then a line break.
void con_line(const char* text);
// Ends the line that the last output left open (a progress line, which is
// rewritten in place), so that what follows starts on a line of its own.
// Text written to con_stream() directly is not seen.
void con_end_open_line();
void con_flush();
