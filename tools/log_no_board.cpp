// zantipor-log reads logs and writes pages; it drives no board, so none of
// the files it writes can be one a board is kept in.
#include "platform/ports.h"

std::vector<board_file> ports_board_files()
{
    return {};
}
