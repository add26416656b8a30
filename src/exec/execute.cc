/*
 * Runs one inference over a session's plan, with buffers in the session's BufferArena. Each value
 * gets a content label, so a result whose label is already resident is bound rather than
 * recomputed. execute labels the inputs, answers from the memo when every remembered output is
 * still resident, and otherwise resets the arena, binds constants and inputs, and calls
 * compute_and_label. compute_and_label walks the plan in order, binding each call's output slot to
 * a resident buffer, a view, an in-place cache append or a fresh buffer the kernel fills.
 * collect_outputs then reads the outputs back by label.
 */
#include "exec/execute.h"

#include <algorithm>
#include <cstring>

#include "compute/cpu/layout/kv_cache_write.h"
#include "exec/dispatch.h"

namespace tessary {

namespace {

std::uint64_t slot_size(const InferenceSession& s, std::uint32_t slot) {
  // A slot past the declared sizes gets a 64-byte buffer, the arena's smallest block.
  return slot < s.slot_sizes.size() ? s.slot_sizes[slot] : 64;
}

// The in-place cache append: only when nothing else can observe the cache
// buffer. Returns false to fall back to a fresh output and the kernel.
bool cache_write_in_place(InferenceSession& s, const KvCacheWriteCall& call, const NodeMeta& m,
                          const KappaLabel& cache_label) {
  // A zero bucket would make the modulo below undefined, and more new rows than the bucket holds
  // could not be scattered.
  if (call.bucket_rows < call.new_rows || call.bucket_rows == 0 || call.row_bytes == 0) return false;
  std::uint64_t gb, cache_bytes, gn, new_bytes;
  if (__builtin_mul_overflow(std::uint64_t{call.groups}, call.bucket_rows, &gb) ||
      __builtin_mul_overflow(gb, std::uint64_t{call.row_bytes}, &cache_bytes))
    return false;
  auto cache = s.arena.resolve(cache_label);
  if (!cache || cache->size() < cache_bytes) return false;
  const WriteBytes pos_bytes = s.arena.write(call.position);
  if (pos_bytes.size() < 4) return false;
  std::uint32_t pos;
  std::memcpy(&pos, pos_bytes.data(), 4);
  // The position wraps inside the bucket: position 10 in an 8-row bucket writes from row 2.
  pos %= call.bucket_rows;
  // new_rows <= bucket_rows, so this product fits whenever the cache's does.
  gn = std::uint64_t{call.groups} * call.new_rows;
  new_bytes = gn * call.row_bytes;
  const WriteBytes rows = s.arena.write(call.rows);
  if (rows.size() < new_bytes) return false;
  // Stage the new rows: they may live in the very buffer about to be written.
  s.staging.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(new_bytes));
  // Room for every input plus the output. The steal is refused if any slot outside this list still
  // views the cache buffer.
  std::array<std::uint32_t, NodeMeta::kMaxInputs + 1> allowed{};
  std::size_t n_allowed = 0;
  for (std::uint32_t slot : m.inputs()) allowed[n_allowed++] = slot;
  allowed[n_allowed++] = m.output;
  // Stealing removes the cache's label, so no later lookup sees the buffer as holding the old
  // cache contents.
  auto stolen = s.arena.steal_transient(cache_label, std::span(allowed.data(), n_allowed));
  if (!stolen) return false;
  s.arena.bind_stolen(m.output, *stolen);
  auto out = s.arena.write_slot(m.output);
  kv_cache_scatter_rows(s.staging.data(), out->data(), call.groups, call.bucket_rows, call.new_rows, call.row_bytes,
                        pos);
  return true;
}

}  // namespace

