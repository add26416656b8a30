/*
 * Counts reads and writes per slot over a kernel-call list, derives run positions and last-writer
 * groups from a plan, and gathers one pass's removals and replacements so they can be committed
 * together. SlotUses is built once from a list and then answers lookups. CallEdits is filled while
 * a pass runs and is then spent by apply, which rewrites the call list and the plan together so
 * that the plan's indices still name the same calls.
 */
#include "compute/call_list.h"

#include <algorithm>

namespace tessary {

SlotUses::SlotUses(std::span<const KernelCall> calls, std::span<const std::uint32_t> observed)
    : observed_(observed.begin(), observed.end()) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const CallBuffers refs = buffers(calls[i]);
    for (std::size_t r = 0; r < refs.size(); ++r) {
      const std::uint32_t slot = refs[r].slot;
      if (slot == kSlotNone) continue;
      // operator[] creates the entry the first time a slot is seen, so only slots that are
      // referenced at least once have entries.
      Entry& e = slots_[slot];
      // Calls are visited in index order, so last_reader ends at the highest index that reads the
      // slot.
      if (r + 1 < refs.size()) {
        ++e.readers;
        e.last_reader = i;
      } else {
        ++e.writers;
      }
    }
  }
}

const SlotUses::Entry* SlotUses::find(std::uint32_t slot) const {
  auto it = slots_.find(slot);
  return it == slots_.end() ? nullptr : &it->second;
}

std::uint32_t SlotUses::readers(std::uint32_t slot) const {
  const Entry* e = find(slot);
  return e != nullptr ? e->readers : 0;
}

std::uint32_t SlotUses::writers(std::uint32_t slot) const {
  const Entry* e = find(slot);
  return e != nullptr ? e->writers : 0;
}

std::optional<std::size_t> SlotUses::last_reader(std::uint32_t slot) const {
  const Entry* e = find(slot);
  return e != nullptr ? e->last_reader : std::nullopt;
}

std::optional<std::size_t> SlotUses::private_consumer(std::uint32_t slot, std::size_t producer) const {
  if (slot == kSlotNone || observed(slot)) return std::nullopt;
  const Entry* e = find(slot);
  if (e == nullptr || e->writers != 1 || e->readers != 1) return std::nullopt;
  // With one reader and one writer, a last reader equal to the producer means the producer reads
  // its own output, so there is no separate consumer.
  if (!e->last_reader || *e->last_reader == producer) return std::nullopt;
  return e->last_reader;
}

std::vector<std::optional<std::uint64_t>> plan_positions(const CallGroups& plan, std::size_t call_count) {
  std::vector<std::optional<std::uint64_t>> position(call_count);
  std::uint64_t next = 0;
  for (const auto& group : plan) {
    for (std::uint32_t k : group) {
      // For example, plan {{2,0},{1}} gives call 2 position 0, call 0 position 1 and call 1
      // position 2.
      if (k < call_count) position[k] = next++;
    }
  }
  return position;
}

std::unordered_map<std::uint32_t, std::size_t> last_writer_groups(std::span<const KernelCall> calls,
                                                                   const CallGroups& plan) {
  std::unordered_map<std::uint32_t, std::size_t> group_of;
  for (std::size_t g = 0; g < plan.size(); ++g) {
    for (std::uint32_t k : plan[g]) {
      if (k >= calls.size()) continue;
      const CallBuffers refs = buffers(calls[k]);
      if (refs.size() == 0) continue;
      const std::uint32_t out = refs.output().slot;
      // Later groups overwrite earlier ones, which is what makes the stored group the last one.
      if (out != kSlotNone) group_of[out] = g;
    }
  }
  return group_of;
}

bool CallEdits::any_removed() const { return std::find(removed_.begin(), removed_.end(), true) != removed_.end(); }

bool CallEdits::apply(std::vector<KernelCall>& calls, CallGroups& plan) && {
  bool changed = false;
  // Only calls that have an edit slot are considered, so a list longer than the edits keeps its
  // extra calls unchanged.
  const std::size_t n = std::min(calls.size(), replacement_.size());
  for (std::size_t i = 0; i < n; ++i) {
    // apply is &&-qualified because it moves the replacements out, which spends the edits.
    if (replacement_[i] && !removed_[i]) {
      calls[i] = std::move(*replacement_[i]);
      changed = true;
    }
  }
  if (!any_removed()) return changed;

  constexpr std::uint32_t kGone = UINT32_MAX;
  std::vector<std::uint32_t> new_index(calls.size(), kGone);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (removed(i)) continue;
    new_index[i] = static_cast<std::uint32_t>(kept);
    // The compaction keeps order in place, and since kept never exceeds i, each move goes
    // backwards onto a slot already handled.
    if (kept != i) calls[kept] = std::move(calls[i]);
    ++kept;
  }
  calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(kept), calls.end());

  CallGroups groups;
  groups.reserve(plan.size());
  for (const auto& step : plan) {
    std::vector<std::uint32_t> g;
    for (std::uint32_t i : step) {
      // With four calls and call 1 removed, new_index is {0, gone, 1, 2}, so plan {{1},{3,0}}
      // becomes {{2,0}}.
      if (i < new_index.size() && new_index[i] != kGone) g.push_back(new_index[i]);
    }
    if (!g.empty()) groups.push_back(std::move(g));
  }
  plan = std::move(groups);
  return true;
}

}  // namespace tessary
