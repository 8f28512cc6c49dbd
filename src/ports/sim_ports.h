// Port back end for the simulated board: the five port operations go to the
// board attached here.
#pragma once

#include "sim/board.h"

// Attaches `b` (not owned) to the port operations; nullptr detaches. With no
// board attached reads give all ones and writes go nowhere, as on a bus
// with nothing on it.
void attach_sim_board(sim::board* b);
