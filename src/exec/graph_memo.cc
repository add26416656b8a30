/*
 * An LRU memo: entries sit in one vector, their labels in a second at a fixed per-entry stride,
 * and a power-of-two linear-probing index maps hashes to entry numbers. insert and get both probe
 * with find. A hit moves to the head of the recency list. A miss on a full memo takes over the
 * tail's position, so entries are never renumbered.
 */
#include "exec/graph_memo.h"

#include <algorithm>

namespace tessary {

std::size_t GraphMemo::hash_of(const LabelList& key) { return std::hash<LabelList>{}(key); }

std::span<const KappaLabel> GraphMemo::key_of(std::uint32_t e) const {
  // The key starts at e * stride_ and the outputs follow at once: with stride 8, entry 3 with
  // key_len 2 and out_len 3 holds its key at 24–25 and its outputs at 26–28, leaving 29–31 unused.
  return {labels_.data() + e * stride_, entries_[e].key_len};
}

std::span<const KappaLabel> GraphMemo::outputs_of(std::uint32_t e) const {
  return {labels_.data() + e * stride_ + entries_[e].key_len, entries_[e].out_len};
}

void GraphMemo::reserve_for(std::size_t labels_per_entry) {
  const std::size_t entry_bytes =
      sizeof(Entry) + labels_per_entry * sizeof(KappaLabel) + 2 * sizeof(std::uint32_t);
  // Room is how many entries fit in kReserveBytes, clamped between 1 and the capacity. The index
  // gets the smallest power of two, at least 16, that is at least twice room (2048 slots for room
  // 1024). This keeps the masks valid and the index at most half full.
  const std::size_t room = std::clamp<std::size_t>(kReserveBytes / entry_bytes, 1, std::max<std::size_t>(capacity_, 1));
  entries_.reserve(room);
  stride_ = labels_per_entry;
  labels_.reserve(room * stride_);
  std::size_t slots = 16;
  while (slots < 2 * room) slots *= 2;
  index_.assign(slots, kNil);
}

void GraphMemo::widen(std::size_t stride) {
  std::vector<KappaLabel> wider;
  // Reserves for the entries' whole capacity so later appends at the new stride do not reallocate,
  // and copies only each entry's used labels into its new place.
  wider.reserve(std::max<std::size_t>(entries_.capacity(), 1) * stride);
  wider.resize(entries_.size() * stride);
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const std::size_t n = std::size_t{entries_[e].key_len} + entries_[e].out_len;
    std::copy_n(labels_.data() + e * stride_, n, wider.data() + e * stride);
  }
  labels_.swap(wider);
  stride_ = stride;
}

// Writes the entry's labels: the key when given (otherwise the stored key is
// kept), then the outputs.
void GraphMemo::store(std::uint32_t e, const LabelList* key, const LabelList& outputs) {
  const std::size_t key_len = key != nullptr ? key->size() : entries_[e].key_len;
  // Widening replaces labels_, so the write pointer is taken only afterwards; the stride only ever
  // grows.
  if (key_len + outputs.size() > stride_) widen(key_len + outputs.size());
  KappaLabel* at = labels_.data() + e * stride_;
  if (key != nullptr) std::copy(key->begin(), key->end(), at);
  std::copy(outputs.begin(), outputs.end(), at + key_len);
  entries_[e].key_len = static_cast<std::uint32_t>(key_len);
  entries_[e].out_len = static_cast<std::uint32_t>(outputs.size());
}

std::uint32_t GraphMemo::find(const LabelList& key, std::size_t hash) const {
  if (index_.empty()) return kNil;
  const std::size_t mask = index_.size() - 1;
  // Probing stops at the first empty slot, which exists because the index is kept at most half
  // full; the stored hash is compared before any labels.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t e = index_[i];
    if (e == kNil) return kNil;
    if (entries_[e].hash == hash && std::ranges::equal(key_of(e), key.span())) return e;
  }
}

