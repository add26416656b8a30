// Writes the seed corpora of the fuzz targets:
//   <out>/text/     every program text given on the command line
//   <out>/archive/  those programs compiled, plus archives written directly
//                   with the archive writer for the kernel calls that
//                   program text cannot produce (attention, gathers, casts,
//                   quantized matmuls, spatial and layout kernels, byte
//                   types), so that mutations start next to every kernel
//   <out>/builder/  builder scripts in the builder target's input format
// Usage: make_seeds OUT_DIR PROGRAM.tess...
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "tessary/tessary.h"

namespace {

using namespace tessary;
using testing::port;

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

BufferRef R(std::uint32_t slot, std::uint64_t bytes, std::uint64_t offset = 0) { return BufferRef{offset, bytes, slot}; }

struct Seed {
  std::string name;
  testing::ArchiveSpec spec;
};

PortDescriptor in_port(const char* name, std::uint32_t slot, DTypeId t, std::vector<std::uint64_t> shape) {
  return port(name, slot, t, std::move(shape));
}

archive::ConstantEntry inline_const(std::uint32_t slot, DTypeId t, std::vector<std::uint8_t> bytes) {
  archive::ConstantEntry c;
  c.slot = slot;
  c.dtype = t;
  c.bytes = std::move(bytes);
  return c;
}

std::vector<std::uint8_t> f32s(std::initializer_list<float> v) {
  std::vector<std::uint8_t> b(v.size() * 4);
  std::size_t i = 0;
  for (float x : v) std::memcpy(b.data() + 4 * i++, &x, 4);
  return b;
}

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

std::vector<Seed> written_seeds() {
  constexpr auto F = DTypeId::F32;
  std::vector<Seed> s;
  {  // attention: q, k, v [1, 2, 3, 4]
    AttentionCall c{.q = R(0, 96), .k = R(1, 96), .v = R(2, 96), .output = R(3, 96), .batch = 1, .heads = 2,
                    .seq = 3, .head_dim = 4, .kv_heads = 2, .causal = true, .scale = 0, .dtype = F};
    s.push_back({"attention", {{c},
                               {in_port("q", 0, F, {1, 2, 3, 4}), in_port("k", 1, F, {1, 2, 3, 4}),
                                in_port("v", 2, F, {1, 2, 3, 4})},
                               {in_port("o", 3, F, {1, 2, 3, 4})}}});
  }
  {  // decode attention over a cache of 3 past rows and 1 new row
    DecodeAttentionCall c{.kind = CallKind::DecodeAttention, .q = R(0, 32), .past_k = R(1, 96), .past_v = R(2, 96),
                          .new_k = R(3, 32), .new_v = R(4, 32), .visibility = R(5, 16), .output = R(6, 32),
                          .batch = 1, .heads = 2, .kv_heads = 2, .q_rows = 1, .past_len = 3, .new_len = 1,
                          .head_dim = 4, .scale = bits(0.5f), .dtype = F};
    s.push_back({"decode_attention", {{c},
                                      {in_port("q", 0, F, {1, 2, 1, 4}), in_port("pk", 1, F, {1, 2, 3, 4}),
                                       in_port("pv", 2, F, {1, 2, 3, 4}), in_port("nk", 3, F, {1, 2, 1, 4}),
                                       in_port("nv", 4, F, {1, 2, 1, 4}), in_port("mask", 5, F, {1, 4})},
                                      {in_port("o", 6, F, {1, 2, 1, 4})}}});
    DecodeAttentionCall v = c;
    v.kind = CallKind::DecodeAttentionValid;
    v.visibility = R(5, 4);
    s.push_back({"decode_attention_valid", {{v},
                                            {in_port("q", 0, F, {1, 2, 1, 4}), in_port("pk", 1, F, {1, 2, 3, 4}),
                                             in_port("pv", 2, F, {1, 2, 3, 4}), in_port("nk", 3, F, {1, 2, 1, 4}),
                                             in_port("nv", 4, F, {1, 2, 1, 4}),
                                             in_port("valid", 5, DTypeId::I32, {1})},
                                            {in_port("o", 6, F, {1, 2, 1, 4})}}});
  }
  {  // where, gather, cast
    WhereCall w{.cond = R(0, 16), .x = R(1, 16), .y = R(2, 16), .output = R(3, 16), .n = 4, .dtype = F};
    s.push_back({"where", {{w},
                           {in_port("c", 0, F, {4}), in_port("x", 1, F, {4}), in_port("y", 2, F, {4})},
                           {in_port("o", 3, F, {4})}}});
    GatherCall g{.data = R(0, 48), .indices = R(1, 16), .output = R(2, 32), .outer = 1, .axis_len = 3, .inner = 4,
                 .index_count = 2, .index_dtype = DTypeId::I64, .dtype = F};
    s.push_back({"gather", {{g},
                            {in_port("d", 0, F, {3, 4}), in_port("i", 1, DTypeId::I64, {2})},
                            {in_port("o", 2, F, {2, 4})}}});
    CastCall k{.input = R(0, 16), .output = R(1, 8), .n = 4, .src_dtype = F, .dtype = DTypeId::F16};
    CastCall k2{.input = R(1, 8), .output = R(2, 4), .n = 4, .src_dtype = DTypeId::F16, .dtype = DTypeId::U8};
    s.push_back({"cast", {{k, k2}, {in_port("x", 0, F, {4})}, {in_port("o", 2, DTypeId::U8, {4})}}});
  }
  {  // transpose, expand, resize, broadcast_binary, slice, pad, cumsum
    TransposeCall t{.input = R(0, 24), .output = R(1, 24), .rank = 2, .dims = {2, 3}, .perm = {1, 0}, .dtype = F};
    s.push_back({"transpose", {{t}, {in_port("x", 0, F, {2, 3})}, {in_port("o", 1, F, {3, 2})}}});
    ExpandCall e{.kind = CallKind::Expand, .input = R(0, 12), .output = R(1, 24), .rank = 2, .in_dims = {1, 3},
                 .out_dims = {2, 3}, .dtype = F};
    BinaryCall add{.kind = CallKind::Add, .a = R(1, 24), .b = R(2, 24), .output = R(3, 24), .n = 6, .aux = 32,
                   .dtype = F};
    s.push_back({"expand_add", {{e, add},
                                {in_port("b", 0, F, {1, 3}), in_port("h", 2, F, {2, 3})},
                                {in_port("o", 3, F, {2, 3})}}});
    ExpandCall r{.kind = CallKind::Resize, .input = R(0, 16), .output = R(1, 64), .rank = 2, .in_dims = {2, 2},
                 .out_dims = {4, 4}, .dtype = F};
    s.push_back({"resize", {{r}, {in_port("x", 0, F, {2, 2})}, {in_port("o", 1, F, {4, 4})}}});
    BroadcastBinaryCall bb{.a = R(0, 24), .b = R(1, 12), .output = R(2, 24), .rank = 2, .op = 1, .order = true,
                           .dtype = F, .in_dims = {1, 3}, .out_dims = {2, 3}};
    s.push_back({"broadcast_binary", {{bb},
                                      {in_port("a", 0, F, {2, 3}), in_port("b", 1, F, {1, 3})},
                                      {in_port("o", 2, F, {2, 3})}}});
    LayoutCall sl = testing::layout(CallKind::Slice, R(0, 12, 12), R(1, 12), 3, F);
    LayoutCall pd = testing::layout(CallKind::Pad, R(1, 12), R(2, 12, 12), 3, F);
    UnaryCall neg{.kind = CallKind::Neg, .input = R(2, 24), .output = R(3, 24), .n = 6, .aux = 32, .dtype = F};
    s.push_back({"slice_pad", {{sl, pd, neg}, {in_port("x", 0, F, {2, 3})}, {in_port("o", 3, F, {2, 3})}}});
    ReduceCall cs{.kind = CallKind::Cumsum, .input = R(0, 24), .output = R(1, 24), .n = 6, .rank = 2, .axes = 2,
                  .keepdims = true, .dtype = F, .dims = {2, 3}};
    s.push_back({"cumsum", {{cs}, {in_port("x", 0, F, {2, 3})}, {in_port("o", 1, F, {2, 3})}}});
  }
  {  // conv2d, pools, im2col, col2im
    ConvCall c{.kind = CallKind::Conv2d, .input = R(0, 64), .weight = R(1, 16), .output = R(2, 36), .batch = 1,
               .cin = 1, .cout = 1, .h = 4, .w = 4, .oh = 3, .ow = 3, .kh = 2, .kw = 2, .stride_h = 1, .stride_w = 1,
               .pad_h = 0, .pad_w = 0, .dtype = F};
    s.push_back({"conv2d", {{c},
                            {in_port("x", 0, F, {1, 1, 4, 4}), in_port("w", 1, F, {1, 1, 2, 2})},
                            {in_port("o", 2, F, {1, 1, 3, 3})}}});
    ConvCall ct = c;
    ct.kind = CallKind::ConvTranspose2d;
    ct.input = R(0, 36);
    ct.output = R(2, 64);
    ct.h = 3, ct.w = 3, ct.oh = 4, ct.ow = 4;
    s.push_back({"conv_transpose_2d", {{ct},
                                       {in_port("x", 0, F, {1, 1, 3, 3}), in_port("w", 1, F, {1, 1, 2, 2})},
                                       {in_port("o", 2, F, {1, 1, 4, 4})}}});
    PoolCall p{.kind = CallKind::MaxPool2d, .input = R(0, 128), .output = R(1, 32), .batch = 1, .channels = 2,
               .h = 4, .w = 4, .oh = 2, .ow = 2, .kh = 2, .kw = 2, .stride_h = 2, .stride_w = 2, .dtype = F};
    PoolCall a = p;
    a.kind = CallKind::AvgPool2d;
    a.output = R(2, 32);
    PoolCall g{.kind = CallKind::GlobalAvgPool, .input = R(0, 128), .output = R(3, 8), .batch = 1, .channels = 2,
               .h = 4, .w = 4, .oh = 1, .ow = 1, .dtype = F};
    s.push_back({"pools", {{p, a, g},
                           {in_port("x", 0, F, {1, 2, 4, 4})},
                           {in_port("mx", 1, F, {1, 2, 2, 2}), in_port("av", 2, F, {1, 2, 2, 2}),
                            in_port("gl", 3, F, {1, 2, 1, 1})}}});
    Im2colCall i{.kind = CallKind::Im2col, .input = R(0, 64), .output = R(1, 144), .planes = 1, .h = 4, .w = 4,
                 .oh = 3, .ow = 3, .kh = 2, .kw = 2, .stride_h = 1, .stride_w = 1, .dtype = F};
    Im2colCall ci = i;
    ci.kind = CallKind::Col2im;
    ci.input = R(1, 144);
    ci.output = R(2, 64);
    s.push_back({"im2col", {{i, ci}, {in_port("x", 0, F, {1, 4, 4})}, {in_port("o", 2, F, {1, 4, 4})}}});
  }
  {  // rotary embedding, lrn on its own record, softmax with rows/cols
    RopeCall r{.x = R(0, 32), .cos = R(1, 8), .sin = R(2, 8), .output = R(3, 32), .head_dim = 4, .n = 8, .dtype = F};
    s.push_back({"rope", {{r},
                          {in_port("x", 0, F, {2, 4}), in_port("cos", 1, F, {2}), in_port("sin", 2, F, {2})},
                          {in_port("o", 3, F, {2, 4})}}});
  }
  {  // quantized: dequantize, dequant_activation, matmul_dequant (u8, i8, i4)
    std::vector<std::uint8_t> wq(16);
    for (std::size_t i = 0; i < wq.size(); ++i) wq[i] = static_cast<std::uint8_t>(i * 17);
    DequantizeCall d{.q = R(0, 16), .scales = R(1, 8), .zero_points = R(2, 8), .output = R(3, 64), .n = 16,
                     .scale_count = 2, .scale_divisor = 8, .quant_dtype = DTypeId::U8, .dtype = F,
                     .scale = bits(0.5f), .zero_point = 3};
    s.push_back({"dequantize", {{d},
                                {in_port("q", 0, DTypeId::U8, {16}), in_port("s", 1, F, {2}),
                                 in_port("z", 2, DTypeId::I32, {2})},
                                {in_port("o", 3, F, {16})}}});
    DequantActivationCall da{.input = R(0, 16), .output = R(1, 64), .n = 16, .quant_dtype = DTypeId::I8,
                             .table = 1, .dtype = F, .scale = bits(0.25f), .zero_point = -2};
    s.push_back({"dequant_activation", {{da}, {in_port("q", 0, DTypeId::I8, {16})}, {in_port("o", 1, F, {16})}}});
    for (DTypeId qt : {DTypeId::U8, DTypeId::I8, DTypeId::I4}) {
      MatmulDequantCall m{.a = R(0, 16), .w = R(1, qt == DTypeId::I4 ? 8 : 16), .scales = R(2, 16),
                          .zero_points = R(3, 16), .output = R(4, 16), .m = 1, .k = 4, .n = 4, .scale_count = 4,
                          .scale_divisor = 1, .quant_dtype = qt, .dtype = F, .scale = bits(1.0f), .zero_point = 0,
                          .weight_layout = 1, .act_quant = 0, .act = 1, .addend = R(5, 16)};
      testing::ArchiveSpec spec{{m},
                                {in_port("a", 0, F, {1, 4}), in_port("add", 5, F, {1, 4})},
                                {in_port("o", 4, F, {1, 4})}};
      spec.constants.push_back(inline_const(1, qt, std::vector<std::uint8_t>(wq.begin(), wq.begin() + (qt == DTypeId::I4 ? 8 : 16))));
      spec.constants.push_back(inline_const(2, F, f32s({0.5f, 1, 2, 0.25f})));
      spec.constants.push_back(inline_const(3, DTypeId::I32, std::vector<std::uint8_t>(16, 0)));
      s.push_back({std::string("matmul_dequant_") + std::to_string(static_cast<int>(qt)), std::move(spec)});
    }
  }
  {  // fused matmul epilogues and byte-domain kernels
    MatmulCall m{.kind = CallKind::MatmulAddActivation, .a = R(0, 32), .b = R(1, 32), .output = R(2, 16), .m = 2,
                 .k = 4, .n = 2, .dtype = F, .packed = false, .addend = R(3, 16), .act = 1};
    testing::ArchiveSpec spec{{m},
                              {in_port("a", 0, F, {2, 4}), in_port("add", 3, F, {2, 2})},
                              {in_port("o", 2, F, {2, 2})}};
    spec.constants.push_back(inline_const(1, F, f32s({1, 2, 3, 4, 5, 6, 7, 8})));
    s.push_back({"matmul_add_activation", std::move(spec)});
    UnaryCall sg{.kind = CallKind::Sigmoid, .input = R(0, 8), .output = R(1, 8), .n = 8, .aux = 32,
                 .dtype = DTypeId::U8};
    BinaryCall x{.kind = CallKind::Xor, .a = R(1, 8), .b = R(0, 8), .output = R(2, 8), .n = 8, .aux = 32,
                 .dtype = DTypeId::U8};
    UnaryCall sc{.kind = CallKind::Succ, .input = R(2, 8), .output = R(3, 8), .n = 8, .aux = 32, .dtype = DTypeId::U8};
    MatmulCall bm{.kind = CallKind::Matmul, .a = R(3, 8), .b = R(0, 8), .output = R(4, 4), .m = 2, .k = 4, .n = 2,
                  .dtype = DTypeId::U8};
    s.push_back({"bytes", {{sg, x, sc, bm}, {in_port("x", 0, DTypeId::U8, {8})},
                           {in_port("o", 3, DTypeId::U8, {8}), in_port("m", 4, DTypeId::U8, {2, 2})}}});
    UnaryCall h{.kind = CallKind::Gelu, .input = R(0, 16), .output = R(1, 16), .n = 8, .aux = 32,
                .dtype = DTypeId::F16};
    SoftmaxCall sm{.kind = CallKind::Softmax, .input = R(1, 16), .output = R(2, 16), .rows = 2, .cols = 4,
                   .dtype = DTypeId::F16};
    s.push_back({"half", {{h, sm}, {in_port("x", 0, DTypeId::F16, {2, 4})}, {in_port("o", 2, DTypeId::F16, {2, 4})}}});
  }
  {  // a warm-start-free archive with a plan that repeats and an extension
    UnaryCall r{.kind = CallKind::Relu, .input = R(0, 16), .output = R(1, 16), .n = 4, .aux = 32, .dtype = F};
    testing::ArchiveSpec spec{{r}, {in_port("x", 0, F, {4})}, {in_port("o", 1, F, {4})}};
    spec.plan = {{0}, {0, 0}};
    spec.extensions.push_back({"note", {1, 2, 3}});
    s.push_back({"plan_ext", std::move(spec)});
  }
  return s;
}

// Builder scripts, in the builder target's format: one command byte, then
// its arguments (see builder_fuzzer.cc). Names: byte k < 200 is name k % 8.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> builder_scripts() {
  // input a[1,4]; const b[4,2]; c = matmul(a, b); d = relu(c); output d; compile
  std::vector<std::uint8_t> matmul = {
      0, 0, 8, 1, 0, 3, 0,             // input a: f32, rank 2, dims 1 4, non-NULL
      1, 1, 8, 1, 3, 1, 0,             // const b: f32, rank 2, dims 4 2, values
      3, 2, 45, 2, 0, 1, 0,            // op c = matmul(a, b), no shape
      3, 3, 10, 1, 2, 0,               // op d = relu(c)
      5, 3,                            // output d
      7};                              // compile
  // input a[2,3]; const_ref b from w.bin [2,3]; e = add(a, b); softmax; output under an alias
  std::vector<std::uint8_t> ref = {
      0, 0, 8, 1, 1, 2, 0,             // input a [2,3]
      2, 1, 8, 1, 1, 2, 0, 1, 0,       // const_ref b [2,3] <- w.bin, correct digest, offset 0
      3, 4, 4, 2, 0, 1, 0,             // e = add(a, b)
      3, 5, 65, 1, 4, 0,               // f = softmax(e)
      6, 5, 6,                         // output f as "x"
      7};
  // the large weight file, layer_norm, reduce
  std::vector<std::uint8_t> big = {
      0, 0, 8, 1, 0, 242, 0,           // input a [1,64]
      2, 1, 8, 1, 242, 242, 1, 1, 0,   // const_ref b [64,64] <- big.bin (16 KiB: a weight)
      3, 2, 45, 2, 0, 1, 0,            // c = matmul(a, b)
      3, 3, 56, 1, 2, 0,               // d = reduce_sum(c)
      5, 3, 5, 2, 7};
  return {{"matmul", matmul}, {"const_ref", ref}, {"big_weight", big}};
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = b.find_last_of('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUT_DIR PROGRAM.tess...\n");
    return 2;
  }
  const std::string out = argv[1];
  for (const char* sub : {"", "/text", "/archive", "/builder"}) mkdir((out + sub).c_str(), 0755);
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string text = read_text(argv[i]);
    const std::string name = base_name(argv[i]);
    write_file(out + "/text/" + name + ".tess", std::vector<std::uint8_t>(text.begin(), text.end()));
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::uint8_t probe = 0;
    const std::int32_t len = tessary_compile_source(p, text.size(), &probe, 0);
    if (len < 0) {
      std::fprintf(stderr, "make_seeds: %s does not compile: %s\n", argv[i], tessary_last_error_message());
      ++failures;
      continue;
    }
    std::vector<std::uint8_t> archive(static_cast<std::size_t>(len));
    tessary_compile_source(p, text.size(), archive.data(), archive.size());
    write_file(out + "/archive/" + name + ".tsa", archive);
  }
  for (Seed& s : written_seeds()) {
    const Bytes bytes = testing::build_archive(std::move(s.spec));
    if (bytes.empty() || tessary_session_load(bytes.data(), bytes.size()) < 0) {
      std::fprintf(stderr, "make_seeds: written seed %s does not load\n", s.name.c_str());
      ++failures;
      continue;
    }
    write_file(out + "/archive/" + s.name + ".tsa", bytes);
  }
  for (const auto& [name, script] : builder_scripts()) write_file(out + "/builder/" + name + ".bin", script);
  return failures == 0 ? 0 : 1;
}
