#pragma once
// Analysis and editing of a kernel-call list and its execution plan, shared
// by every pass that rewrites producer-consumer pairs: the compiler's fusion
// and weight packing, and the fusion passes run when a session is loaded.
//
// Uses are read through buffers(): the last reference of a call is its
// output, the others are inputs, and references whose slot is none are
// ignored. Every call of the list counts, whether or not the plan runs it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compute/kernel_call.h"

namespace tessary {

// An execution plan: groups of call indices, run in order (the same type as
// the archive's PlanSteps).
using CallGroups = std::vector<std::vector<std::uint32_t>>;

// Per-slot readers, writers and last reader of a call list, and the slots
// observed from outside the list (output ports, graph outputs), which no
// rewrite may make disappear. Slots come from untrusted archives, so the
// tables are keyed by slot rather than indexed by it.
class SlotUses {
 public:
  explicit SlotUses(std::span<const KernelCall> calls, std::span<const std::uint32_t> observed = {});

  // Input references on the slot; a call reading it twice counts twice.
  std::uint32_t readers(std::uint32_t slot) const;
  // Calls whose output is the slot.
  std::uint32_t writers(std::uint32_t slot) const;
  // Every reference on the slot.
  std::uint32_t uses(std::uint32_t slot) const { return readers(slot) + writers(slot); }
  // The last call, in list order, with an input reference on the slot.
  std::optional<std::size_t> last_reader(std::uint32_t slot) const;
  bool observed(std::uint32_t slot) const { return observed_.contains(slot); }

  // The one call that consumes `slot`, the output of `producer`, when the
  // value is private to that pair: the slot is present and not observed, it
  // has exactly one writer and one reader, and the reader is another call.
  // Callers add their own conditions (such as the reader not having been
  // consumed by an earlier rewrite).
  std::optional<std::size_t> private_consumer(std::uint32_t slot, std::size_t producer) const;

 private:
  struct Entry {
    std::uint32_t readers = 0;
    std::uint32_t writers = 0;
    std::optional<std::size_t> last_reader;
  };
  const Entry* find(std::uint32_t slot) const;

  std::unordered_map<std::uint32_t, Entry> slots_;
  std::unordered_set<std::uint32_t> observed_;
};

// Per call, its position in the run order of the plan (groups in order, each
// group's indices in order): 0, 1, 2, ... Indices outside the list are
// skipped; a call listed twice keeps its last position; a call not in the
// plan has none.
std::vector<std::optional<std::uint64_t>> plan_positions(const CallGroups& plan, std::size_t call_count);

// Per written slot, the index of the last plan group holding a call whose
// output is the slot. Indices outside the list are skipped.
std::unordered_map<std::uint32_t, std::size_t> last_writer_groups(std::span<const KernelCall> calls,
                                                                   const CallGroups& plan);

// The removals and replacements one rewriting pass decides, applied together
// at its end so that call indices stay stable while the pass runs.
class CallEdits {
 public:
  explicit CallEdits(std::size_t call_count) : removed_(call_count, false), replacement_(call_count) {}

  // A removed call is dropped whether or not it also has a replacement.
  // Indices outside the list are ignored.
  void remove(std::size_t call) {
    if (call < removed_.size()) removed_[call] = true;
  }
  void replace(std::size_t call, KernelCall with) {
    if (call < replacement_.size()) replacement_[call] = std::move(with);
  }

  bool removed(std::size_t call) const { return call < removed_.size() && removed_[call]; }
  bool replaced(std::size_t call) const { return call < replacement_.size() && replacement_[call].has_value(); }
  // Removed or replaced: the call has been taken by an earlier rewrite.
  bool consumed(std::size_t call) const { return removed(call) || replaced(call); }
  bool any_removed() const;

  // Replaces the replaced calls in place. When calls were removed, the list
  // keeps the others in order and the plan is renumbered: each group keeps,
  // in order, the new indices of its entries that name surviving calls
  // (entries naming removed calls or lying outside the list are dropped,
  // a call listed twice stays listed twice), and a group left empty is
  // dropped. With nothing removed the plan is left as it is, untouched.
  // Returns whether anything changed.
  bool apply(std::vector<KernelCall>& calls, CallGroups& plan) &&;

 private:
  std::vector<bool> removed_;
  std::vector<std::optional<KernelCall>> replacement_;
};

}  // namespace tessary
