#pragma once
// Finds every integer field of an archive (header, section table, and the
// records of every section payload) so that tests and the fuzzing mutator
// can forge archives field by field instead of byte by byte. Kernel-call
// records are delimited with the library's own decoder; the fields inside a
// record follow the wire layouts of the call codec. Also: re-sealing a
// mutated archive, and the "interesting" replacement values of a field.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/bytes.h"
#include "archive/calls_codec.h"
#include "archive/container.h"
#include "archive/hasher.h"

namespace tessary::testing {

// What a field means; the replacement values depend on it.
enum class FieldRole : std::uint8_t {
  SectionCount,
  SectionKind,
  SectionOffset,
  SectionLength,
  Count,         // the leading count of a payload or of a plan step
  Discriminant,  // kernel-call wire discriminant
  Slot,          // a buffer-reference, port or constant slot
  RefOffset,     // buffer-reference offset
  RefLength,     // buffer-reference length
  Size,          // an element count, dimension or geometry value
  DType,
  Rank,
  Flag,
  Param,         // other small fields: activation ids, aux, scale bits
  NameLength,    // port name or extension key length
  ByteLength,    // inline constant, weight or warm-start value length
  Tag,           // constant entry tag
  Index,         // execution-plan or schedule index
};

struct Field {
  std::size_t offset = 0;  // from the start of the archive
  std::uint8_t width = 0;  // 1, 2, 4 or 8 bytes
  FieldRole role = FieldRole::Param;
};

inline std::uint64_t read_field(const Bytes& b, const Field& f) {
  std::uint64_t v = 0;
  std::memcpy(&v, b.data() + f.offset, f.width);
  return v;
}

inline void write_field(Bytes& b, const Field& f, std::uint64_t v) { std::memcpy(b.data() + f.offset, &v, f.width); }

inline std::uint64_t field_max(const Field& f) { return f.width == 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * f.width)) - 1; }

// Rewrites the trailer with the digest of everything before it, so that a
// mutated archive gets past the digest check. Shorter than a trailer: as is.
inline void reseal(Bytes& b) {
  if (b.size() < kTrailerBytes) return;
  const std::size_t body = b.size() - kTrailerBytes;
  const Digest d = blake3_digest(ByteView(b).first(body));
  std::memcpy(b.data() + body, d.data(), kTrailerBytes);
}

// Field layouts of the kernel-call records after the discriminant:
// R buffer reference (slot u32, offset u64, len u64), Q u64 size, I u32 size,
// H u16 param, B u8 param, D u8 element type, F flag, K u8 rank followed by
// a variable part (see call_layout_tail), T u8 rank of a fixed-size array.
inline std::string_view call_layout(std::uint16_t wire) {
  if ((wire >= 1 && wire <= 4) || (wire >= 11 && wire <= 35) || wire == 76) return "RRQHD";
  if ((wire >= 5 && wire <= 10) || (wire >= 36 && wire <= 45) || wire == 62) return "RRRQHD";
  switch (wire) {
    case 46: case 70: return "RRRIIIDF";
    case 106: return "RRRIIIDFB";
    case 107: return "RRRIIIDFR";
    case 108: return "RRRIIIDFRB";
    case 47: return "RRRRIIIQQD";
    case 48: case 49: return "RRRIIIIIIIIIIIIID";
    case 109: case 110: return "RRIIIIIIIIID";
    case 50: case 51: case 52: case 53: case 54: return "RRRRRIIIIQD";
    case 55: case 56: case 57: case 58: case 59: case 74: return "RRQKIFD";
    case 60: case 63: case 71: return "RRQD";
    case 61: return "RRTIIIIIIIIBBBBBBBBD";
    case 64: case 65: return "RRIID";
    case 66: case 67: case 68: return "RRIIIIIIIIIID";
    case 69: return "RRRRIIIIIFID";
    case 119: case 121: return "RRRRRRRIIIIIIIID";
    case 120: return "RRRRIIII";
    case 72: case 73: return "RRTIIIIIIIIIIIIIIIID";
    case 75: return "RRRRIQD";
    case 77: return "RRIIIIIIID";
    case 78: return "RRRRQD";
    case 114: return "RRRQQQQDD";
    case 115: return "RRQDD";
    case 105: return "RRRRQIIDDII";
    case 118: return "RRRRQIIDDIIBBR";
    case 113: return "RRQDBDII";
    case 111: return "RRRRRIIIIIDDII";
    case 116: return "RRRRRIIIIIDDIIFBBR";
    case 117: return "RRRRRIIIIIDDIIFBBRR";
    case 112: return "RRRKBFD";
    default: return {};
  }
}

