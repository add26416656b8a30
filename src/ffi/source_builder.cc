// The tessary_source_builder_* functions: a SourceProgram on the heap, grown
// one statement per call and compiled as often as the caller likes.
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "compiler/source/frontends/attribute_text.h"
#include "compiler/source/lowering.h"
#include "compiler/source/source_program.h"
#include "ffi/boundary.h"
#include "ffi/compile_bridge.h"
#include "ffi/source_builder.h"
#include "tessary/tessary.h"
#include "types/utf8.h"

using namespace tessary;
using namespace tessary::ffi;

namespace {

// A string with len 0 is the empty text whatever ptr is.
std::optional<FfiError> string_problem(const TessaryString& s) {
  if (s.len == 0) return std::nullopt;
  // The null check comes before UTF-8 validation, so is_valid_utf8 never reads through a null
  // pointer. Both failures use code 10 and differ only in their message.
  if (s.ptr == nullptr) return ffi_error(10, "string null");
  if (!is_valid_utf8(s.ptr, s.len)) return ffi_error(10, "string utf8");
  return std::nullopt;
}

std::string_view text_of(const TessaryString& s) {
  // The zero-length branch never builds a view from a possibly null ptr. Otherwise the view
  // borrows the caller's bytes without copying, and each use below consumes it within the same
  // call.
  return s.len == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s.ptr), s.len);
}

// Element type 0 and 8 both mean f32; nothing else is accepted.
bool dtype_ok(std::uint8_t tag) { return tag == 0 || tag == 8; }

// The typed functions take the tag as it is: every declarable type.
std::optional<DTypeId> typed_dtype(std::uint8_t tag) {
  // The cast keeps any byte 0..255 as a DTypeId, and is_declarable_dtype alone decides which tags
  // pass. A tag that fails gives nothing, and the caller reports "dtype unsupported".
  const auto t = static_cast<DTypeId>(tag);
  return is_declarable_dtype(t) ? std::optional(t) : std::nullopt;
}

SourceShape shape_of(const uint64_t* dims, size_t rank, DTypeId dtype = DTypeId::F32) {
  // The result of from_dims is dereferenced without a check. Callers therefore run shape_problem
  // first, and shape_problem itself calls this only after rank and dims have passed.
  return *SourceShape::from_dims(std::span<const std::uint64_t>(dims, rank), dtype);
}

// rank 0: "shape missing"; above 8, no dims, or a byte size no session can
// hold: "shape bad".
std::optional<FfiError> shape_problem(const uint64_t* dims, size_t rank, DTypeId dtype = DTypeId::F32) {
  if (rank == 0) return ffi_error(5, "shape missing");
  if (rank > kMaxSourceRank || dims == nullptr) return ffi_error(5, "shape bad");
  // The byte-size check comes last because shape_of reads rank dims from a non-null array. The
  // dtype is passed so the size is judged for the element type actually declared.
  if (!shape_of(dims, rank, dtype).fits_in_session()) return ffi_error(5, "shape bad");
  return std::nullopt;
}

std::int32_t symbol_result(SourceSymbol s) {
  // A symbol above INT32_MAX cannot be returned as int32, so it becomes -1. The statement has
  // already been pushed when this runs, so -1 does not mean nothing was added.
  return s > static_cast<SourceSymbol>(INT32_MAX) ? -1 : static_cast<std::int32_t>(s);
}

// Runs a builder function: clears the record, fails on a NULL builder.
template <class F>
std::int32_t with_builder(TessarySourceBuilder* b, F&& f) {
  // The null-builder failure is raised inside guarded_recording, so it is recorded like every
  // other failure from a builder function.
  return guarded_recording([&]() -> std::int32_t {
    if (b == nullptr) return fail(ffi_error(10, "source builder null"));
    // f works on the program stored in the handle, which persists across calls; this is how
    // statements accumulate.
    return f(b->program);
  });
}

// The op call a descriptor describes, without attributes: every check of
// tessary_source_builder_op, in its order.
struct DescribedCall {
  // The interned name the op's result is bound to, returned to the caller as the call's result.
  SourceSymbol result;
  // Kind, inputs and an optional result shape; op_attrs applies attributes to it afterwards.
  OpCall call;
};

