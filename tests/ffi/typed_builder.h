#pragma once
// Programs of any element type built through the C interface's typed and
// attribute functions, compiled, and run with raw element bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tessary/tessary.h"

namespace tessary_test {

using Bytes = std::vector<uint8_t>;

// A string literal, which outlives any call; and a string the caller keeps
// alive for as long as the view is used.
inline TessaryString str(const char* s) { return {reinterpret_cast<const uint8_t*>(s), std::strlen(s)}; }
inline TessaryString str(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Little-endian bytes of a list of values.
template <class T>
Bytes le(std::initializer_list<T> values) {
  Bytes out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}
template <class T>
Bytes le(const std::vector<T>& values) {
  Bytes out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}
template <class T>
std::vector<T> as(const Bytes& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// The element-type tags of the C interface.
enum Tag : uint8_t { kBool = 0, kU8 = 1, kI8 = 2, kU64 = 3, kI32 = 4, kI64 = 5, kF16 = 6, kBF16 = 7, kF32 = 8,
                     kF64 = 9, kI4 = 10, kE8cb = 11 };

// One builder; every declaring call expects success unless told otherwise
// (the checked forms return the C result for refusal tests).
class Builder {
 public:
  Builder() : b_(tessary_source_builder_new()) {}
  ~Builder() { tessary_source_builder_free(b_); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  TessarySourceBuilder* get() const { return b_; }

  int32_t try_input(const std::string& name, uint8_t dtype, const std::vector<uint64_t>& dims) {
    const TessaryTensorDescriptor d{str(name), dtype, dims.data(), dims.size()};
    return tessary_source_builder_typed_input(b_, &d);
  }
  int32_t try_const(const std::string& name, uint8_t dtype, const std::vector<uint64_t>& dims, const Bytes& bytes) {
    const TessaryConstDescriptor d{str(name), dtype, dims.data(), dims.size(), bytes.data(), bytes.size()};
    return tessary_source_builder_typed_const(b_, &d);
  }
  int32_t try_op(const std::string& result, const std::string& op, const std::vector<std::string>& inputs,
                 const std::string& attrs = "", const std::vector<uint64_t>& dims = {}) {
    std::vector<TessaryString> in;
    for (const std::string& s : inputs) in.push_back(str(s));
    const TessaryOpDescriptor d{str(result), str(op), in.data(), in.size(), dims.data(), dims.size()};
    return tessary_source_builder_op_attrs(b_, &d, reinterpret_cast<const uint8_t*>(attrs.data()), attrs.size());
  }

  void input(const std::string& name, uint8_t dtype, const std::vector<uint64_t>& dims) {
    EXPECT_GE(try_input(name, dtype, dims), 0) << name << ": " << message();
  }
  void constant(const std::string& name, uint8_t dtype, const std::vector<uint64_t>& dims, const Bytes& bytes) {
    EXPECT_GE(try_const(name, dtype, dims, bytes), 0) << name << ": " << message();
  }
  void op(const std::string& result, const std::string& op, const std::vector<std::string>& inputs,
          const std::string& attrs = "", const std::vector<uint64_t>& dims = {}) {
    EXPECT_GE(try_op(result, op, inputs, attrs, dims), 0) << result << " = " << op << ": " << message();
  }
  void output(const std::string& name) {
    EXPECT_GE(tessary_source_builder_output(b_, reinterpret_cast<const uint8_t*>(name.data()), name.size()), 0);
  }

  // The archive, or an empty vector when compiling fails (the record says why).
  Bytes compile() {
    uint8_t probe = 0;
    const int32_t len = tessary_source_builder_compile(b_, &probe, 0);
    if (len < 0) return {};
    Bytes out(static_cast<size_t>(len));
    EXPECT_EQ(tessary_source_builder_compile(b_, out.data(), out.size()), len);
    return out;
  }

  static std::string message() {
    const char* m = tessary_last_error_message();
    return m != nullptr ? m : "(no record)";
  }

 private:
  TessarySourceBuilder* b_;
};

// A loaded session, closed when it goes.
class Session {
 public:
  explicit Session(const Bytes& archive) : h_(tessary_session_load(archive.data(), archive.size())) {}
  ~Session() {
    if (h_ >= 0) tessary_session_close(h_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int32_t handle() const { return h_; }
  bool loaded() const { return h_ >= 0; }

  // Runs with raw input bytes; the outputs' bytes, or nothing when the run
  // fails.
  std::optional<std::vector<Bytes>> run(const std::vector<Bytes>& inputs) {
    std::vector<const uint8_t*> ptrs;
    std::vector<size_t> lens;
    for (const Bytes& in : inputs) {
      ptrs.push_back(in.data());
      lens.push_back(in.size());
    }
    const int32_t outs = tessary_session_output_count(h_);
    if (outs < 0) return std::nullopt;
    std::vector<Bytes> out(static_cast<size_t>(outs));
    std::vector<uint8_t*> out_ptrs;
    std::vector<size_t> caps;
    for (int32_t i = 0; i < outs; ++i) {
      const int32_t n = tessary_session_output_byte_len(h_, static_cast<size_t>(i));
      if (n < 0) return std::nullopt;
      out[static_cast<size_t>(i)].resize(static_cast<size_t>(n));
      out_ptrs.push_back(out[static_cast<size_t>(i)].data());
      caps.push_back(static_cast<size_t>(n));
    }
    if (tessary_session_execute(h_, ptrs.data(), lens.data(), inputs.size(), out_ptrs.data(), caps.data(),
                                out.size()) != 0) {
      return std::nullopt;
    }
    return out;
  }

 private:
  int32_t h_;
};

}  // namespace tessary_test
