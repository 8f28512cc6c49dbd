// The command line of one run, read into a request.
#pragma once

#include <cstdint>

#include "cli/commands.h"
#include "ops/bios/preserved_areas.h"

// Everything the command line decides.
struct request {
    const command_row* command = nullptr;
    const char* file = nullptr;
    const char* text = nullptr;
    uint8_t date[3] = {};
    image_parts with; // u, v: what comes from the image
    int nomd5 = 0;
    int ifempty = 0;
    int force = 0;
    int fast = 0; // wdisk: erase whole blocks at once
    int diff = 0; // u, wdisk: write only the erase units that differ
};


// Parses the command line (argv[0] is the program name). Returns -1 when the
// run goes on, else the exit status of a run that ends here (after printing
// what it must: the usage text, or what is wrong with the second word).
int parse(int argc, char** argv, request& rq);