std::expected<DescribedCall, FfiError> op_call(SourceProgram& p, const TessaryOpDescriptor* desc) {
  if (desc == nullptr) return std::unexpected(ffi_error(10, "source op null"));
  if (auto e = string_problem(desc->result)) return std::unexpected(*e);
  if (auto e = string_problem(desc->op)) return std::unexpected(*e);
  DescribedCall d;
  d.result = p.intern(text_of(desc->result));
  const auto kind = op_kind_from_name(text_of(desc->op));
  // An unknown op name gets code 3, distinct from the code 10 used for null or invalid strings.
  if (!kind) return std::unexpected(ffi_error(3, "source op unknown"));
  // A null inputs array is an error only when input_count claims inputs, so a count of 0 with null
  // inputs is accepted.
  if (desc->input_count > 0 && desc->inputs == nullptr) return std::unexpected(ffi_error(10, "source op inputs null"));
  d.call.kind = *kind;
  // The reservation is capped at 64 so a huge input_count does not allocate up front. For example,
  // a count of 1000 reserves 64 and then grows as inputs are pushed.
  d.call.inputs.reserve(std::min<size_t>(desc->input_count, 64));
  for (size_t i = 0; i < desc->input_count; ++i) {
    // Inputs are checked and interned in order; the first bad one ends the call, and nothing is
    // pushed.
    if (auto e = string_problem(desc->inputs[i])) return std::unexpected(*e);
    d.call.inputs.push_back(p.intern(text_of(desc->inputs[i])));
  }
  // Here rank 0 means no declared result shape, and result_shape stays unset. This differs from
  // inputs and consts, where rank 0 is "shape missing".
  if (desc->rank > 0) {
    if (auto e = shape_problem(desc->dims, desc->rank)) return std::unexpected(*e);
    d.call.result_shape = shape_of(desc->dims, desc->rank);
  }
  return d;
}

// Whether an op may write `t` as the type its "to" attribute names: a cast
// converts between whole-byte types, a dequantize writes a compute type.
bool result_dtype_ok(OpKind kind, DTypeId t) {
  if (!is_declarable_dtype(t)) return false;
  // A dequantize may write only f32, f16 or bf16; for example, to=9 (f64) is refused.
  if (kind == OpKind::Dequantize) return is_compute_type(t);
  // Any other op accepts tags 0..9. The sub-byte i4 and e8cb tags (10, 11) have no element width
  // and are refused.
  return is_fixed_width(t);
}

// The record of a diagnostic in the attribute text: its message classified
// like every source message, with its column and fragment.
FfiError attribute_failure(const SourceDiagnostic& d) {
  // source_parse_error picks the code from the message text, and the diagnostic supplies the
  // position within the attribute text.
  FfiError e = source_parse_error(d.message);
  e.line = d.line;
  e.column = d.column;
  e.rejected = d.rejected;
  return e;
}

}  // namespace

extern "C" {

TESSARY_API TessarySourceBuilder* tessary_source_builder_new(void) {
  // There is no handle yet, so this call does not go through with_builder and clears the record
  // itself.
  clear_error();
  try {
    return new TessarySourceBuilder();
  } catch (...) {
    // An allocation failure returns NULL instead of letting an exception cross the C boundary; no
    // error is recorded for it.
    return nullptr;
  }
}

// Deleting NULL does nothing, so freeing a NULL handle is allowed. The handle must not be used
// after this call.
TESSARY_API void tessary_source_builder_free(TessarySourceBuilder* builder) { delete builder; }

TESSARY_API int32_t tessary_source_builder_input(TessarySourceBuilder* builder, const TessaryTensorDescriptor* desc) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    if (desc == nullptr) return fail(ffi_error(10, "tensor descriptor null"));
    if (auto e = string_problem(desc->name)) return fail(*e);
    const SourceSymbol name = p.intern(text_of(desc->name));
    // Tags 0 and 8 both end up as f32: shape_of is called with its default F32, and desc->dtype is
    // not kept.
    if (!dtype_ok(desc->dtype)) return fail(ffi_error(11, "dtype unsupported"));
    if (auto e = shape_problem(desc->dims, desc->rank)) return fail(*e);
    // Nothing is pushed until every check has passed, so a failed call leaves no statement behind.
    p.push(SourceInput{name, shape_of(desc->dims, desc->rank)});
    return symbol_result(name);
  });
}

