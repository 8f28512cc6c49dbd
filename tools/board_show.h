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
// The ISO items, the CPU serial number and the ISO checksum as the tool
// reads them; `flash` holds the BIOS region at `bios_base`.
void show_iso_info(std::ostream& os, const std::vector<uint8_t>& flash, uint32_t bios_base);
