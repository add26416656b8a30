/*
 * Decides, for each ColumnRule, which output columns accumulate with fused multiply-add.
 * column_fuses answers for one column by walking the halving split down to its leaf, and
 * all_columns_fuse answers for the whole width. fill_fma_lanes writes the 16-bit lane masks the
 * engines read: it sets every bit, then clears the unfused tails.
 */
#include "compute/cpu/matmul/column_rules.h"

namespace tessary::cpu {
namespace {

// The fused prefix of a leaf of width w.
std::size_t leaf_fused(std::size_t w) { return w / 8 * 8; }

bool halving_all_fuse(std::size_t w) {
  // A leaf fuses completely only when its width is a multiple of 8; n = 128 splits into two leaves
  // of 64 and fuses, while n = 100 gives leaves of 50, which do not.
  if (w <= kLeafWidth) return w % 8 == 0;
  const std::size_t h = w / 2;
  // Halves of an even width are equal; an odd width gives h and h + 1.
  if (w % 2 == 0) return halving_all_fuse(h);
  return halving_all_fuse(h) && halving_all_fuse(h + 1);
}

// Clears the lane bits of the unfused tail of every halving leaf inside
// [start, start + w).
void clear_halving_tails(std::size_t start, std::size_t w, std::uint16_t* lanes) {
  if (w > kLeafWidth) {
    const std::size_t h = w / 2;
    clear_halving_tails(start, h, lanes);
    clear_halving_tails(start + h, w - h, lanes);
    return;
  }
  // A leaf starting at 64 with width 37 keeps 32 fused columns and clears bits 96 to 100.
  for (std::size_t j = start + leaf_fused(w); j < start + w; ++j) {
    lanes[j / 16] = static_cast<std::uint16_t>(lanes[j / 16] & ~(1u << (j % 16)));
  }
}

}  // namespace

bool column_fuses(ColumnRule rule, std::size_t n, std::size_t j) {
  switch (rule) {
    case ColumnRule::Halving: {
      std::size_t start = 0;
      std::size_t w = n;
      while (w > kLeafWidth) {
        const std::size_t h = w / 2;
        // Since j < n, j - start never goes negative. With n = 100 and j = 60, the walk moves to
        // start 50, width 50, and 10 < 48 fuses; j = 99 gives 49, which does not.
        if (j - start < h) {
          w = h;
        } else {
          start += h;
          w -= h;
        }
      }
      return j - start < leaf_fused(w);
    }
    case ColumnRule::Leaf: return j < leaf_fused(n);
    case ColumnRule::Panels: return j < n / 16 * 16;
    case ColumnRule::MulAdd: return false;
  }
  return false;
}

bool all_columns_fuse(ColumnRule rule, std::size_t n) {
  switch (rule) {
    case ColumnRule::Halving: return halving_all_fuse(n);
    case ColumnRule::Leaf: return n % 8 == 0;
    case ColumnRule::Panels: return n % 16 == 0;
    // No column ever fuses, so the answer is true only vacuously, for an empty product.
    case ColumnRule::MulAdd: return n == 0;
  }
  return false;
}

void fill_fma_lanes(ColumnRule rule, std::size_t n, std::uint16_t* lanes) {
  const std::size_t chunks = (n + 15) / 16;
  // Whole chunks are set, so bits past n in the last chunk stay set.
  for (std::size_t c = 0; c < chunks; ++c) lanes[c] = 0xFFFF;
  std::size_t tail_start = n;
  switch (rule) {
    case ColumnRule::Halving: clear_halving_tails(0, n, lanes); return;
    case ColumnRule::Leaf: tail_start = leaf_fused(n); break;
    case ColumnRule::Panels: tail_start = n / 16 * 16; break;
    // Every column below n has its bit cleared.
    case ColumnRule::MulAdd: tail_start = 0; break;
  }
  for (std::size_t j = tail_start; j < n; ++j) {
    lanes[j / 16] = static_cast<std::uint16_t>(lanes[j / 16] & ~(1u << (j % 16)));
  }
}

}  // namespace tessary::cpu
