// Several threads at once, for a bounded time: loading, querying, executing
// and closing sessions of their own, executing sessions they share,
// compiling text and building programs, while the main thread closes a
// shared session under them. Every result must be the one a single thread
// computes, or -1 once that session is closed. `make test-tsan` builds this
// test alone under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tessary/tessary.h"

namespace {

constexpr std::string_view kBlock =
    "input x: f32[2, 4]\n"
    "const w: f32[4, 3] = [0.2, -0.5, 1, 0.7, 0.1, -0.3, -0.4, 0.8, 0.5, 0.3, 0, -1]\n"
    "const b: f32[2, 3] = [0.1, 0.2, 0.3, 0.1, 0.2, 0.3]\n"
    "const gamma: f32[3] = [1, 1.5, 0.5]\n"
    "const beta: f32[3] = [0, 0.25, -0.25]\n"
    "let h = matmul(x, w)\n"
    "let z = add(h, b)\n"
    "let n = layer_norm(z, gamma, beta)\n"
    "let p = softmax(n)\n"
    "output p\n";

constexpr std::string_view kReduce =
    "input x: f32[2, 4]\n"
    "let a = tanh(x)\n"
    "let s = reduce_sum(a, axes=[1], keepdims=true)\n"
    "let m = reduce_max(x, axes=[1], keepdims=true)\n"
    "let r = sub(s, m)\n"
    "output r\n";

std::vector<std::uint8_t> compile(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::uint8_t probe = 0;
  const std::int32_t len = tessary_compile_source(p, text.size(), &probe, 0);
  if (len < 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
  if (tessary_compile_source(p, text.size(), out.data(), out.size()) != len) return {};
  return out;
}

// Input k: eight floats that depend on k, so that threads cycle through a
// few distinct input sets (memo hits and misses alternate).
std::vector<float> input(int k) {
  std::vector<float> x(8);
  for (int i = 0; i < 8; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>((k * 7 + i * 3) % 11) - 5.0f;
  return x;
}

constexpr int kInputs = 5;

// Runs the one-input, one-output session; the output bytes or empty on -1.
std::vector<std::uint8_t> run(std::int32_t h, const std::vector<float>& x) {
  const std::int32_t len = tessary_session_output_byte_len(h, 0);
  if (len < 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
  const std::uint8_t* in = reinterpret_cast<const std::uint8_t*>(x.data());
  const std::size_t in_len = x.size() * 4;
  std::uint8_t* out_ptr = out.data();
  const std::size_t cap = out.size();
  if (tessary_session_execute(h, &in, &in_len, 1, &out_ptr, &cap, 1) != 0) return {};
  return out;
}

struct Expected {
  std::vector<std::uint8_t> archive;
  std::vector<std::vector<std::uint8_t>> outputs;  // per input set
};

Expected expected_for(std::string_view text) {
  Expected e;
  e.archive = compile(text);
  const std::int32_t h = tessary_session_load(e.archive.data(), e.archive.size());
  for (int k = 0; k < kInputs; ++k) e.outputs.push_back(run(h, input(k)));
  tessary_session_close(h);
  return e;
}

TEST(SessionStress, ThreadsLoadQueryExecuteAndClose) {
  const Expected block = expected_for(kBlock), reduce = expected_for(kReduce);
  ASSERT_FALSE(block.archive.empty());
  ASSERT_FALSE(reduce.archive.empty());
  for (const auto& o : block.outputs) ASSERT_EQ(o.size(), 24u);
  for (const auto& o : reduce.outputs) ASSERT_EQ(o.size(), 8u);

  // Sessions shared by every thread; `doomed` is closed half way.
  const std::int32_t shared_block = tessary_session_load(block.archive.data(), block.archive.size());
  const std::int32_t shared_reduce = tessary_session_load(reduce.archive.data(), reduce.archive.size());
  const std::int32_t doomed = tessary_session_load(block.archive.data(), block.archive.size());
  ASSERT_GE(shared_block, 0);
  ASSERT_GE(shared_reduce, 0);
  ASSERT_GE(doomed, 0);

  std::atomic<bool> stop{false};
  std::atomic<bool> closing{false};  // set before the close call
  std::atomic<bool> closed{false};   // set after it returned
  std::atomic<int> failures{0};
  std::atomic<std::uint64_t> executions{0};
  auto fail = [&](const char* what) {
    if (failures.fetch_add(1) < 5) ADD_FAILURE() << what;
  };

  auto worker = [&](int t) {
    int k = t;
    while (!stop.load()) {
      k = (k + 1) % kInputs;
      const std::vector<float> x = input(k);
      switch ((t + k) % 4) {
        case 0: {  // a session of its own: load, query, execute, close
          const Expected& e = k % 2 ? block : reduce;
          const std::int32_t h = tessary_session_load(e.archive.data(), e.archive.size());
          if (h < 0) {
            fail("load failed");
            break;
          }
          std::uint8_t name[8];
          std::uint64_t dims[8];
          if (tessary_session_input_count(h) != 1 || tessary_session_output_count(h) != 1 ||
              tessary_session_input_name(h, 0, name, sizeof name) != 1 || name[0] != 'x' ||
              tessary_session_input_shape(h, 0, dims, 8) != 2 || dims[0] != 2 || dims[1] != 4 ||
              tessary_session_input_dtype(h, 0) != 8 || tessary_session_kernel_count(h) <= 0)
            fail("queries of a private session");
          for (int rep = 0; rep < 3; ++rep) {
            if (run(h, input((k + rep) % kInputs)) != e.outputs[static_cast<std::size_t>((k + rep) % kInputs)])
              fail("private session computed other bytes");
            executions.fetch_add(1);
          }
          std::uint8_t fp[32];
          if (tessary_session_archive_fingerprint(h, fp) != 0 ||
              std::memcmp(fp, e.archive.data() + e.archive.size() - 32, 32) != 0)
            fail("fingerprint");
          if (tessary_session_close(h) != 0 || tessary_session_input_count(h) != -1) fail("close");
          break;
        }
        case 1:  // the shared sessions
          if (run(shared_block, x) != block.outputs[static_cast<std::size_t>(k)]) fail("shared block session");
          if (run(shared_reduce, x) != reduce.outputs[static_cast<std::size_t>(k)]) fail("shared reduce session");
          executions.fetch_add(2);
          break;
        case 2: {  // the session that is closed under the threads
          const bool closed_before = closed.load();
          const std::vector<std::uint8_t> out = run(doomed, x);
          const bool closing_after = closing.load();
          if (out.empty()) {
            if (!closing_after) fail("doomed session failed before it was closed");
          } else if (out != block.outputs[static_cast<std::size_t>(k)]) {
            fail("doomed session computed other bytes");
          } else if (closed_before) {
            fail("doomed session ran after it was closed");
          }
          executions.fetch_add(1);
          break;
        }
        default: {  // compiling takes no lock; its error record is per thread
          const std::vector<std::uint8_t> a = compile(k % 2 ? kBlock : kReduce);
          if (a.size() != (k % 2 ? block.archive.size() : reduce.archive.size())) fail("compile");
          const char bad[] = "let y = nope(x)\n";
          std::uint8_t probe = 0;
          if (tessary_compile_source(reinterpret_cast<const std::uint8_t*>(bad), sizeof bad - 1, &probe, 0) != -1 ||
              tessary_last_error() != 3)
            fail("a failed compile's error record");
          break;
        }
      }
    }
  };

  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  closing.store(true);
  EXPECT_EQ(tessary_session_close(doomed), 0);
  closed.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  stop.store(true);
  for (auto& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(executions.load(), 0u);
  EXPECT_EQ(tessary_session_close(doomed), 0);  // closing twice is fine
  EXPECT_EQ(run(doomed, input(0)), std::vector<std::uint8_t>{});
  EXPECT_EQ(tessary_session_close(shared_block), 0);
  EXPECT_EQ(tessary_session_close(shared_reduce), 0);
}

}  // namespace
