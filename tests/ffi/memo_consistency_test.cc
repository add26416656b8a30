// The three ways a session can answer a run give the same bytes: a memo
// hit (the same inputs again), the resident-value shortcut (a different
// input set that reaches intermediates still held from the previous run)
// and a fresh computation in a new session. Programs are generated at
// random from the ops that run today: element-wise unary and binary ops,
// matmul, softmax and log_softmax, the reductions, the norms and reshape.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ffi/session_table.h"
#include "tessary/tessary.h"

namespace tessary {
namespace {

struct Value {
  std::string name;
  std::uint64_t rows, cols;
};

// Builds a program of two inputs x [r, c] and y [r, c]. A chain of ops reads
// x alone, then a chain mixes y in, so that a second run with the same x
// and another y finds the x-only intermediates resident.
class ProgramGen {
 public:
  explicit ProgramGen(std::uint32_t seed) : rng_(seed) {}

  std::string generate() {
    text_.clear();
    consts_ = 0;
    names_ = 0;
    rows_ = 1 + rng_() % 4;
    cols_ = 2 + rng_() % 5;
    text_ += "input x: f32[" + dims(rows_, cols_) + "]\n";
    text_ += "input y: f32[" + dims(rows_, cols_) + "]\n";
    Value x{"x", rows_, cols_}, y{"y", rows_, cols_};
    const int x_ops = 2 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < x_ops; ++i) x = step(x, nullptr);
    Value mixed = binary(x, y);
    const int mixed_ops = 1 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < mixed_ops; ++i) mixed = step(mixed, &x);
    text_ += "output " + mixed.name + "\n";
    text_ += "output " + x.name + "\n";
    return text_;
  }

  std::uint64_t rows() const { return rows_; }
  std::uint64_t cols() const { return cols_; }

 private:
  static std::string dims(std::uint64_t r, std::uint64_t c) { return std::to_string(r) + ", " + std::to_string(c); }

  std::string fresh() { return "v" + std::to_string(names_++); }

  std::string constant(std::uint64_t r, std::uint64_t c, bool rank1 = false) {
    const std::string name = "k" + std::to_string(consts_++);
    text_ += "const " + name + ": f32[" + (rank1 ? std::to_string(c) : dims(r, c)) + "] = [";
    for (std::uint64_t i = 0; i < r * c; ++i) {
      if (i) text_ += ", ";
      text_ += std::to_string(static_cast<int>(rng_() % 9) - 4) + "." + std::to_string(rng_() % 4 * 25);
    }
    text_ += "]\n";
    return name;
  }

  // An element-wise binary op of two values of one shape (a different
  // shape is first brought to a's by a reduction and a matmul).
  Value binary(const Value& a, const Value& b) {
    static const char* kOps[] = {"add", "sub", "mul", "min", "max", "less", "greater_or_equal", "equal"};
    Value bb = conform(b, a.rows, a.cols);
    Value out{fresh(), a.rows, a.cols};
    text_ += "let " + out.name + " = " + kOps[rng_() % 8] + "(" + a.name + ", " + bb.name + ")\n";
    return out;
  }

  // A value of shape [r, c] computed from v.
  Value conform(const Value& v, std::uint64_t r, std::uint64_t c) {
    if (v.rows == r && v.cols == c) return v;
    Value cur = v;
    if (cur.rows != r) {
      // Rows: sum them away to [1, cols], then a [r, 1] x [1, cols] product.
      Value summed{fresh(), 1, cur.cols};
      text_ += "let " + summed.name + " = reduce_sum(" + cur.name + ", axes=[0], keepdims=true)\n";
      const std::string ones = constant(r, 1);
      Value spread{fresh(), r, cur.cols};
      text_ += "let " + spread.name + " = matmul(" + ones + ", " + summed.name + ")\n";
      cur = spread;
    }
    if (cur.cols != c) {
      const std::string w = constant(cur.cols, c);
      Value m{fresh(), cur.rows, c};
      text_ += "let " + m.name + " = matmul(" + cur.name + ", " + w + ")\n";
      cur = m;
    }
    return cur;
  }

