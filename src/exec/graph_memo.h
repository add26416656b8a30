#pragma once
// GraphMemo: a session's whole-run memo from the labels of a run's inputs to
// the labels of its outputs, evicting the entry least recently inserted or
// hit. Every get and insert takes a new tick; the entry with the smallest
// stamp is the tail of an intrusive recency list, so eviction needs no scan.
//
// Storage is laid out so that a run inserting a new entry allocates nothing
// once the memo is in use: the first insertion reserves room for the whole
// capacity (up to kReserveBytes), every entry's labels live at a fixed stride
// in one array, and the hash index holds entry numbers only. An evicted
// entry's place is reused by the next one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "archive/label_list.h"

namespace tessary {

class GraphMemo {
 public:
  static constexpr std::size_t kSessionCapacity = 1024;
  // Room reserved by the first insertion. A memo whose full capacity needs
  // more (entries of very many labels) reserves what fits and grows past it.
  static constexpr std::size_t kReserveBytes = std::size_t{4} << 20;

  explicit GraphMemo(std::size_t capacity = kSessionCapacity) : capacity_(capacity) {}

  // Advances the tick on every call. On a hit, restamps the entry and copies
  // its outputs into `out` (which keeps its storage), returning true.
  bool get(const LabelList& key, LabelList& out);
  std::optional<LabelList> get(const LabelList& key);
  void insert(const LabelList& key, const LabelList& outputs);

  std::size_t size() const { return entries_.size(); }
  std::uint64_t tick() const { return tick_; }
  bool contains(const LabelList& key) const { return find(key, hash_of(key)) != kNil; }

 private:
  static constexpr std::uint32_t kNil = UINT32_MAX;

  struct Entry {
    std::size_t hash = 0;
    std::uint64_t stamp = 0;
    std::uint32_t key_len = 0;
    std::uint32_t out_len = 0;
    std::uint32_t newer = kNil;  // towards the head (most recent)
    std::uint32_t older = kNil;  // towards the tail (least recent)
  };

  static std::size_t hash_of(const LabelList& key);
  std::span<const KappaLabel> key_of(std::uint32_t e) const;
  std::span<const KappaLabel> outputs_of(std::uint32_t e) const;
  void store(std::uint32_t e, const LabelList* key, const LabelList& outputs);
  void reserve_for(std::size_t labels_per_entry);
  void widen(std::size_t stride);

  std::uint32_t find(const LabelList& key, std::size_t hash) const;
  void index_insert(std::uint32_t e);
  void index_erase(std::uint32_t e);
  void index_place(std::uint32_t e);

  void unlink(std::uint32_t e);
  void push_front(std::uint32_t e);

  std::vector<Entry> entries_;
  // Entry e's key and then its outputs, from e * stride_.
  std::vector<KappaLabel> labels_;
  std::size_t stride_ = 0;
  // Open addressing with linear probing over entry numbers; kNil is empty.
  // At most half full.
  std::vector<std::uint32_t> index_;
  std::uint32_t head_ = kNil;
  std::uint32_t tail_ = kNil;
  std::uint64_t tick_ = 0;
  std::size_t capacity_;
};

}  // namespace tessary
