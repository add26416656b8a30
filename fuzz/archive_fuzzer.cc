// Fuzz target: archive bytes. The input is an archive whose trailer is
// rewritten with the right digest, so mutations reach past the digest check
// into the section decoders, session loading and execution. Every session
// query and several executions run on whatever loads.
//
// A structure-aware mutator walks the container, the section payloads and
// the kernel-call records (archive_fields.h) and sets integer fields (slots,
// offsets, lengths, counts, element types, dimensions, discriminants) to
// values at the edges; it also duplicates, drops and swaps records and
// sections, and adds warm-start entries that pin a value under the label of
// an all-zero input. A share of mutations stays byte-level.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "archive/container.h"
#include "archive/labels.h"
#include "fuzz_common.h"
#include "support/archive_fields.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace tessary::fuzz {
namespace {

using testing::Field;
using testing::FieldRole;

std::size_t record_bytes(std::uint16_t wire) {
  std::size_t n = 2;
  for (char c : testing::call_layout(wire)) {
    switch (c) {
      case 'R': n += 20; break;
      case 'Q': n += 8; break;
      case 'I': n += 4; break;
      case 'H': n += 2; break;
      default: n += 1; break;
    }
  }
  return n;
}

std::uint16_t random_wire(std::minstd_rand& rng) {
  const std::uint32_t r = rng() % (78 + 17);
  return static_cast<std::uint16_t>(r < 78 ? r + 1 : r - 78 + 105);
}

// Values of other fields of the same role: a slot, length or size that is
// real somewhere else in the archive.
std::uint64_t sibling(const Bytes& b, const std::vector<Field>& fields, FieldRole role, std::minstd_rand& rng,
                      std::uint64_t fallback) {
  for (int tries = 0; tries < 8; ++tries) {
    const Field& f = fields[rng() % fields.size()];
    if (f.role == role) return testing::read_field(b, f);
  }
  return fallback;
}

std::uint64_t interesting(const Bytes& b, const std::vector<Field>& fields, const Field& f, std::minstd_rand& rng) {
  const std::uint64_t cur = testing::read_field(b, f);
  const std::uint64_t max = testing::field_max(f);
  const std::uint64_t slots = testing::slot_count_of(b, fields);
  auto pick = [&](std::initializer_list<std::uint64_t> v) { return *(v.begin() + rng() % v.size()); };
  if (rng() % 8 == 0) return static_cast<std::uint64_t>(rng()) | (static_cast<std::uint64_t>(rng()) << 31);
  switch (f.role) {
    case FieldRole::Slot:
      return pick({0, 1, slots - 1, slots, slots + 1, 0xFFFFFFFF, 0xFFFFFFFE, 0x80000000,
                   sibling(b, fields, f.role, rng, cur), sibling(b, fields, f.role, rng, cur)});
    case FieldRole::RefOffset:
    case FieldRole::RefLength:
    case FieldRole::Size:
    case FieldRole::ByteLength:
      return pick({0, 1, 2, 4, 63, 64, 65, cur - 1, cur + 1, cur * 2, cur / 2, cur + 4, cur + 64, max, max - 1,
                   0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000, std::uint64_t{1} << 33,
                   std::uint64_t{1} << 63, sibling(b, fields, FieldRole::RefLength, rng, cur),
                   sibling(b, fields, FieldRole::Size, rng, cur), sibling(b, fields, f.role, rng, cur)});
    case FieldRole::DType: return rng() % 4 == 0 ? pick({12, 127, 128, 255}) : rng() % 12;
    case FieldRole::Rank: return pick({0, 1, 2, 3, 4, 7, 8, 9, 255, cur + 1, cur - 1});
    case FieldRole::Discriminant: {
      const std::uint16_t wire = static_cast<std::uint16_t>(cur);
      for (int tries = 0; tries < 64 && rng() % 4 != 0; ++tries) {
        const std::uint16_t w = random_wire(rng);
        if (record_bytes(w) == record_bytes(wire)) return w;
      }
      return rng() % 16 == 0 ? pick({0, 79, 104, 122, 0xFFFF}) : random_wire(rng);
    }
    case FieldRole::Count:
    case FieldRole::SectionCount:
      return pick({0, 1, cur - 1, cur + 1, cur + 2, max, 0x80000000});
    case FieldRole::SectionKind: return pick({1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 16, 0, 17});
    case FieldRole::SectionOffset:
    case FieldRole::SectionLength:
      return pick({0, 1, cur - 1, cur + 1, cur + 32, b.size(), b.size() - 32, max,
                   sibling(b, fields, FieldRole::SectionOffset, rng, cur),
                   sibling(b, fields, FieldRole::SectionLength, rng, cur)});
    case FieldRole::Tag: return pick({0, 1, 2, 255});
    case FieldRole::Index:
      return pick({0, 1, cur - 1, cur + 1, max, 0x80000000, sibling(b, fields, f.role, rng, cur)});
    case FieldRole::NameLength: return pick({0, 1, cur - 1, cur + 1, max, 0x8000});
    case FieldRole::Flag:
    case FieldRole::Param: return pick({0, 1, 2, 3, 7, 0x7F, 0x80, max, cur + 1});
  }
  return cur;
}

// The valid sections of an archive, for mutations that change lengths; the
// archive is put back together with the library's own assembler.
std::vector<Section> sections_of(const Bytes& b) {
  std::vector<Section> out;
  if (b.size() < kMinArchiveBytes) return out;
  const std::size_t n = load_le16(b.data() + 8);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t e = kHeaderBytes + kTableEntryBytes * j;
    if (e + kTableEntryBytes > b.size()) break;
    const std::uint64_t off = load_le64(b.data() + e + 8), len = load_le64(b.data() + e + 16);
    if (off > b.size() || len > b.size() - off) continue;
    out.push_back(Section{b[e], Bytes(b.begin() + static_cast<std::ptrdiff_t>(off),
                                      b.begin() + static_cast<std::ptrdiff_t>(off + len))});
  }
  return out;
}

