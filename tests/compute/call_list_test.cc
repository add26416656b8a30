#include "compute/call_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessary {
namespace {

BufferRef at(std::uint32_t slot) { return BufferRef::whole(slot); }

KernelCall unary(CallKind kind, std::uint32_t in, std::uint32_t out) {
  return UnaryCall{.kind = kind, .input = at(in), .output = at(out)};
}
KernelCall binary(CallKind kind, std::uint32_t a, std::uint32_t b, std::uint32_t out) {
  return BinaryCall{.kind = kind, .a = at(a), .b = at(b), .output = at(out)};
}

// A list whose calls read slots twice, carry absent operands and are partly
// left out of any plan:
//   0: add(1, 1) -> 2
//   1: relu(2) -> 3
//   2: layer_norm(3, gamma absent, beta 7) -> 4
//   3: add_rms_norm(4, residual 3, gamma 8) -> 5
//   4: neg(2) -> 6          (in no plan below; still counted)
std::vector<KernelCall> sample_list() {
  NormCall ln{.kind = CallKind::LayerNorm, .x = at(3), .third = at(7), .output = at(4)};
  NormCall arn{.kind = CallKind::AddRmsNorm, .x = at(4), .second = at(3), .fourth = at(8), .output = at(5)};
  return {binary(CallKind::Add, 1, 1, 2), unary(CallKind::Relu, 2, 3), ln, arn, unary(CallKind::Neg, 2, 6)};
}

TEST(SlotUses, CountsReadersWritersAndLastReaderOverTheWholeList) {
  const std::vector<KernelCall> calls = sample_list();
  const SlotUses u(calls);
  struct Row {
    std::uint32_t slot, readers, writers;
    std::optional<std::size_t> last_reader;
  };
  const std::vector<Row> rows = {
      {1, 2, 0, 0},             // read twice by one call
      {2, 2, 1, 4},             // the call outside the plan is the last reader
      {3, 2, 1, 3},             // layer_norm's x and add_rms_norm's residual
      {4, 1, 1, 3},             //
      {5, 0, 1, std::nullopt},  // written, never read
      {7, 1, 0, 2},             // beta
      {8, 1, 0, 3},             // add_rms_norm's gamma counts as an input
      {9, 0, 0, std::nullopt},  // never mentioned
      {kSlotNone, 0, 0, std::nullopt},  // absent operands are not counted
  };
  for (const Row& r : rows) {
    EXPECT_EQ(u.readers(r.slot), r.readers) << r.slot;
    EXPECT_EQ(u.writers(r.slot), r.writers) << r.slot;
    EXPECT_EQ(u.uses(r.slot), r.readers + r.writers) << r.slot;
    EXPECT_EQ(u.last_reader(r.slot), r.last_reader) << r.slot;
  }
}

TEST(SlotUses, OptionalOperandsCountOnlyWhenTheCallUsesThem) {
  // A dequantize with scale_count 0 does not read its scale arrays, and its
  // codebook is never an operand.
  DequantizeCall dq{.q = at(0), .scales = at(1), .zero_points = at(2), .output = at(3), .codebook = at(4)};
  std::vector<KernelCall> calls = {dq};
  SlotUses per_tensor(calls);
  EXPECT_EQ(per_tensor.readers(0), 1u);
  EXPECT_EQ(per_tensor.readers(1), 0u);
  EXPECT_EQ(per_tensor.readers(4), 0u);
  dq.scale_count = 3;
  calls = {dq};
  SlotUses per_column(calls);
  EXPECT_EQ(per_column.readers(1), 1u);
  EXPECT_EQ(per_column.readers(2), 1u);
  EXPECT_EQ(per_column.readers(4), 0u);
}

TEST(SlotUses, PrivateConsumerNeedsOneWriterOneOtherReaderAndNoObserver) {
  //   0: relu(0) -> 1      1 is read once, by call 1
  //   1: exp(1) -> 2       2 is read by calls 2 and 3
  //   2: neg(2) -> 3
  //   3: abs(2) -> 4
  //   4: add(5, 9) -> 5    reads its own output
  //   5: sin(0) -> 6       6 is written twice
  //   6: cos(0) -> 6
  //   7: tan(6) -> 7
  //   8: sign(7) -> 8      8 is observed from outside
  //   9: floor(8) -> 10
  const std::vector<KernelCall> calls = {
      unary(CallKind::Relu, 0, 1), unary(CallKind::Exp, 1, 2),  unary(CallKind::Neg, 2, 3),
      unary(CallKind::Abs, 2, 4),  binary(CallKind::Add, 5, 9, 5), unary(CallKind::Sin, 0, 6),
      unary(CallKind::Cos, 0, 6),  unary(CallKind::Tan, 6, 7),  unary(CallKind::Sign, 7, 8),
      unary(CallKind::Floor, 8, 10)};
  const std::vector<std::uint32_t> observed = {8};
  const SlotUses u(calls, observed);
  EXPECT_EQ(u.private_consumer(1, 0), std::optional<std::size_t>(1));
  EXPECT_EQ(u.private_consumer(7, 7), std::optional<std::size_t>(8));
  EXPECT_EQ(u.private_consumer(2, 1), std::nullopt);  // two readers
  EXPECT_EQ(u.private_consumer(5, 4), std::nullopt);  // its only reader is the producer
  EXPECT_EQ(u.private_consumer(6, 5), std::nullopt);  // two writers
  EXPECT_EQ(u.private_consumer(8, 8), std::nullopt);  // observed
  EXPECT_TRUE(u.observed(8));
  EXPECT_FALSE(u.observed(7));
  EXPECT_EQ(u.private_consumer(0, 0), std::nullopt);  // no writer
  EXPECT_EQ(u.private_consumer(10, 9), std::nullopt);  // no reader
  EXPECT_EQ(u.private_consumer(kSlotNone, 0), std::nullopt);
}

TEST(PlanPositions, RunOrderWithLastOccurrenceWinning) {
  // Call 0 appears twice, 5 is out of range and takes no number, 1 and 3
  // are in no group.
  const CallGroups plan = {{2, 0}, {5}, {0, 4}};
  const auto pos = plan_positions(plan, 5);
  ASSERT_EQ(pos.size(), 5u);
  EXPECT_EQ(pos[2], std::optional<std::uint64_t>(0));
  EXPECT_EQ(pos[0], std::optional<std::uint64_t>(2));
  EXPECT_EQ(pos[4], std::optional<std::uint64_t>(3));
  EXPECT_EQ(pos[1], std::nullopt);
  EXPECT_EQ(pos[3], std::nullopt);
}

TEST(LastWriterGroups, LastGroupHoldingAWriterOfEachSlot) {
  const std::vector<KernelCall> calls = sample_list();
  // Call 1 is listed in groups 0 and 2; call 4 is in no group; 9 is out of range.
  const CallGroups plan = {{0, 1}, {2, 9}, {1, 3}};
  const auto groups = last_writer_groups(calls, plan);
  EXPECT_EQ(groups.at(2), 0u);
  EXPECT_EQ(groups.at(3), 2u);
  EXPECT_EQ(groups.at(4), 1u);
  EXPECT_EQ(groups.at(5), 2u);
  EXPECT_FALSE(groups.contains(6));  // its writer is not in the plan
  EXPECT_FALSE(groups.contains(1));  // read, never written
}

std::vector<KernelCall> relus(std::uint32_t count) {
  std::vector<KernelCall> calls;
  for (std::uint32_t i = 0; i < count; ++i) calls.push_back(unary(CallKind::Relu, i, 100 + i));
  return calls;
}

TEST(CallEdits, NothingRemovedLeavesListAndPlanAsTheyAre) {
  std::vector<KernelCall> calls = relus(3);
  const std::vector<KernelCall> before = calls;
  CallGroups plan = {{0, 7}, {}, {2, 2}};  // out of range, empty and repeated entries stay
  const CallGroups plan_before = plan;
  CallEdits none(calls.size());
  EXPECT_FALSE(none.any_removed());
  EXPECT_FALSE(std::move(none).apply(calls, plan));
  EXPECT_EQ(calls, before);
  EXPECT_EQ(plan, plan_before);

  // A replacement alone rewrites the call where it stands.
  CallEdits swap(calls.size());
  swap.replace(1, unary(CallKind::Exp, 1, 101));
  EXPECT_TRUE(swap.consumed(1));
  EXPECT_FALSE(swap.removed(1));
  EXPECT_TRUE(std::move(swap).apply(calls, plan));
  EXPECT_EQ(calls[1], unary(CallKind::Exp, 1, 101));
  EXPECT_EQ(calls[0], before[0]);
  EXPECT_EQ(plan, plan_before);
}

TEST(CallEdits, RemovalKeepsOrderAndRenumbersThePlan) {
  // Calls 0..6; 1, 3 and 6 are removed, 2 is replaced; 5 is in no group and
  // survives; 6 is in no group and is removed.
  std::vector<KernelCall> calls = relus(7);
  const std::vector<KernelCall> before = calls;
  CallGroups plan = {{0, 1}, {1}, {3, 4, 2}, {9}, {2, 2}, {4, 0}};
  CallEdits e(calls.size());
  e.remove(1);
  e.remove(3);
  e.remove(6);
  e.replace(2, unary(CallKind::Tanh, 2, 102));
  e.replace(3, unary(CallKind::Tanh, 3, 103));  // removed as well: removal wins
  EXPECT_TRUE(e.any_removed());
  EXPECT_TRUE(e.consumed(3));
  EXPECT_FALSE(e.consumed(4));
  EXPECT_TRUE(std::move(e).apply(calls, plan));
  // New indices: 0 -> 0, 2 -> 1, 4 -> 2, 5 -> 3.
  EXPECT_EQ(calls, (std::vector<KernelCall>{before[0], unary(CallKind::Tanh, 2, 102), before[4], before[5]}));
  // {1} empties and {9} (outside the list) empties: both dropped. Repeated
  // entries stay repeated.
  EXPECT_EQ(plan, (CallGroups{{0}, {2, 1}, {1, 1}, {2, 0}}));
}

TEST(CallEdits, RemovingEveryCallEmptiesListAndPlan) {
  std::vector<KernelCall> calls = relus(2);
  CallGroups plan = {{0}, {1, 0}};
  CallEdits e(calls.size());
  e.remove(0);
  e.remove(1);
  EXPECT_TRUE(std::move(e).apply(calls, plan));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(plan.empty());
}

}  // namespace
}  // namespace tessary