TESSARY_API int32_t tessary_source_builder_const(TessarySourceBuilder* builder, const TessaryConstDescriptor* desc) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    if (desc == nullptr) return fail(ffi_error(10, "const descriptor null"));
    if (auto e = string_problem(desc->name)) return fail(*e);
    const SourceSymbol name = p.intern(text_of(desc->name));
    if (!dtype_ok(desc->dtype)) return fail(ffi_error(11, "dtype unsupported"));
    // f32 values occupy whole 4-byte units: byte_len 10 fails, and 12 gives value_count 3. A
    // byte_len of 0 passes with no bytes.
    if (desc->byte_len % 4 != 0) return fail(ffi_error(5, "const byte len"));
    if (desc->byte_len > 0 && desc->bytes == nullptr) return fail(ffi_error(10, "bytes null"));
    if (auto e = shape_problem(desc->dims, desc->rank)) return fail(*e);
    SourceConst c;
    c.name = name;
    c.shape = shape_of(desc->dims, desc->rank);
    // value_count is derived from the byte count, not from the shape, and the two are not compared
    // here.
    c.value_count = desc->byte_len / 4;
    // The caller's bytes are copied into the statement, so the caller's buffer need not outlive
    // this call.
    if (desc->byte_len > 0) c.bytes.assign(desc->bytes, desc->bytes + desc->byte_len);
    p.push(std::move(c));
    return symbol_result(name);
  });
}

TESSARY_API int32_t tessary_source_builder_const_ref(TessarySourceBuilder* builder,
                                                     const TessaryConstRefDescriptor* desc) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    if (desc == nullptr) return fail(ffi_error(10, "const ref descriptor null"));
    if (auto e = string_problem(desc->name)) return fail(*e);
    if (auto e = string_problem(desc->path)) return fail(*e);
    const SourceSymbol name = p.intern(text_of(desc->name));
    if (!dtype_ok(desc->dtype)) return fail(ffi_error(11, "dtype unsupported"));
    if (auto e = shape_problem(desc->dims, desc->rank)) return fail(*e);
    SourceExternalConst c;
    c.name = name;
    c.shape = shape_of(desc->dims, desc->rank);
    // The path is copied into an owned string, unlike the borrowed views that are passed to
    // intern.
    c.path = std::string(text_of(desc->path));
    c.offset = desc->byte_offset;
    // The offset and length are stored as given; nothing here checks them against the file.
    c.byte_len = desc->byte_len;
    // Exactly 32 bytes are read from desc->digest without a null check, so the caller must provide
    // 32 readable bytes.
    std::memcpy(c.digest.data(), desc->digest, 32);
    p.push(std::move(c));
    return symbol_result(name);
  });
}

TESSARY_API int32_t tessary_source_builder_op(TessarySourceBuilder* builder, const TessaryOpDescriptor* desc) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    auto call = op_call(p, desc);
    if (!call) return fail(call.error());
    // The same push as op_attrs, with no attributes applied and result_dtype left unset.
    p.push(SourceBinding::op(true, call->result, std::move(call->call)));
    return symbol_result(call->result);
  });
}

TESSARY_API int32_t tessary_source_builder_output(TessarySourceBuilder* builder, const uint8_t* name,
                                                  size_t name_len) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    const TessaryString s{name, name_len};
    if (auto e = string_problem(s)) return fail(*e);
    const SourceSymbol sym = p.intern(text_of(s));
    // A plain output carries no alias.
    p.push(SourceOutput{sym, std::nullopt});
    return symbol_result(sym);
  });
}

TESSARY_API int32_t tessary_source_builder_output_alias(TessarySourceBuilder* builder, const uint8_t* name,
                                                        size_t name_len, const uint8_t* alias, size_t alias_len) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    const TessaryString s{name, name_len};
    if (auto e = string_problem(s)) return fail(*e);
    // The name is checked and interned before the alias is validated. The returned symbol is the
    // output name's, never the alias's.
    const SourceSymbol sym = p.intern(text_of(s));
    const TessaryString a{alias, alias_len};
    if (auto e = string_problem(a)) return fail(*e);
    const SourceSymbol alias_sym = p.intern(text_of(a));
    p.push(SourceOutput{sym, alias_sym});
    return symbol_result(sym);
  });
}

TESSARY_API int32_t tessary_source_builder_typed_input(TessarySourceBuilder* builder,
                                                       const TessaryTensorDescriptor* desc) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    if (desc == nullptr) return fail(ffi_error(10, "tensor descriptor null"));
    if (auto e = string_problem(desc->name)) return fail(*e);
    const SourceSymbol name = p.intern(text_of(desc->name));
    // Unlike the untyped functions, any declarable tag is allowed. The same dtype drives both the
    // size check and the stored shape.
    const std::optional<DTypeId> dtype = typed_dtype(desc->dtype);
    if (!dtype) return fail(ffi_error(11, "dtype unsupported"));
    if (auto e = shape_problem(desc->dims, desc->rank, *dtype)) return fail(*e);
    p.push(SourceInput{name, shape_of(desc->dims, desc->rank, *dtype)});
    return symbol_result(name);
  });
}

