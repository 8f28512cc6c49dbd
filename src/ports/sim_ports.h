// Port back end for the simulated board: the five port operations go to the
// board attached here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ports.h"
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
// The board's lock (ports_board_lock): a board kept in a directory has it
// there. Empty (the start): no lock.
void set_sim_board_lock_path(std::string path, std::string private_directory = "");
// The same, found when the run first asks for it (when it takes the lock,
// after the banner): a board that does not exist yet is made only then.
void set_sim_board_lock(std::function<board_lock_place()> where);
// The files the board is kept in (ports_board_files). None at the start.
void set_sim_board_files(std::vector<board_file> files);
