// Repeated executions allocate nothing once warmed up: neither memo hits nor
// full runs over changed inputs. This binary counts every allocation: the
// global operator new and delete are replaced below, and the C allocation
// functions (calloc for arena blocks, mmap for large ones) are wrapped at
// link time (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/calls_codec.h"
#include "archive/container.h"
#include "archive/labels.h"
#include "archive/plan_steps.h"
#include "archive/ports.h"
#include "exec/buffer_arena.h"
#include "exec/session.h"
#include "support/archive_fixtures.h"
#include "tessary/tessary.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};

void note_allocation() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

// Allocations made while `f` runs.
template <class F>
std::size_t allocations_during(F&& f) {
  g_allocations = 0;
  g_counting = true;
  f();
  g_counting = false;
  return g_allocations.load();
}

}  // namespace

extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void* __real_aligned_alloc(std::size_t, std::size_t);
int __real_posix_memalign(void**, std::size_t, std::size_t);
void* __real_mmap(void*, std::size_t, int, int, int, off_t);

void* __wrap_malloc(std::size_t n) {
  note_allocation();
  return __real_malloc(n);
}
void* __wrap_calloc(std::size_t count, std::size_t n) {
  note_allocation();
  return __real_calloc(count, n);
}
void* __wrap_realloc(void* p, std::size_t n) {
  note_allocation();
  return __real_realloc(p, n);
}
void* __wrap_aligned_alloc(std::size_t align, std::size_t n) {
  note_allocation();
  return __real_aligned_alloc(align, n);
}
int __wrap_posix_memalign(void** p, std::size_t align, std::size_t n) {
  note_allocation();
  return __real_posix_memalign(p, align, n);
}
void* __wrap_mmap(void* addr, std::size_t n, int prot, int flags, int fd, off_t offset) {
  note_allocation();
  return __real_mmap(addr, n, prot, flags, fd, offset);
}
}