// Start offsets of the call records in a KernelCalls payload, plus its end.
std::vector<std::size_t> record_starts(const Bytes& payload) {
  std::vector<std::size_t> at;
  if (payload.size() < 4) return at;
  Cursor c{ByteView(payload)};
  const std::uint32_t count = *c.u32();
  for (std::uint32_t i = 0; i < count; ++i) {
    at.push_back(c.pos());
    if (!decode_one(c)) {
      at.pop_back();
      break;
    }
  }
  at.push_back(c.pos());
  return at;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

bool mutate_records(Section& s, std::minstd_rand& rng) {
  std::vector<std::size_t> at = record_starts(s.payload);
  if (at.size() < 2) return false;
  const std::size_t n = at.size() - 1;
  const std::size_t i = rng() % n, j = rng() % n;
  Bytes rec_i(s.payload.begin() + at[i], s.payload.begin() + at[i + 1]);
  Bytes rec_j(s.payload.begin() + at[j], s.payload.begin() + at[j + 1]);
  Bytes out(s.payload.begin(), s.payload.begin() + 4);
  std::uint32_t count = static_cast<std::uint32_t>(n);
  const int op = static_cast<int>(rng() % 3);
  for (std::size_t k = 0; k < n; ++k) {
    Bytes rec(s.payload.begin() + at[k], s.payload.begin() + at[k + 1]);
    if (op == 0 && k == i) {  // drop record i
      --count;
      continue;
    }
    if (op == 2 && k == i) rec = rec_j;  // swap i and j
    else if (op == 2 && k == j) rec = rec_i;
    out.insert(out.end(), rec.begin(), rec.end());
    if (op == 1 && k == i) {  // duplicate record j after record i
      out.insert(out.end(), rec_j.begin(), rec_j.end());
      ++count;
    }
  }
  out.insert(out.end(), s.payload.begin() + at[n], s.payload.end());
  put_u32(out, 0, count);
  s.payload = std::move(out);
  return true;
}

// A warm-start section pinning a value under the label of `zeros` zero
// bytes: the label an all-zero input of that length gets.
Section warm_start_for_zeros(std::size_t zeros, std::size_t value_len, std::minstd_rand& rng) {
  const Bytes z(zeros, 0);
  const KappaLabel label = address_bytes(z);
  ByteWriter w;
  w.u32(1);
  w.u32(0);
  w.bytes(label.bytes());
  w.u32(static_cast<std::uint32_t>(value_len));
  for (std::size_t k = 0; k < value_len; ++k) w.u8(static_cast<std::uint8_t>(rng()));
  return Section{static_cast<std::uint8_t>(SectionKind::WarmStart), w.take()};
}

bool mutate_structure(Bytes& b, std::minstd_rand& rng) {
  std::vector<Section> secs = sections_of(b);
  if (secs.empty()) return false;
  switch (rng() % 6) {
    case 0:
    case 1: {
      auto it = std::find_if(secs.begin(), secs.end(), [](const Section& s) { return s.kind == 1; });
      if (it == secs.end() || !mutate_records(*it, rng)) return false;
      break;
    }
    case 2: secs.erase(secs.begin() + static_cast<std::ptrdiff_t>(rng() % secs.size())); break;
    case 3: {
      const Section copy = secs[rng() % secs.size()];
      secs.insert(secs.begin() + static_cast<std::ptrdiff_t>(rng() % (secs.size() + 1)), copy);
      break;
    }
    case 4: std::swap(secs[rng() % secs.size()], secs[rng() % secs.size()]); break;
    case 5: {
      // Pin a value under an all-zero input's label: a common port size
      // (four floats), one byte, or a random length.
      const std::size_t zeros = rng() % 2 ? 4u * (1 + rng() % 16) : rng() % 512;
      const std::size_t value_len = rng() % 2 ? zeros : rng() % 600;
      secs.insert(secs.begin(), warm_start_for_zeros(zeros, value_len, rng));
      break;
    }
  }
  auto assembled = assemble_archive(secs);
  if (!assembled) return false;
  b = std::move(*assembled);
  return true;
}

bool mutate_fields(Bytes& b, std::minstd_rand& rng) {
  const std::vector<Field> fields = testing::archive_fields(b);
  if (fields.empty()) return false;
  const int edits = 1 + static_cast<int>(rng() % 3 == 0 ? rng() % 4 : 0);
  for (int e = 0; e < edits; ++e) {
    const Field& f = fields[rng() % fields.size()];
    testing::write_field(b, f, interesting(b, fields, f, rng) & testing::field_max(f));
  }
  return true;
}

}  // namespace
}  // namespace tessary::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < tessary::kMinArchiveBytes || size > (1u << 20)) return 0;
  tessary::Bytes b(data, data + size);
  tessary::testing::reseal(b);
  tessary::testing::ExerciseLimits limits;
  limits.max_port_bytes = tessary::fuzz::kMaxPortBytes;
  limits.execute = tessary::fuzz::largest_reference(b) <= tessary::fuzz::kMaxReferenceBytes;
  tessary::fuzz::check(tessary::testing::exercise_archive(b.data(), b.size(), limits));
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  using namespace tessary;
  std::minstd_rand rng(seed);
  Bytes b(data, data + size);
  testing::reseal(b);  // so that decoders see what the target will see
  bool done = false;
  const unsigned r = rng() % 10;
  if (r < 5) done = fuzz::mutate_fields(b, rng);
  else if (r < 7) done = fuzz::mutate_structure(b, rng);
  if (done && b.size() <= max_size) {
    testing::reseal(b);
    std::memcpy(data, b.data(), b.size());
    return b.size();
  }
  // Byte-level, on everything before the trailer.
  if (size > kTrailerBytes + 1) {
    const std::size_t body = size - kTrailerBytes;
    const std::size_t n = LLVMFuzzerMutate(data, body, max_size - kTrailerBytes);
    return n + kTrailerBytes;  // the trailer's old bytes follow; the target reseals
  }
  return LLVMFuzzerMutate(data, size, max_size);
}
