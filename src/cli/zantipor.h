// One run of the tool: one command line, one command.
#pragma once

// Parses the command line (argv[0] is the program name), runs the command
// and returns the exit status. Prints through the console stream.
int zantipor_main(int argc, char** argv);