std::expected<void, ExecError> compute_and_label(InferenceSession& s) {
  // Run labels start from the session's slot labels and then take each input slot's current label.
  std::copy(s.slot_labels.begin(), s.slot_labels.end(), s.run_labels.begin());
  std::fill(s.boundary_labels.begin(), s.boundary_labels.end(), std::nullopt);
  for (std::size_t i = 0; i < s.inputs.size(); ++i) {
    const std::uint32_t slot = s.inputs[i].slot;
    if (slot < s.run_labels.size()) s.run_labels[slot] = s.input_labels[i];
  }

  LabelList& labels = s.call_labels;  // kept in the session: a spilled list keeps its storage
  for (const PlanStep& group : s.plan) {
    for (std::uint32_t k : group) {
      if (k >= s.calls.size()) return std::unexpected(ExecError::ExecutionFailed);
      const KernelCall& call = s.calls[k];
      const CallDescriptor& d = call.descriptor();
      const NodeMeta& m = s.node_meta[k];
      const std::uint32_t o = m.output;
      if (o >= s.slot_count()) return std::unexpected(ExecError::ExecutionFailed);

      labels.clear();
      bool labelled = true;
      for (std::uint32_t slot : m.inputs()) {
        if (slot >= s.run_labels.size() || !s.run_labels[slot]) {
          labelled = false;
          break;
        }
        labels.push_back(*s.run_labels[slot]);
      }
      std::optional<KappaLabel> label;
      if (labelled) {
        // Operand order should not change the label of an unordered operation, so its input labels
        // are sorted first.
        if (m.unordered && labels.size() >= 2) std::sort(labels.begin(), labels.end());
        switch (d.label) {
          case LabelRule::Derived:
            label = derive_label(m.op, m.params.bytes(), labels);
            break;
          case LabelRule::CarriesFirstInput:
            if (!labels.empty()) label = labels[0];
            break;
        }
      }

      // Only non-output slots may reuse a resident buffer or a view. An output slot always gets
      // its own buffer, filled by a kernel or by the in-place append.
      if (!s.is_output[o]) {
        // The value was already computed under this label, so its buffer is bound and no kernel
        // runs.
        if (label && s.arena.resident(*label)) {
          s.arena.bind_resident(o, *label);
          s.run_labels[o] = label;
          continue;
        }
        // The output shares the first input's buffer at the call's offset and length. No bytes are
        // copied.
        if (d.binding == Binding::ViewOfFirstInput) {
          const BufferRef source = buffers(call)[0];
          s.arena.bind_view(o, source.slot, source.offset, source.len);
          s.run_labels[o] = label;
          continue;
        }
      }

      bool done = false;
      if (s.stealable[k] && label && !labels.empty() && d.binding == Binding::InPlaceCacheWrite) {
        // labels[0] is the label of the existing cache, the first input.
        done = cache_write_in_place(s, *call.get_if<KvCacheWriteCall>(), m, labels[0]);
      }
      if (!done) {
        // bind_fresh hands back a zero-filled buffer sized to the slot's declared bound.
        if (!s.arena.bind_fresh(o, slot_size(s, o))) return std::unexpected(ExecError::ExecutionFailed);
        ++s.kernels_run;
        if (!dispatch(call, s.arena)) return std::unexpected(ExecError::ExecutionFailed);
      }

      // Without a label, every later call that reads this slot is also unlabelled and always runs
      // its kernel.
      if (!label) {
        s.run_labels[o].reset();
      } else if (!s.is_output[o]) {
        // Registering the buffer in the current generation lets the next run find this value
        // resident.
        s.arena.retain(o, *label);
        s.run_labels[o] = label;
      } else {
        // Output slots are retained under a boundary label, while run_labels keeps the ordinary
        // label for later calls in the plan.
        auto boundary = derive_label_boundary(m.op, m.params.bytes(), labels);
        if (!boundary) return std::unexpected(ExecError::ExecutionFailed);
        s.arena.retain(o, *boundary);
        s.boundary_labels[o] = boundary;
        s.run_labels[o] = label;
      }
    }
  }

  s.output_labels.clear();
  for (const PortDescriptor& port : s.outputs) {
    if (port.slot < s.boundary_labels.size() && s.boundary_labels[port.slot]) {
      s.output_labels.push_back(*s.boundary_labels[port.slot]);
      continue;
    }
    // An output without a boundary label is labelled by its bytes, cut to the port's length.
    auto view = s.arena.read_slot(port.slot);
    if (!view) return std::unexpected(ExecError::OutputUnavailable);
    const std::uint64_t n = std::min<std::uint64_t>(port_byte_length(port), view->size());
    const KappaLabel l = address_bytes(view->first(static_cast<std::size_t>(n)));
    s.arena.retain(port.slot, l);
    s.output_labels.push_back(l);
  }
  // The memo maps these input labels to these output labels for the memo check in execute.
  s.memo.insert(s.input_labels, s.output_labels);
  return {};
}