// Appends the fields of one call record that starts (at its discriminant)
// at `at` and ends at `end`. Returns false when the layout does not add up
// to the record the decoder read; the record's fields are then not listed.
inline bool call_record_fields(const Bytes& b, std::size_t at, std::size_t end, std::vector<Field>& out) {
  const std::size_t first = out.size();
  out.push_back({at, 2, FieldRole::Discriminant});
  const std::uint16_t wire = load_le16(b.data() + at);
  const std::string_view layout = call_layout(wire);
  if (layout.empty()) return false;
  std::size_t p = at + 2;
  std::uint64_t rank = 0;
  for (char c : layout) {
    switch (c) {
      case 'R':
        out.push_back({p, 4, FieldRole::Slot});
        out.push_back({p + 4, 8, FieldRole::RefOffset});
        out.push_back({p + 12, 8, FieldRole::RefLength});
        p += 20;
        break;
      case 'Q': out.push_back({p, 8, FieldRole::Size}); p += 8; break;
      case 'I': out.push_back({p, 4, FieldRole::Size}); p += 4; break;
      case 'H': out.push_back({p, 2, FieldRole::Param}); p += 2; break;
      case 'B': out.push_back({p, 1, FieldRole::Param}); p += 1; break;
      case 'D': out.push_back({p, 1, FieldRole::DType}); p += 1; break;
      case 'F': out.push_back({p, 1, FieldRole::Flag}); p += 1; break;
      case 'K':
      case 'T':
        if (p < b.size()) rank = b[p];
        out.push_back({p, 1, FieldRole::Rank});
        p += 1;
        break;
      default: break;
    }
  }
  // Variable tails: the reductions write min(rank, 8) dims, broadcast_binary
  // min(rank, 8) (in, out) pairs.
  const std::uint64_t tail = std::min<std::uint64_t>(rank, 8);
  if (layout == "RRQKIFD") {
    for (std::uint64_t i = 0; i < tail; ++i, p += 4) out.push_back({p, 4, FieldRole::Size});
  } else if (layout == "RRRKBFD") {
    for (std::uint64_t i = 0; i < 2 * tail; ++i, p += 4) out.push_back({p, 4, FieldRole::Size});
  }
  if (p != end) {
    out.resize(first + 1);
    return false;
  }
  return true;
}

namespace detail {

// Walks a payload [start, end) with bounds checks; every read that would
// pass `end` stops the walk.
struct Walker {
  const Bytes& b;
  std::size_t p;
  std::size_t end;
  std::vector<Field>& out;
  bool ok = true;

  std::optional<std::uint64_t> take(std::uint8_t width, FieldRole role) {
    if (!ok || p > end || end - p < width) {
      ok = false;
      return std::nullopt;
    }
    std::uint64_t v = 0;
    std::memcpy(&v, b.data() + p, width);
    out.push_back({p, width, role});
    p += width;
    return v;
  }
  void skip(std::uint64_t n) {
    if (!ok || n > end - p) {
      ok = false;
      return;
    }
    p += static_cast<std::size_t>(n);
  }
};

inline void walk_ports(Walker& w) {
  auto count = w.take(4, FieldRole::Count);
  for (std::uint64_t i = 0; count && i < *count && w.ok; ++i) {
    auto k = w.take(2, FieldRole::NameLength);
    if (!k) return;
    w.skip(*k);
    w.take(4, FieldRole::Slot);
    w.take(8, FieldRole::Size);
    w.take(1, FieldRole::DType);
    auto r = w.take(1, FieldRole::Rank);
    for (std::uint64_t d = 0; r && d < *r && w.ok; ++d) w.take(8, FieldRole::Size);
  }
}

inline void walk_constants(Walker& w) {
  auto count = w.take(4, FieldRole::Count);
  for (std::uint64_t i = 0; count && i < *count && w.ok; ++i) {
    auto tag = w.take(1, FieldRole::Tag);
    w.take(4, FieldRole::Slot);
    w.take(1, FieldRole::DType);
    if (!tag) return;
    if (*tag == 0) {
      auto m = w.take(4, FieldRole::ByteLength);
      if (m) w.skip(*m);
    } else if (*tag == 1) {
      w.skip(32);
    } else {
      return;
    }
  }
}

inline void walk_steps(Walker& w) {
  auto steps = w.take(4, FieldRole::Count);
  for (std::uint64_t i = 0; steps && i < *steps && w.ok; ++i) {
    auto c = w.take(4, FieldRole::Count);
    for (std::uint64_t j = 0; c && j < *c && w.ok; ++j) w.take(4, FieldRole::Index);
  }
}

inline void walk_weights(Walker& w) {
  auto count = w.take(4, FieldRole::Count);
  for (std::uint64_t i = 0; count && i < *count && w.ok; ++i) {
    w.skip(32);
    auto m = w.take(8, FieldRole::ByteLength);
    if (m) w.skip(*m);
  }
}

inline void walk_warm_start(Walker& w) {
  auto count = w.take(4, FieldRole::Count);
  for (std::uint64_t i = 0; count && i < *count && w.ok; ++i) {
    w.take(4, FieldRole::Param);
    w.skip(71);
    auto m = w.take(4, FieldRole::ByteLength);
    if (m) w.skip(*m);
  }
}

inline void walk_shape_registry(Walker& w) {
  auto count = w.take(4, FieldRole::Count);
  for (std::uint64_t i = 0; count && i < *count && w.ok; ++i) {
    w.take(1, FieldRole::Rank);
    for (int d = 0; d < 8; ++d) w.take(8, FieldRole::Size);
    auto e = w.take(4, FieldRole::Count);
    for (std::uint64_t d = 0; e && d < *e && w.ok; ++d) w.take(8, FieldRole::Size);
  }
}

inline void walk_certificates(Walker& w) {
  auto count = w.take(4, FieldRole::Count);
  for (std::uint64_t i = 0; count && i < *count && w.ok; ++i) {
    w.take(2, FieldRole::Param);
    w.take(1, FieldRole::ByteLength);
    w.skip(32);
  }
}

inline void walk_calls(const Bytes& b, std::size_t start, std::size_t end, std::vector<Field>& out) {
  if (end - start < 4) return;
  out.push_back({start, 4, FieldRole::Count});
  const ByteView payload = ByteView(b).subspan(start, end - start);
  Cursor cursor(payload);
  (void)cursor.u32();
  const std::uint32_t count = load_le32(b.data() + start);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = start + cursor.pos();
    if (!decode_one(cursor)) {
      // An undecodable record: its discriminant is still a field, the walk
      // stops.
      if (end - at >= 2) out.push_back({at, 2, FieldRole::Discriminant});
      return;
    }
    call_record_fields(b, at, start + cursor.pos(), out);
  }
}

}  // namespace detail

