/*
 * Checks the list of flash ranges to preserve and the copier that cuts blocks of flash into pieces
 * along those ranges. A test hands its ranges to owned_list, which appends, sorts and later frees
 * them; walk then takes one copier through the blocks in ascending order and records its steps
 * until each block ends. preserved_bytes reduces that record to one flag per byte, for tests that
 * compare coverage rather than exact steps. The remaining tests check capacity, overlap and sort
 * order on the list functions themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ops/bios/skip_area.h"
#include "bios_models.h"

namespace {

// Kind 0 ends a block, 1 steps on to the next range, 2 is a piece to copy and 3 one to preserve.
// Offset and length are zero for kinds 0 and 1.
struct piece {
    int kind;
    uint32_t offset;
    int len;
    bool operator==(const piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const piece& p)
{
    return os << '{' << p.kind << ", 0x" << std::hex << p.offset << ", 0x" << p.len << std::dec
              << '}';
}

struct owned_list {
    skip_area_list list;
    explicit owned_list(const std::vector<skip_area>& areas)
    {
        // EXPECT rather than ASSERT: a fatal assertion returns from the function, which does not
        // compile in a constructor.
        EXPECT_EQ(init_skip_area_list(&list), 0);
        for (const auto& a : areas)
            EXPECT_EQ(append_skip_area_list(&list, a.area_offset, a.area_size), 0);
        sort_skip_area_list(&list);
    }
    ~owned_list() { free_skip_area_list(&list); }
};

// Every step of every block, kind 1 included.
std::vector<piece> walk(const skip_area_list& list,
                        const std::vector<std::pair<uint32_t, int>>& blocks)
{
    skip_copier c;
    // The copier is set up once for all blocks, so its place in the list carries over from one to
    // the next.
    init_skip_copier(&c, &list);
    std::vector<piece> out;
    for (const auto& [off, len] : blocks) {
        skip_copier_enter_block(&c, off, len);
        skip_copier_iteration it;
        do {
            skip_copier_iterate(&c, &it);
            out.push_back({it.piece_kind, it.piece_kind >= 2 ? it.piece_offset : 0,
                           it.piece_kind >= 2 ? it.piece_len : 0});
        } while (it.piece_kind != skip_piece_end);
    }
    return out;
}

// Which bytes of the blocks come out preserved (true) or copied (false).
std::vector<bool> preserved_bytes(const skip_area_list& list,
                                  const std::vector<std::pair<uint32_t, int>>& blocks)
{
    std::vector<bool> out;
    for (const auto& p : walk(list, blocks))
        if (p.kind >= 2)
            out.insert(out.end(), static_cast<size_t>(p.len), p.kind == skip_piece_preserve);
    return out;
}

} // namespace

TEST(SkipCopier, WorkedExampleOfTheTopSector)
{
    // Given out of order and sorted by owned_list. The block ends at 0x40000: 0x3F000 + 0x800 =
    // 0x3F800 starts the copy, which runs 0x7B0 bytes to 0x3FFB0; after the six kept bytes 0x4A
    // remain from 0x3FFB6.
    owned_list l({{0x3FFB0, 6}, {0x3F000, 0x800}});
    const std::vector<piece> expect = {
        {3, 0x3F000, 0x800}, {1, 0, 0}, {2, 0x3F800, 0x7B0}, {3, 0x3FFB0, 6},
        {1, 0, 0},           {2, 0x3FFB6, 0x4A}, {0, 0, 0},
    };
    EXPECT_EQ(walk(l.list, {{0x3F000, 0x1000}}), expect);
}

TEST(SkipCopier, HalfBlocksGiveTheSameBytesAsOneBlock)
{
    owned_list l({{0x3F000, 0x800}, {0x3FFB0, 6}});
    EXPECT_EQ(preserved_bytes(l.list, {{0x3F000, 0x800}, {0x3F800, 0x800}}),
              preserved_bytes(l.list, {{0x3F000, 0x1000}}));
}

TEST(SkipCopier, EmptyListCopiesEveryBlockWhole)
{
    owned_list l({});
    const std::vector<piece> expect = {{2, 0, 0x1000}, {0, 0, 0}, {2, 0x1000, 0x1000}, {0, 0, 0}};
    EXPECT_EQ(walk(l.list, {{0, 0x1000}, {0x1000, 0x1000}}), expect);
}

TEST(SkipCopier, RangeLargerThanTheBlockPreservesEachBlockWhole)
{
    // The range ends at 0x4000, exactly with a block, yet the kind 1 step comes only in the block
    // that starts there, before its copy piece.
    owned_list l({{0x1000, 0x3000}});
    const std::vector<piece> expect = {
        {2, 0, 0x1000},      {0, 0, 0}, {3, 0x1000, 0x1000}, {0, 0, 0}, {3, 0x2000, 0x1000},
        {0, 0, 0},           {3, 0x3000, 0x1000}, {0, 0, 0}, {1, 0, 0}, {2, 0x4000, 0x1000},
        {0, 0, 0},
    };
    EXPECT_EQ(walk(l.list, {{0, 0x1000}, {0x1000, 0x1000}, {0x2000, 0x1000}, {0x3000, 0x1000},
                            {0x4000, 0x1000}}),
              expect);
}

TEST(SkipCopier, EmptyRangeSplitsACopyPieceButPreservesNothing)
{
    owned_list l({{0x80, 0}});
    const std::vector<piece> expect = {{2, 0, 0x80}, {1, 0, 0}, {2, 0x80, 0x80}, {0, 0, 0}};
    EXPECT_EQ(walk(l.list, {{0, 0x100}}), expect);
}

TEST(SkipCopier, EmptyRangeAtOffsetZeroDoesNotPreserveTheBlock)
{
    // Its last byte, computed as offset + size - 1, would wrap to the top of
    // the address space and make the range cover everything.
    owned_list l({{0, 0}});
    const auto bytes = preserved_bytes(l.list, {{0, 0x1000}});
    EXPECT_EQ(bytes, std::vector<bool>(0x1000, false));
}

TEST(SkipCopier, RandomListsSplitBlocksExactly)
{
    std::mt19937 rng(32);
    for (int round = 0; round < 100; ++round) {
        // Sorted, non-overlapping (possibly touching or empty) ranges in 0..0x10000.
        std::vector<skip_area> areas;
        uint32_t pos = rng() % 0x300;
        const int n = static_cast<int>(rng() % 20);
        for (int i = 0; i < n && pos < 0x10000; ++i) {
            // One range in four may reach 0x1FFF bytes, across several blocks; the others stay
            // below 0x40 and may be empty. The last one can run past 0x10000, so `inside` is
            // clipped there.
            const uint32_t size = rng() % 4 == 0 ? rng() % 0x2000 : rng() % 0x40;
            areas.push_back({pos, size});
            pos += size + (rng() % 3 == 0 ? 0 : rng() % 0x800);
        }
        owned_list l(areas);
        ASSERT_EQ(check_skip_area_list_order(&l.list), 0);
        std::vector<bool> inside(0x10000, false);
        for (const auto& a : areas)
            for (uint32_t x = a.area_offset; x < a.area_offset + a.area_size && x < 0x10000; ++x)
                inside[x] = true;

        const int block = rng() % 2 ? 0x1000 : 0x800;
        std::vector<std::pair<uint32_t, int>> blocks;
        for (uint32_t b = 0; b < 0x10000; b += static_cast<uint32_t>(block))
            blocks.push_back({b, block});

        uint32_t next = 0;
        for (const auto& p : walk(l.list, blocks)) {
            if (p.kind < 2)
                continue;
            // Each piece starts where the last one stopped, and the final check puts the end at
            // 0x10000; together they leave no gap and no overlap.
            ASSERT_EQ(p.offset, next) << "pieces must follow one another";
            ASSERT_GE(p.len, 1);
            // Never across a block boundary.
            ASSERT_EQ(p.offset / block, (p.offset + p.len - 1) / block);
            for (uint32_t x = p.offset; x < p.offset + static_cast<uint32_t>(p.len); ++x)
                ASSERT_EQ(inside[x], p.kind == skip_piece_preserve) << "byte 0x" << std::hex << x;
            next = p.offset + static_cast<uint32_t>(p.len);
        }
        EXPECT_EQ(next, 0x10000u);
    }
}

TEST(SkipAreaList, HoldsAtMost64Ranges)
{
    skip_area_list l;
    ASSERT_EQ(init_skip_area_list(&l), 0);
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(append_skip_area_list(&l, i * 0x10, 0x10), 0);
    // The 65th range is refused and changes nothing: the count stays 64 and the last entry keeps
    // offset 63 * 0x10 = 0x3F0.
    EXPECT_EQ(append_skip_area_list(&l, 0x1000, 1), 1);
    EXPECT_EQ(l.n_areas, 64);
    EXPECT_EQ(l.areas[63].area_offset, 0x3F0u);
    free_skip_area_list(&l);

    skip_area_list none{};
    EXPECT_EQ(append_skip_area_list(&none, 0, 1), 1);
    EXPECT_EQ(none.n_areas, 0);
}

TEST(SkipAreaList, OrderCheck)
{
    // Ranges may touch but not overlap: 0x100 + 0x10 = 0x110 is the next offset and passes, while
    // a size of 0x11 reaches one byte into it and fails.
    struct {
        const char* name;
        std::vector<skip_area> areas;
        int result;
    } cases[] = {
        {"empty", {}, 0},
        {"one", {{0x100, 0x10}}, 0},
        {"touching", {{0x100, 0x10}, {0x110, 0x10}}, 0},
        {"one byte over", {{0x100, 0x11}, {0x110, 0x10}}, 1},
        {"same offset", {{0x100, 1}, {0x100, 1}}, 1},
        {"apart", {{0x100, 0x10}, {0x200, 0x10}, {0x300, 1}}, 0},
        {"third overlaps", {{0x100, 0x10}, {0x200, 0x10}, {0x20F, 1}}, 1},
    };
    for (const auto& c : cases) {
        owned_list l(c.areas);
        EXPECT_EQ(check_skip_area_list_order(&l.list), c.result) << c.name;
    }
}

TEST(SkipAreaList, SortsByOffsetUnsigned)
{
    owned_list l({{0x80000000, 1}, {0x3FFB0, 6}, {0x10, 2}, {0x3F000, 0x800}});
    const uint32_t expect[] = {0x10, 0x3F000, 0x3FFB0, 0x80000000};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(l.list.areas[i].area_offset, expect[i]);
    // Size plays no part: a and b compare equal. The offset 0xFFFFFFFF needs a true unsigned
    // comparison, since 5 - 0xFFFFFFFF wraps to 6 and would look greater.
    skip_area a{5, 100}, b{5, 1}, c{0xFFFFFFFF, 0};
    EXPECT_EQ(compare_skip_areas(&a, &b), 0);
    EXPECT_EQ(compare_skip_areas(&a, &c), -1);
    EXPECT_EQ(compare_skip_areas(&c, &a), 1);
}
