#include "driver/zantipor.h"

#include "hw/console.h"

int zantipor_main(int, char**)
{
    con_line("ZANTIPOR");
    return 0;
}