void GraphMemo::index_insert(std::uint32_t e) {
  // e is already counted in entries_, so a 9th entry against 16 slots gives 18 > 16 and a rebuild
  // to 32.
  if (entries_.size() * 2 > index_.size()) {
    // Every other entry is indexed; e joins after the rebuild.
    std::size_t slots = std::max<std::size_t>(16, index_.size());
    while (slots < entries_.size() * 2) slots *= 2;
    index_.assign(slots, kNil);
    for (std::uint32_t f = 0; f < entries_.size(); ++f) {
      if (f != e) index_place(f);
    }
  }
  index_place(e);
}

void GraphMemo::index_place(std::uint32_t e) {
  const std::size_t mask = index_.size() - 1;
  std::size_t i = entries_[e].hash & mask;
  while (index_[i] != kNil) i = (i + 1) & mask;
  index_[i] = e;
}

void GraphMemo::index_erase(std::uint32_t e) {
  const std::size_t mask = index_.size() - 1;
  std::size_t hole = entries_[e].hash & mask;
  while (index_[hole] != e) hole = (hole + 1) & mask;
  // Backward shift: move later entries of the probe run into the hole.
  for (std::size_t j = (hole + 1) & mask; index_[j] != kNil; j = (j + 1) & mask) {
    const std::size_t home = entries_[index_[j]].hash & mask;
    // An entry may stay only if its home lies cyclically in (hole, j]; otherwise it moves into the
    // hole, since find would stop there and miss it. With mask 15, hole 14 and j 1, homes 15, 0
    // and 1 stay and home 14 moves.
    const bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!between) {
      index_[hole] = index_[j];
      hole = j;
    }
  }
  index_[hole] = kNil;
}

void GraphMemo::unlink(std::uint32_t e) {
  Entry& entry = entries_[e];
  if (entry.newer != kNil) entries_[entry.newer].older = entry.older;
  if (entry.older != kNil) entries_[entry.older].newer = entry.newer;
  if (head_ == e) head_ = entry.older;
  if (tail_ == e) tail_ = entry.newer;
  entry.newer = entry.older = kNil;
}

void GraphMemo::push_front(std::uint32_t e) {
  Entry& entry = entries_[e];
  entry.newer = kNil;
  entry.older = head_;
  if (head_ != kNil) entries_[head_].newer = e;
  head_ = e;
  if (tail_ == kNil) tail_ = e;
}

bool GraphMemo::get(const LabelList& key, LabelList& out) {
  ++tick_;
  const std::uint32_t e = find(key, hash_of(key));
  if (e == kNil) return false;
  entries_[e].stamp = tick_;
  unlink(e);
  push_front(e);
  out.clear();
  for (const KappaLabel& l : outputs_of(e)) out.push_back(l);
  return true;
}

std::optional<LabelList> GraphMemo::get(const LabelList& key) {
  LabelList out;
  if (!get(key, out)) return std::nullopt;
  return out;
}

void GraphMemo::insert(const LabelList& key, const LabelList& outputs) {
  ++tick_;
  const std::size_t hash = hash_of(key);
  if (const std::uint32_t e = find(key, hash); e != kNil) {
    // Replacing an existing key never evicts; the stored key is kept.
    store(e, nullptr, outputs);
    entries_[e].stamp = tick_;
    unlink(e);
    push_front(e);
    return;
  }
  std::uint32_t e;
  if (entries_.size() >= capacity_ && tail_ != kNil) {
    // The tail's index slot is erased before its hash is overwritten below, because index_erase
    // locates the slot by that hash.
    e = tail_;  // the smallest stamp
    unlink(e);
    index_erase(e);
  } else {
    // The first insertion sizes storage from this entry's label count; larger entries later widen
    // the stride.
    if (index_.empty()) reserve_for(key.size() + outputs.size());
    e = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back();
    labels_.resize(entries_.size() * stride_);
  }
  entries_[e].hash = hash;
  store(e, &key, outputs);
  entries_[e].stamp = tick_;
  push_front(e);
  index_insert(e);
}

}  // namespace tessary
