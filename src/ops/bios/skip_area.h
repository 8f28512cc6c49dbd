// A sorted list of byte ranges that a flash rewrite must leave alone, and the
// copier that cuts a block into pieces wholly outside every range (copied)
// or wholly inside one (preserved).
//
// Offsets are in whatever coordinates the caller chooses, as long as the
// list and the blocks use the same ones.
#pragma once

#include <cstdint>

struct skip_area {
    uint32_t area_offset;
    uint32_t area_size;
};

inline constexpr int skip_area_capacity = 64;

struct skip_area_list {
    int32_t n_areas = 0;
    skip_area* areas = nullptr; // room for skip_area_capacity ranges
};

// 0 on success, 1 when the range array cannot be allocated.
int init_skip_area_list(skip_area_list* list);
// Releases the range array, not the list record.
void free_skip_area_list(skip_area_list* list);
// 1 (list unchanged) when there is no array or it is full, else 0.
int append_skip_area_list(skip_area_list* list, uint32_t offset, uint32_t size);
// -1, 0 or 1 as a lies below, at or above b by offset.
int compare_skip_areas(const skip_area* a, const skip_area* b);
void sort_skip_area_list(skip_area_list* list);
// 1 when a range reaches into the next one; only meaningful on a sorted list.
int check_skip_area_list_order(const skip_area_list* list);

// Releases a whole list built on the heap, array and record.
struct skip_area_list_deleter {
    void operator()(skip_area_list* list) const
    {
        free_skip_area_list(list);
        delete list;
    }
};

enum skip_piece_kind : int32_t {
    skip_piece_end = 0,      // block done
    skip_piece_passed = 1,   // a range was passed; nothing handed out, call again
    skip_piece_copy = 2,     // outside every range
    skip_piece_preserve = 3, // inside one range
};

struct skip_copier {
    const skip_area_list* list = nullptr;
    int32_t area_index = 0; // first range that may still matter; persists across blocks
    uint32_t block_pos = 0;
    int32_t block_left = 0;
};

struct skip_copier_iteration {
    int32_t piece_kind = skip_piece_end;
    uint32_t piece_offset = 0;
    int32_t piece_len = 0;
};

void init_skip_copier(skip_copier* c, const skip_area_list* list);
// Blocks must be entered in ascending order and must not overlap.
void skip_copier_enter_block(skip_copier* c, uint32_t offset, int32_t len);
void advance_skip_copier(skip_copier* c, int32_t n);
void set_skip_copier_iteration(skip_copier_iteration* it, int32_t kind, uint32_t offset,
                               int32_t len);
void skip_copier_iterate(skip_copier* c, skip_copier_iteration* it);
