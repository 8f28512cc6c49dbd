// Port back end for the simulated board: the five port operations go to the
// board attached here.
#pragma once

#include <functional>
#include <string>

#include "sim/board.h"

// Attaches `b` (not owned) to the port operations; nullptr detaches. With no
// board attached reads give all ones and writes go nowhere, as on a bus
// with nothing on it.
void attach_sim_board(sim::board* b);
// Attaches the board that `bring_up` returns when the tool first reaches
// for a port, so that a command that never reaches for the hardware never
// brings one up, and a run that waits for the board's lock reads the board
// only once it holds it.
void attach_sim_board_on_open(std::function<sim::board*()> bring_up);
// The board's lock file (ports_board_lock_path): a board kept in a
// directory has it there. Empty (the start): no lock.
void set_sim_board_lock_path(std::string path);
