/*
 * Searches the part table from the top for all three ID bytes; the returned row points into the
 * static table, so nobody frees it.
 */
#include "flash/flash_info.h"

const flash_info_t* get_flash_info(const uint8_t* id)
{
    for (const auto& row : flash_info_table)
        if (row.id[0] == id[0] && row.id[1] == id[1] && row.id[2] == id[2])
            return &row;
    return nullptr;
}
