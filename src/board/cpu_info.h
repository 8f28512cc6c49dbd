// Processor identification: the model signature in PCI configuration space
// and what each model has in its BIOS region.
#pragma once

#include <cstdint>

struct pll_entry_t {
    const uint8_t* bytes; // num_bytes of them
    const char* name;
};

struct pll_info_t {
    int num_bytes;
    const unsigned long* offsets; // BIOS-region offset of each PLL byte
    const pll_entry_t* table;
    int table_len;
};

extern const pll_info_t pll_info_lf;
extern const pll_info_t pll_info_lg;
extern const pll_entry_t pll_table_lg[];
extern const int pll_table_len_lg;
extern const pll_entry_t pll_table_lf[];
extern const int pll_table_len_lf;

struct cpu_info {
    char model_name[8];
    uint8_t spi_ckdiv;
    int need_fix_mtbf_timer;
    int has_frontdoor;
    int has_crossbar;
    const pll_info_t* pll_info;
    int has_mac1;
};

// 0 when PCI 0/0/0 register 0x90 holds one of the eight model signatures.
int get_cpu_info(cpu_info* info);

// Sets bit 8 of PCI 0/7/0 register 0x40, waits for port 0x72 to read 0 and
// restores the register. Throws hw_timeout if the port never reads 0.
void fix_mtbf_timer();