  Value step(const Value& v, const Value* other) {
    static const char* kUnary[] = {"neg", "relu", "sigmoid", "tanh", "gelu", "silu", "abs", "exp",
                                   "sqrt", "floor", "sign", "elu", "erf", "atan", "round", "log1p"};
    switch (rng_() % 9) {
      case 0:
      case 1: {
        Value out{fresh(), v.rows, v.cols};
        text_ += "let " + out.name + " = " + kUnary[rng_() % 16] + "(" + v.name + ")\n";
        return out;
      }
      case 2: {
        if (other != nullptr && rng_() % 2) return binary(v, *other);
        Value out{fresh(), v.rows, v.cols};
        text_ += "let " + out.name + " = mul(" + v.name + ", " + constant(v.rows, v.cols) + ")\n";
        return out;
      }
      case 3: {
        const std::uint64_t n = 1 + rng_() % 5;
        Value out{fresh(), v.rows, n};
        text_ += "let " + out.name + " = matmul(" + v.name + ", " + constant(v.cols, n) + ")\n";
        return out;
      }
      case 4: {
        Value out{fresh(), v.rows, v.cols};
        text_ += "let " + out.name + " = " + (rng_() % 2 ? "softmax(" : "log_softmax(") + v.name + ")\n";
        return out;
      }
      case 5: {
        static const char* kReduce[] = {"reduce_sum", "reduce_mean", "reduce_max", "reduce_min", "reduce_prod"};
        Value out{fresh(), v.rows, 1};
        text_ += "let " + out.name + " = " + kReduce[rng_() % 5] + "(" + v.name + ", axes=[1], keepdims=true)\n";
        return out;
      }
      case 6: {
        const std::string gamma = constant(1, v.cols, true);
        Value out{fresh(), v.rows, v.cols};
        switch (rng_() % 3) {
          case 0:
            text_ += "let " + out.name + " = layer_norm(" + v.name + ", " + gamma + ", " +
                     constant(1, v.cols, true) + ")\n";
            break;
          case 1: text_ += "let " + out.name + " = rms_norm(" + v.name + ", " + gamma + ")\n"; break;
          default: {
            const Value res = other != nullptr ? conform(*other, v.rows, v.cols) : v;
            text_ += "let " + out.name + " = add_rms_norm(" + v.name + ", " + res.name + ", " + gamma + ")\n";
          }
        }
        return out;
      }
      case 7: {
        // Reshape to [cols, rows] and back through a relu.
        Value t{fresh(), v.cols, v.rows};
        text_ += "let " + t.name + ": f32[" + dims(v.cols, v.rows) + "] = reshape(" + v.name + ")\n";
        Value out{fresh(), v.cols, v.rows};
        text_ += "let " + out.name + " = relu(" + t.name + ")\n";
        return out;
      }
      default: {
        Value out{fresh(), v.rows, v.cols};
        text_ += "let " + out.name + " = add(" + v.name + ", " + v.name + ")\n";
        return out;
      }
    }
  }

  std::mt19937 rng_;
  std::string text_;
  int consts_ = 0, names_ = 0;
  std::uint64_t rows_ = 1, cols_ = 1;
};

std::vector<std::uint8_t> compile(const std::string& text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::uint8_t probe = 0;
  const std::int32_t len = tessary_compile_source(p, text.size(), &probe, 0);
  if (len < 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
  tessary_compile_source(p, text.size(), out.data(), out.size());
  return out;
}

std::uint64_t kernels_run(std::int32_t h) {
  ffi::SessionTable& t = ffi::sessions();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.slots.at(static_cast<std::size_t>(h))->kernels_run;
}

using Outputs = std::vector<std::vector<std::uint8_t>>;

Outputs run(std::int32_t h, const std::vector<float>& x, const std::vector<float>& y) {
  const std::int32_t n_out = tessary_session_output_count(h);
  Outputs out(static_cast<std::size_t>(n_out));
  std::vector<std::uint8_t*> ptrs;
  std::vector<std::size_t> caps;
  for (std::int32_t i = 0; i < n_out; ++i) {
    out[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(tessary_session_output_byte_len(h, static_cast<std::size_t>(i))));
    ptrs.push_back(out[static_cast<std::size_t>(i)].data());
    caps.push_back(out[static_cast<std::size_t>(i)].size());
  }
  const std::uint8_t* ins[] = {reinterpret_cast<const std::uint8_t*>(x.data()),
                               reinterpret_cast<const std::uint8_t*>(y.data())};
  const std::size_t lens[] = {x.size() * 4, y.size() * 4};
  EXPECT_EQ(tessary_session_execute(h, ins, lens, 2, ptrs.data(), caps.data(), ptrs.size()), 0);
  return out;
}

std::vector<float> random_input(std::mt19937& rng, std::size_t n) {
  std::vector<float> v(n);
  for (float& f : v) f = static_cast<float>(static_cast<int>(rng() % 200) - 100) / 16.0f;
  return v;
}

TEST(MemoConsistency, MemoHitResidentShortcutAndFreshRunAgree) {
  int shortcuts = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    ProgramGen gen(seed);
    const std::string text = gen.generate();
    SCOPED_TRACE(text);
    const std::vector<std::uint8_t> archive = compile(text);
    ASSERT_FALSE(archive.empty()) << tessary_last_error_message();
    std::mt19937 rng(seed * 7919);
    const std::size_t n = gen.rows() * gen.cols();
    const std::vector<float> x = random_input(rng, n), y1 = random_input(rng, n), y2 = random_input(rng, n);

    const std::int32_t a = tessary_session_load(archive.data(), archive.size());
    ASSERT_GE(a, 0);
    const Outputs first = run(a, x, y1);
    const std::uint64_t after_first = kernels_run(a);
    ASSERT_GT(after_first, 0u);

    // A memo hit runs no kernel and returns the same bytes.
    EXPECT_EQ(run(a, x, y1), first);
    EXPECT_EQ(kernels_run(a), after_first);

    // Same x, another y: the x-only chain is resident and skipped.
    const Outputs second = run(a, x, y2);
    const std::uint64_t second_kernels = kernels_run(a) - after_first;
    if (second_kernels < after_first) ++shortcuts;

    // A fresh session computes everything and agrees with both runs.
    const std::int32_t b = tessary_session_load(archive.data(), archive.size());
    ASSERT_GE(b, 0);
    EXPECT_EQ(run(b, x, y2), second);
    EXPECT_EQ(kernels_run(b), after_first);
    EXPECT_EQ(run(b, x, y1), first);

    // Back to the first inputs in the first session: a memo hit again.
    EXPECT_EQ(run(a, x, y1), first);
    EXPECT_EQ(tessary_session_close(a), 0);
    EXPECT_EQ(tessary_session_close(b), 0);
  }
  // Every program has a chain on x alone, and the second run skipped it.
  EXPECT_EQ(shortcuts, 60);
}

}  // namespace
}  // namespace tessary