TESSARY_API int32_t tessary_source_builder_typed_const(TessarySourceBuilder* builder,
                                                       const TessaryConstDescriptor* desc) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    if (desc == nullptr) return fail(ffi_error(10, "const descriptor null"));
    if (auto e = string_problem(desc->name)) return fail(*e);
    const SourceSymbol name = p.intern(text_of(desc->name));
    const std::optional<DTypeId> dtype = typed_dtype(desc->dtype);
    if (!dtype) return fail(ffi_error(11, "dtype unsupported"));
    // Whole elements of a fixed-width type; the packed sub-byte types have
    // no such rule here, their byte count is checked against the shape when
    // the program is compiled.
    const std::optional<std::uint32_t> width = element_width(*dtype);
    // For example, i32 (width 4) with byte_len 10 fails. i4 and e8cb have no width and skip this
    // check.
    if (width && desc->byte_len % *width != 0) return fail(ffi_error(5, "const byte len"));
    if (desc->byte_len > 0 && desc->bytes == nullptr) return fail(ffi_error(10, "bytes null"));
    if (auto e = shape_problem(desc->dims, desc->rank, *dtype)) return fail(*e);
    SourceConst c;
    c.name = name;
    c.shape = shape_of(desc->dims, desc->rank, *dtype);
    // The values the bytes hold: counted for whole-byte types; for packed
    // types the shape's count stands (the byte count decides).
    c.value_count = width ? desc->byte_len / *width : c.shape->total_elements();
    if (desc->byte_len > 0) c.bytes.assign(desc->bytes, desc->bytes + desc->byte_len);
    p.push(std::move(c));
    return symbol_result(name);
  });
}

TESSARY_API int32_t tessary_source_builder_typed_const_ref(TessarySourceBuilder* builder,
                                                           const TessaryConstRefDescriptor* desc) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    if (desc == nullptr) return fail(ffi_error(10, "const ref descriptor null"));
    if (auto e = string_problem(desc->name)) return fail(*e);
    if (auto e = string_problem(desc->path)) return fail(*e);
    const SourceSymbol name = p.intern(text_of(desc->name));
    const std::optional<DTypeId> dtype = typed_dtype(desc->dtype);
    if (!dtype) return fail(ffi_error(11, "dtype unsupported"));
    if (auto e = shape_problem(desc->dims, desc->rank, *dtype)) return fail(*e);
    SourceExternalConst c;
    c.name = name;
    c.shape = shape_of(desc->dims, desc->rank, *dtype);
    c.path = std::string(text_of(desc->path));
    c.offset = desc->byte_offset;
    c.byte_len = desc->byte_len;
    std::memcpy(c.digest.data(), desc->digest, 32);
    p.push(std::move(c));
    return symbol_result(name);
  });
}

TESSARY_API int32_t tessary_source_builder_op_attrs(TessarySourceBuilder* builder, const TessaryOpDescriptor* desc,
                                                    const uint8_t* attrs, size_t attrs_len) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    auto call = op_call(p, desc);
    // op_call's descriptor checks come first, so a bad descriptor is reported before any problem
    // in the attribute text.
    if (!call) return fail(call.error());
    const TessaryString text{attrs, attrs_len};
    if (auto e = string_problem(text)) return fail(*e);
    // Attributes are written into the call in place. On failure, nothing is pushed, and the
    // reported column and fragment refer to the attribute text.
    if (auto applied = apply_attribute_text(text_of(text), call->call); !applied) {
      return fail(attribute_failure(applied.error()));
    }
    // This check must follow the attribute text, because result_dtype is set only by its "to" key.
    // For example, a cast with to=10 (i4) fails with code 11.
    if (call->call.result_dtype && !result_dtype_ok(call->call.kind, *call->call.result_dtype)) {
      return fail(ffi_error(11, "dtype unsupported"));
    }
    p.push(SourceBinding::op(true, call->result, std::move(call->call)));
    return symbol_result(call->result);
  });
}

TESSARY_API int32_t tessary_source_builder_compile(TessarySourceBuilder* builder, uint8_t* dst, size_t cap) {
  return with_builder(builder, [&](SourceProgram& p) -> std::int32_t {
    // Lowers the program as it stands at this call. The program stays in the handle, so statements
    // may still be added and compile called again.
    auto graph = lower_ir(p);
    if (!graph) return fail(lowering_failure(graph.error()));
    auto archive = compile_graph(std::move(*graph));
    if (!archive) return fail(ffi_error(12, "source builder compile"));
    // The null-dst check runs only after a successful compile, so lowering and compile errors are
    // reported even without a buffer; copy_archive judges cap.
    if (dst == nullptr) return fail(ffi_error(10, "archive output null"));
    return copy_archive(*archive, dst, cap);
  });
}

}  // extern "C"
