/*
 * Cuts flash blocks into pieces to take from a new image and pieces to preserve, guided by a list
 * of ranges. The list is initialised, filled, sorted and checked before a copier is bound to it;
 * the copier keeps only a pointer, so the list must outlive it. For each block the caller enters
 * it, then iterates until the end piece comes back. The range index survives from block to block,
 * which makes one forward pass enough.
 */
#include "ops/bios/skip_area.h"

#include <algorithm>
#include <new>

int init_skip_area_list(skip_area_list* list)
{
    list->n_areas = 0;
    list->areas = new (std::nothrow) skip_area[skip_area_capacity];
    return list->areas ? 0 : 1;
}

void free_skip_area_list(skip_area_list* list)
{
    // Clearing the pointer makes a second free harmless and has a later append return 1.
    delete[] list->areas;
    list->areas = nullptr;
    list->n_areas = 0;
}

int append_skip_area_list(skip_area_list* list, uint32_t offset, uint32_t size)
{
    if (!list->areas || list->n_areas >= skip_area_capacity)
        return 1;
    list->areas[list->n_areas++] = skip_area{offset, size};
    return 0;
}

int compare_skip_areas(const skip_area* a, const skip_area* b)
{
    if (a->area_offset < b->area_offset)
        return -1;
    return a->area_offset > b->area_offset ? 1 : 0;
}

void sort_skip_area_list(skip_area_list* list)
{
    if (!list->areas)
        return;
    std::sort(list->areas, list->areas + list->n_areas,
              [](const skip_area& a, const skip_area& b) { return compare_skip_areas(&a, &b) < 0; });
}

int check_skip_area_list_order(const skip_area_list* list)
{
    for (int32_t i = 1; i < list->n_areas; ++i) {
        const skip_area& prev = list->areas[i - 1];
        // Ranges that merely touch pass: 0x100 + 0x20 gives 0x120, so a next offset of 0x120 is in
        // order and 0x11F is not.
        if (prev.area_offset + prev.area_size > list->areas[i].area_offset)
            return 1;
    }
    return 0;
}

void init_skip_copier(skip_copier* c, const skip_area_list* list)
{
    c->list = list;
    c->area_index = 0;
    c->block_pos = 0;
    c->block_left = 0;
}

void skip_copier_enter_block(skip_copier* c, uint32_t offset, int32_t len)
{
    c->block_pos = offset;
    c->block_left = len;
}

void advance_skip_copier(skip_copier* c, int32_t n)
{
    c->block_pos += static_cast<uint32_t>(n);
    c->block_left -= n;
}

void set_skip_copier_iteration(skip_copier_iteration* it, int32_t kind, uint32_t offset,
                               int32_t len)
{
    it->piece_kind = kind;
    it->piece_offset = offset;
    it->piece_len = len;
}

// With one range at 0x7FFB0 of 48 bytes, the block at 0x7F000 of 4096 bytes yields copy 0xFB0,
// preserve 48, passed, copy 0x20, end.
void skip_copier_iterate(skip_copier* c, skip_copier_iteration* it)
{
    if (c->block_left <= 0) {
        set_skip_copier_iteration(it, skip_piece_end, 0, 0);
        return;
    }
    const uint32_t s = c->block_pos;
    // Last byte, inclusive, so a block ending at the top of the 32-bit space does not wrap to 0.
    const uint32_t e = c->block_pos + static_cast<uint32_t>(c->block_left) - 1;
    if (c->area_index >= c->list->n_areas) {
        const int32_t n = c->block_left;
        set_skip_copier_iteration(it, skip_piece_copy, s, n);
        advance_skip_copier(c, n);
        return;
    }
    const skip_area& area = c->list->areas[c->area_index];
    const uint32_t a = area.area_offset;
    if (s < a) {
        const int32_t n = e < a ? c->block_left : static_cast<int32_t>(a - s);
        set_skip_copier_iteration(it, skip_piece_copy, s, n);
        advance_skip_copier(c, n);
        return;
    }
    // A range of size 0 has no last byte: it is behind as soon as s reaches
    // its offset (the unsigned z below would otherwise wrap to a - 1 and,
    // at offset 0, to the top of the address space).
    if (area.area_size == 0 || s > a + area.area_size - 1) {
        // Block position stays put here. A range ending exactly at a block's end is passed only in
        // the next block's first call.
        ++c->area_index;
        set_skip_copier_iteration(it, skip_piece_passed, 0, 0);
        return;
    }
    const uint32_t z = a + area.area_size - 1;
    const int32_t n = e <= z ? c->block_left : static_cast<int32_t>(z - s + 1);
    set_skip_copier_iteration(it, skip_piece_preserve, s, n);
    advance_skip_copier(c, n);
}