std::expected<std::span<const ReadBytes>, ExecError> collect_outputs(InferenceSession& s) {
  s.output_views.clear();
  const std::size_t count = std::min(s.output_labels.size(), s.outputs.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto bytes = s.arena.resolve(s.output_labels[i]);
    if (!bytes) {
      // Views are cleared on failure so no partial output list is returned.
      s.output_views.clear();
      return std::unexpected(ExecError::OutputUnavailable);
    }
    const std::uint64_t n = std::min<std::uint64_t>(port_byte_length(s.outputs[i]), bytes->size());
    s.output_views.push_back(bytes->first(static_cast<std::size_t>(n)));
  }
  return std::span<const ReadBytes>(s.output_views);
}

std::expected<std::span<const ReadBytes>, ExecError> execute(InferenceSession& s, std::span<const ReadBytes> inputs) {
  if (inputs.size() != s.inputs.size()) return std::unexpected(ExecError::InputCountMismatch);

  s.input_labels.clear();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Input bytes past the port's length are ignored, both for the label and for storage.
    const std::uint64_t n = std::min<std::uint64_t>(inputs[i].size(), port_byte_length(s.inputs[i]));
    const ReadBytes used = inputs[i].first(static_cast<std::size_t>(n));
    InputCacheEntry& cache = s.input_cache[i];
    // The label is recomputed only when the bytes differ from the previous call's bytes for this
    // port.
    if (!(cache.valid && cache.bytes.size() == used.size() &&
          (used.empty() || std::memcmp(cache.bytes.data(), used.data(), used.size()) == 0))) {
      // The entry is marked invalid until its label and bytes match again.
      cache.valid = false;
      cache.label = address_bytes(used);
      cache.bytes.assign(used.begin(), used.end());  // keeps its storage when large enough
      cache.valid = true;
    }
    s.input_labels.push_back(cache.label);
  }

  if (s.memo.get(s.input_labels, s.output_labels)) {
    // Output buffers can be recycled between runs, so a memo hit is used only when every output
    // label still resolves.
    const bool all_resident = std::all_of(s.output_labels.begin(), s.output_labels.end(),
                                          [&](const KappaLabel& l) { return s.arena.resident(l); });
    if (all_resident) return collect_outputs(s);
  }

  // The reset must come first: it frees unprotected buffers and clears the slot bindings that
  // constants and inputs are bound into next.
  s.arena.rebind_reset(s.slot_count());
  for (const auto& [slot, label] : s.constant_labels) s.arena.bind_resident(slot, label);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const ReadBytes used = inputs[i].first(s.input_cache[i].bytes.size());
    // A label that was stored in the previous run reuses that buffer without copying.
    if (!s.arena.store_unbound(s.input_labels[i], used)) return std::unexpected(ExecError::ExecutionFailed);
    s.arena.bind_resident(s.inputs[i].slot, s.input_labels[i]);
  }
  if (auto r = compute_and_label(s); !r) return std::unexpected(r.error());
  return collect_outputs(s);
}

}  // namespace tessary
