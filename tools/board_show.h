// What `zantipor-board show` prints: the board's description, then the map of
// the records at the top of the BIOS region with their plain readings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "sim/board_config.h"

void describe_board(std::ostream& os, const std::filesystem::path& dir, const sim::board_config& cfg);
void show_records(std::ostream& os, const sim::board_config& cfg, const std::vector<uint8_t>& flash);