// Every form of operator new goes through the (wrapped, counted) malloc and
// every delete through free. g++ sees a replaced delete inlined after a
// library new and takes the pair for a mismatch; here it is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new(std::size_t n, std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  void* p = nullptr;
  if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, n == 0 ? 1 : n) == 0) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return ::operator new(n, a, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace tessary {
namespace {

// A loaded session with caller-side input and output buffers, driven
// through the C interface the way a host drives it.
class Host {
 public:
  explicit Host(const Bytes& archive) : handle_(tessary_session_load(archive.data(), archive.size())) {
    EXPECT_GE(handle_, 0);
    const auto n_in = static_cast<std::size_t>(tessary_session_input_count(handle_));
    const auto n_out = static_cast<std::size_t>(tessary_session_output_count(handle_));
    inputs_.resize(n_in);
    outputs_.resize(n_out);
    for (std::size_t i = 0; i < n_out; ++i) {
      outputs_[i].resize(static_cast<std::size_t>(tessary_session_output_byte_len(handle_, static_cast<int32_t>(i))));
    }
  }
  ~Host() { tessary_session_close(handle_); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::vector<float>& input(std::size_t i) { return inputs_[i]; }
  const std::vector<std::uint8_t>& output(std::size_t i) const { return outputs_[i]; }
  std::size_t input_count() const { return inputs_.size(); }

  // Pointer tables are rebuilt outside any counted window; execute itself
  // only reads them.
  void prepare() {
    in_ptrs_.clear();
    in_lens_.clear();
    out_ptrs_.clear();
    out_caps_.clear();
    for (auto& in : inputs_) {
      in_ptrs_.push_back(reinterpret_cast<const std::uint8_t*>(in.data()));
      in_lens_.push_back(in.size() * sizeof(float));
    }
    for (auto& out : outputs_) {
      out_ptrs_.push_back(out.data());
      out_caps_.push_back(out.size());
    }
  }
  int32_t execute() {
    return tessary_session_execute(handle_, in_ptrs_.data(), in_lens_.data(), in_ptrs_.size(), out_ptrs_.data(),
                                   out_caps_.data(), out_ptrs_.size());
  }

 private:
  int32_t handle_;
  std::vector<std::vector<float>> inputs_;
  std::vector<std::vector<std::uint8_t>> outputs_;
  std::vector<const std::uint8_t*> in_ptrs_;
  std::vector<std::size_t> in_lens_;
  std::vector<std::uint8_t*> out_ptrs_;
  std::vector<std::size_t> out_caps_;
};

Bytes compile(const std::string& text) {
  const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
  std::uint8_t probe;
  const int32_t len = tessary_compile_source(t, text.size(), &probe, 0);
  EXPECT_GT(len, 0) << (tessary_last_error_message() ? tessary_last_error_message() : "");
  if (len <= 0) return {};
  Bytes archive(static_cast<std::size_t>(len));
  tessary_compile_source(t, text.size(), archive.data(), archive.size());
  return archive;
}

float as_float(const std::vector<std::uint8_t>& bytes, std::size_t i) {
  float f;
  std::memcpy(&f, bytes.data() + i * 4, 4);
  return f;
}

// Six inputs and six outputs, so the input and output label lists, the memo
// keys and the memo entries all hold more labels than fit inline. The norms
// and gemm take three inputs each.
constexpr const char* kBlock =
    "input x: f32[4, 8]\n"
    "input r: f32[4, 8]\n"
    "input g: f32[8]\n"
    "input b: f32[8]\n"
    "input w: f32[8, 8]\n"
    "input c: f32[4, 8]\n"
    "let h: f32[4, 8] = add_rms_norm(x, r, g)\n"
    "let n: f32[4, 8] = layer_norm(h, g, b)\n"
    "let m: f32[4, 8] = gemm(n, w, c)\n"
    "let p: f32[4, 8] = matmul(m, w)\n"
    "let s: f32[4, 8] = softmax(p)\n"
    "let t = reduce_sum(s, axes=[1], keepdims=true)\n"
    "let u = mul(s, x)\n"
    "let v = relu(u)\n"
    "output h\n"
    "output n\n"
    "output m\n"
    "output s\n"
    "output t\n"
    "output v\n";

// Fills every input from a seed; different seeds give different bytes.
void fill(Host& host, int seed) {
  for (std::size_t i = 0; i < host.input_count(); ++i) {
    std::vector<float>& in = host.input(i);
    for (std::size_t j = 0; j < in.size(); ++j) {
      in[j] = 0.01f * static_cast<float>((static_cast<std::size_t>(seed) * 31 + i * 7 + j * 3) % 97) - 0.4f;
    }
  }
}

TEST(SteadyState, CompiledBlockAllocatesNothingAfterWarmUp) {
  Host host(compile(kBlock));
  const std::size_t sizes[] = {32, 32, 8, 8, 64, 32};
  ASSERT_EQ(host.input_count(), 6u);
  for (std::size_t i = 0; i < 6; ++i) host.input(i).resize(sizes[i]);

  // Warm-up: a few full runs over distinct inputs bring the arena, the
  // label tables, the memo and the kernels' scratch to their working size.
  for (int seed = 0; seed < 4; ++seed) {
    fill(host, seed);
    host.prepare();
    ASSERT_EQ(host.execute(), 0);
  }

  // Memo hits: the same inputs again.
  int failures = 0;
  std::size_t allocs = allocations_during([&] {
    for (int i = 0; i < 8; ++i) failures += host.execute() != 0;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(allocs, 0u) << "memo hits";

  // Full runs over inputs never seen before: every run labels its inputs,
  // runs every kernel and inserts a new memo entry.
  std::vector<std::vector<std::uint8_t>> seen;
  for (int seed = 100; seed < 124; ++seed) {
    fill(host, seed);
    host.prepare();
    int32_t rc = -1;
    allocs = allocations_during([&] { rc = host.execute(); });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(allocs, 0u) << "new inputs, seed " << seed;
    seen.push_back(host.output(5));
  }
  // Distinct inputs gave distinct results: the runs computed.
  EXPECT_NE(seen.front(), seen.back());

  // Full runs over inputs seen before whose results have left the arena:
  // the memo entry exists but its outputs are gone, so the run recomputes
  // and re-inserts the same key.
  for (int round = 0; round < 2; ++round) {
    for (int seed = 100; seed < 104; ++seed) {
      fill(host, seed);
      host.prepare();
      int32_t rc = -1;
      allocs = allocations_during([&] { rc = host.execute(); });
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(allocs, 0u) << "recurring inputs, seed " << seed;
      EXPECT_EQ(host.output(5), seen[static_cast<std::size_t>(seed - 100)]);
    }
  }
  // The reduce output sums each softmax row: 1 per row.
  for (std::size_t row = 0; row < 4; ++row) EXPECT_NEAR(as_float(host.output(4), row), 1.0f, 1e-5f);
}

// A decode-attention call takes six inputs. No kernel computes it yet, so
// its value comes from the archive's warm-start section: every full run
// labels the call from its six input labels, finds the value resident and
// skips it. Three more inputs change every run (nine inputs in all, more
// than the C interface gathers without a table of its own).
TEST(SteadyState, SixInputCallServedFromWarmStartAllocatesNothing) {
  using testing::port;
  using testing::ref;
  constexpr std::uint32_t kAttnInputs = 6;
  DecodeAttentionCall att;
  att.q = ref(0);
  att.past_k = ref(1);
  att.past_v = ref(2);
  att.new_k = ref(3);
  att.new_v = ref(4);
  att.visibility = ref(5);
  att.output = ref(9);
  att.batch = att.heads = att.kv_heads = att.q_rows = att.past_len = att.new_len = 1;
  att.head_dim = 4;
  att.dtype = DTypeId::F32;
  std::vector<KernelCall> calls = {KernelCall(att),
                                   testing::layout(CallKind::Pad, ref(9), ref(10), 4, DTypeId::F32)};
  std::vector<PortDescriptor> inputs, outputs;
  for (std::uint32_t i = 0; i < kAttnInputs; ++i) {
    inputs.push_back(port(std::string(1, static_cast<char>('a' + i)), i, DTypeId::F32, {4}));
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    inputs.push_back(port(std::string(1, static_cast<char>('u' + i)), 6 + i, DTypeId::F32, {4}));
    calls.push_back(UnaryCall{.kind = CallKind::Neg, .input = ref(6 + i), .output = ref(11 + i), .n = 4,
                              .dtype = DTypeId::F32});
    outputs.push_back(port(std::string(1, static_cast<char>('n' + i)), 11 + i, DTypeId::F32, {4}));
  }
  outputs.push_back(port("att", 10, DTypeId::F32, {4}));

  // The attention inputs hold fixed bytes; the warm value sits under the
  // call's label.
  std::vector<std::vector<float>> attn_inputs;
  LabelList attn_labels;
  for (std::uint32_t i = 0; i < kAttnInputs; ++i) {
    attn_inputs.push_back({float(i), float(i) + 0.5f, -float(i), 2.0f});
    attn_labels.push_back(address_bytes(ByteView(reinterpret_cast<const std::uint8_t*>(attn_inputs[i].data()), 16)));
  }
  const NodeMeta meta = build_node_meta(att);
  ASSERT_EQ(meta.inputs().size(), kAttnInputs);
  const KappaLabel att_label = derive_label(meta.op, meta.params.bytes(), attn_labels);
  const std::vector<float> warm = {0.25f, -1.5f, 3.0f, 8.0f};
  Bytes warm_section;
  auto le32 = [&](std::uint32_t v) {
    for (int b = 0; b < 4; ++b) warm_section.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  };
  le32(1);  // one entry
  le32(0);  // ignored word
  warm_section.insert(warm_section.end(), att_label.bytes().begin(), att_label.bytes().end());
  le32(16);
  const auto* wb = reinterpret_cast<const std::uint8_t*>(warm.data());
  warm_section.insert(warm_section.end(), wb, wb + 16);

  std::vector<Section> sections;
  sections.push_back({static_cast<std::uint8_t>(SectionKind::KernelCalls), *encode_calls(calls)});
  sections.push_back({static_cast<std::uint8_t>(SectionKind::Inputs), *encode_ports(inputs)});
  sections.push_back({static_cast<std::uint8_t>(SectionKind::Outputs), *encode_ports(outputs)});
  sections.push_back({static_cast<std::uint8_t>(SectionKind::WarmStart), warm_section});
  auto archive = assemble_archive(sections);
  ASSERT_TRUE(archive);

  Host host(*archive);
  ASSERT_EQ(host.input_count(), 9u);
  for (std::uint32_t i = 0; i < kAttnInputs; ++i) host.input(i) = attn_inputs[i];
  auto set_z = [&](int seed) {
    for (std::size_t i = 6; i < 9; ++i) {
      host.input(i).assign(4, 0.0f);
      for (std::size_t j = 0; j < 4; ++j) host.input(i)[j] = static_cast<float>(seed * 10 + static_cast<int>(i + j));
    }
    host.prepare();
  };
  for (int seed = 0; seed < 4; ++seed) {
    set_z(seed);
    ASSERT_EQ(host.execute(), 0);
  }
  int failures = 0;
  std::size_t allocs = allocations_during([&] {
    for (int i = 0; i < 4; ++i) failures += host.execute() != 0;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(allocs, 0u) << "memo hits";
  for (int seed = 10; seed < 30; ++seed) {
    set_z(seed);
    int32_t rc = -1;
    allocs = allocations_during([&] { rc = host.execute(); });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(allocs, 0u) << "seed " << seed;
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_EQ(as_float(host.output(0), j), -host.input(6)[j]);
      EXPECT_EQ(as_float(host.output(3), j), warm[j]);
    }
  }
}

TEST(SteadyState, LendingSixInputsStaysInline) {
  BufferArena arena;
  for (std::uint32_t slot = 0; slot < 7; ++slot) ASSERT_TRUE(arena.bind_fresh(slot, 64));
  std::vector<BufferRef> inputs;
  for (std::uint32_t slot = 0; slot < 6; ++slot) inputs.push_back(BufferRef::whole(slot));
  const BufferRef output = BufferRef::whole(6);
  std::optional<SplitBorrow> lent;
  const std::size_t allocs = allocations_during([&] { lent = arena.split_borrow(output, inputs); });
  EXPECT_EQ(allocs, 0u);
  ASSERT_TRUE(lent);
  ASSERT_EQ(lent->size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(lent->input(i).data(), arena.read(inputs[i]).data());
}

}  // namespace
}  // namespace tessary