// Every integer field of the archive, in no particular order. The walk stops
// inside a payload at the first record it cannot read and never reports a
// field that lies outside the bytes, so any archive (forged ones included)
// can be walked.
inline std::vector<Field> archive_fields(const Bytes& b) {
  std::vector<Field> out;
  if (b.size() < kMinArchiveBytes) return out;
  out.push_back({8, 2, FieldRole::SectionCount});
  const std::size_t n = load_le16(b.data() + 8);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t e = kHeaderBytes + kTableEntryBytes * j;
    if (e + kTableEntryBytes > b.size()) break;
    out.push_back({e, 1, FieldRole::SectionKind});
    out.push_back({e + 8, 8, FieldRole::SectionOffset});
    out.push_back({e + 16, 8, FieldRole::SectionLength});
    const std::uint64_t off = load_le64(b.data() + e + 8), len = load_le64(b.data() + e + 16);
    if (off > b.size() || len > b.size() - off) continue;
    const std::size_t start = static_cast<std::size_t>(off), end = static_cast<std::size_t>(off + len);
    detail::Walker w{b, start, end, out};
    switch (b[e]) {
      case 1: detail::walk_calls(b, start, end, out); break;
      case 2: case 12: detail::walk_steps(w); break;
      case 3: detail::walk_weights(w); break;
      case 4: detail::walk_shape_registry(w); break;
      case 6: detail::walk_certificates(w); break;
      case 9: case 10: detail::walk_ports(w); break;
      case 11: detail::walk_constants(w); break;
      case 13: detail::walk_warm_start(w); break;
      case 14: w.take(2, FieldRole::NameLength); break;
      default: break;
    }
  }
  return out;
}

// One more than the largest slot any field names (absent slots left out):
// the slot count a session of this archive would have.
inline std::uint64_t slot_count_of(const Bytes& b, const std::vector<Field>& fields) {
  std::uint64_t count = 0;
  for (const Field& f : fields) {
    if (f.role != FieldRole::Slot) continue;
    const std::uint64_t s = read_field(b, f);
    if (s != 0xFFFFFFFFu) count = std::max(count, s + 1);
  }
  return count;
}

// The replacement values every field is tried with: 0, 1, all ones, and
// the values next to the slot count.
inline std::vector<std::uint64_t> boundary_values(const Field& f, std::uint64_t slot_count) {
  std::vector<std::uint64_t> v = {0, 1, field_max(f)};
  for (std::uint64_t s : {slot_count - 1, slot_count, slot_count + 1}) {
    if (slot_count > 0 || s != slot_count - 1) v.push_back(s & field_max(f));
  }
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

}  // namespace tessary::testing
