// The byte ranges of the BIOS region that a BIOS update or verify leaves
// alone: the board's own records, as the model has them and as the
// operator's options leave them to the board.
#pragma once

#include "board/cpu_info.h"
#include "ops/bios/skip_area.h"

// A new sorted, overlap-free list of the ranges to leave alone, as file
// offsets of the loaded image; nullptr after printing the reason. A set
// with_* flag takes that data from the image instead of keeping the board's.
// Release the list with skip_area_list_deleter.
skip_area_list* make_std_skipcopy_list(const cpu_info* cpu, int updating, int with_frontdoor,
                                       int with_kbd, int with_fdd, int with_mtbf,
                                       int with_pll, int skip_acpi);

// What a BIOS update without options keeps from the board, as BIOS-region
// offsets: the list make_std_skipcopy_list gives an update of a 256 KB image
// with no with_* flag. It holds no image data, so no image need be loaded.
skip_area_list* make_board_records_list(const cpu_info* cpu);
