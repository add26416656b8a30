#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/labels.h"
#include "exec/graph_memo.h"

namespace tessary {
namespace {

KappaLabel lbl(int i) {
  const std::string s = "value " + std::to_string(i);
  return address_bytes(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(GraphMemo, GetAdvancesTickEvenWhenEmpty) {
  GraphMemo m;
  EXPECT_FALSE(m.get(LabelList{lbl(1)}).has_value());
  EXPECT_EQ(m.tick(), 1u);
  m.insert(LabelList{lbl(1)}, LabelList{lbl(2)});
  EXPECT_EQ(m.tick(), 2u);
  auto hit = m.get(LabelList{lbl(1)});
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, LabelList{lbl(2)});
  // Keys compare by length and position.
  EXPECT_FALSE(m.get(LabelList{lbl(1), lbl(1)}));
  EXPECT_FALSE(m.get(LabelList{}));
}

TEST(GraphMemo, EvictsLeastRecentlyUsed) {
  GraphMemo m(1024);
  for (int i = 0; i < 1024; ++i) m.insert(LabelList{lbl(i)}, LabelList{lbl(i + 5000)});
  ASSERT_EQ(m.size(), 1024u);
  ASSERT_TRUE(m.get(LabelList{lbl(0)}));  // hit: entry 0 becomes the newest
  m.insert(LabelList{lbl(2000)}, LabelList{lbl(1)});
  EXPECT_EQ(m.size(), 1024u);
  EXPECT_TRUE(m.contains(LabelList{lbl(0)}));
  EXPECT_FALSE(m.contains(LabelList{lbl(1)}));  // oldest stamp
  // Replacing an existing key in a full memo evicts nothing.
  m.insert(LabelList{lbl(5)}, LabelList{lbl(7), lbl(8)});
  EXPECT_EQ(m.size(), 1024u);
  EXPECT_TRUE(m.contains(LabelList{lbl(2)}));
  EXPECT_EQ(*m.get(LabelList{lbl(5)}), (LabelList{lbl(7), lbl(8)}));
}

TEST(GraphMemo, LongKeysSpillAndStillMatch) {
  GraphMemo m;
  LabelList key;
  for (int i = 0; i < 6; ++i) key.push_back(lbl(i));
  m.insert(key, LabelList{lbl(9)});
  LabelList same;
  for (int i = 0; i < 6; ++i) same.push_back(lbl(i));
  LabelList out;
  EXPECT_TRUE(m.get(same, out));
  EXPECT_EQ(out, LabelList{lbl(9)});
}

LabelList labels(int first, int count) {
  LabelList l;
  for (int i = 0; i < count; ++i) l.push_back(lbl(first + i));
  return l;
}

TEST(GraphMemo, EntriesOfDifferentLengthsKeepTheirLabels) {
  // Later entries and replacements longer than any before them: the labels
  // stored earlier stay intact.
  GraphMemo m(8);
  m.insert(labels(0, 1), labels(100, 1));
  m.insert(labels(10, 6), labels(200, 6));
  m.insert(LabelList{}, labels(300, 2));
  m.insert(labels(0, 1), labels(400, 9));  // replaces, longer than any entry so far
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(*m.get(labels(0, 1)), labels(400, 9));
  EXPECT_EQ(*m.get(labels(10, 6)), labels(200, 6));
  EXPECT_EQ(*m.get(LabelList{}), labels(300, 2));
  EXPECT_FALSE(m.get(labels(10, 5)));  // a prefix of a key is another key
  m.insert(labels(10, 6), LabelList{});
  EXPECT_EQ(*m.get(labels(10, 6)), LabelList{});
}

TEST(GraphMemo, GrowsPastItsFirstReservation) {
  // Entries of 40 labels: the first insertion reserves room for fewer than
  // the capacity, so storage and index grow while the memo fills.
  constexpr int kCapacity = 3000, kKeyLen = 20;
  GraphMemo m(kCapacity);
  for (int i = 0; i < kCapacity; ++i) m.insert(labels(i, kKeyLen), labels(-i - 1, kKeyLen));
  ASSERT_EQ(m.size(), static_cast<std::size_t>(kCapacity));
  for (int i = 0; i < kCapacity; i += 97) EXPECT_EQ(*m.get(labels(i, kKeyLen)), labels(-i - 1, kKeyLen)) << i;
  // Full: a new key evicts the oldest entry that was not hit since.
  m.insert(labels(kCapacity, kKeyLen), labels(0, 1));
  EXPECT_EQ(m.size(), static_cast<std::size_t>(kCapacity));
  EXPECT_FALSE(m.contains(labels(1, kKeyLen)));
  EXPECT_TRUE(m.contains(labels(0, kKeyLen)));  // hit above
}

// Random gets and inserts against a plain model of the rules: the same hits,
// the same outputs, the same evictions.
TEST(GraphMemo, MatchesAPlainModelOfItsRules) {
  struct ModelEntry {
    LabelList outputs;
    std::uint64_t stamp;
  };
  for (std::size_t capacity : {1u, 3u, 7u, 16u}) {
    GraphMemo m(capacity);
    std::map<int, ModelEntry> model;  // by key id
    std::uint64_t tick = 0;
    std::mt19937 rng(static_cast<unsigned>(capacity));
    auto key_of = [](int id) { return labels(id * 10, 1 + id % 6); };
    for (int step = 0; step < 4000; ++step) {
      const int id = static_cast<int>(rng() % 24);
      const LabelList key = key_of(id);
      if (rng() % 3 == 0) {
        ++tick;
        auto hit = m.get(key);
        auto it = model.find(id);
        ASSERT_EQ(hit.has_value(), it != model.end()) << step;
        if (hit) {
          EXPECT_EQ(*hit, it->second.outputs) << step;
          it->second.stamp = tick;
        }
      } else {
        ++tick;
        const LabelList outputs = labels(step, 1 + static_cast<int>(rng() % 7));
        if (!model.contains(id) && model.size() >= capacity && !model.empty()) {
          auto oldest = std::min_element(model.begin(), model.end(), [](const auto& a, const auto& b) {
            return a.second.stamp < b.second.stamp;
          });
          model.erase(oldest);
        }
        model[id] = ModelEntry{outputs, tick};
        m.insert(key, outputs);
      }
      ASSERT_EQ(m.size(), model.size()) << step;
      ASSERT_EQ(m.tick(), tick);
    }
    for (int id = 0; id < 24; ++id) EXPECT_EQ(m.contains(key_of(id)), model.contains(id)) << capacity << " " << id;
  }
}

}  // namespace
}  // namespace tessary
