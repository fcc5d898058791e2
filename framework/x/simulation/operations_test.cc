// The transition matrix (draws against the Python oracle), the records and
// the random pick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/types/simulation/golden_test.h"
#include "framework/x/simulation/operations.h"

namespace framework::x::simulation {
namespace {

TEST(SimManager, TransitionMatrixMatchesOracle) {
  const auto golden = types::simulation::testing::ReadGolden(std::string(QV_SIM_TESTDATA) + "/sim_oracle.txt");
  // Read by column, state 2 has weights 1, 5 and 1000 out of 1006, so a draw from there nearly
  // always stays.
  auto m = CreateTransitionMatrix({{90, 20, 1}, {10, 50, 5}, {0, 10, 1000}});
  ASSERT_TRUE(m.has_value());
  for (int start = 0; start < 3; ++start) {
    // A fresh generator for each start makes every list independent of the others, so each one can
    // be matched to its own oracle entry.
    Rand r(29);
    std::vector<int> next;
    // Each call passes start and not the previous answer, so the list holds 30 draws from one
    // state and not a chain of moves.
    for (int i = 0; i < 30; ++i) next.push_back(m->NextState(r, start));
    const std::string name = "nextstate seed=29 from=" + std::to_string(start);
    EXPECT_EQ(types::simulation::testing::Join(next), golden.at(name)) << name;
  }
  // From state 0 the walk never reaches state 2 (its weight there is 0).
  Rand r(3);
  for (int i = 0; i < 2000; ++i) ASSERT_NE(m->NextState(r, 0), 2);
}

TEST(SimManager, TransitionMatrixEdges) {
  // Two rows require two entries in each; row 1, counted from zero, has one.
  auto bad = CreateTransitionMatrix({{1, 2}, {3}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "transition matrix: non-square matrix provided, error on row 1");
  // The rows agree in length with each other, but 3 differs from the row count of 2, so the first
  // row is already refused.
  EXPECT_EQ(CreateTransitionMatrix({{1, 2, 3}, {1, 2, 3}}).error().Message(),
            "transition matrix: non-square matrix provided, error on row 0");

  // A column whose total is not positive answers -1 without a draw.
  auto m = CreateTransitionMatrix({{0, 5}, {0, -5}});
  // The matrix is square, so creation succeeds; the column totals are 0 + 0 = 0 and 5 - 5 = 0.
  ASSERT_TRUE(m.has_value());
  // Both generators share a seed, so equal values at the end show that the three refused calls
  // took nothing from r.
  Rand r(8), ref(8);
  EXPECT_EQ(m->NextState(r, 0), -1);
  EXPECT_EQ(m->NextState(r, 1), -1);
  EXPECT_EQ(m->NextState(r, 7), -1);
  EXPECT_EQ(r.Uint64(), ref.Uint64());
}

TEST(SimManager, RecordsAndRandomPick) {
  // The lambda is never run; the test only checks that the record keeps its weight and a callable
  // operation.
  auto op = NewWeightedOperation(7, [](Rand&, baseapp::BaseApp&, const types::Context&,
                                       const std::vector<types::simulation::Account>&, const std::string&) {
    return types::simulation::OperationResult{types::simulation::NoOpMsg("m", "/t", "c"), {}, errors::Error()};
  });
  EXPECT_EQ(op->Weight(), 7);
  EXPECT_TRUE(static_cast<bool>(op->Op()));
  // A null simulator function is enough here because only the key and the weight are read.
  auto pm = NewWeightedProposalMsg("op_weight_x", 100, nullptr);
  EXPECT_EQ(pm->AppParamsKey(), "op_weight_x");
  EXPECT_EQ(pm->DefaultWeight(), 100);
  auto pc = NewWeightedProposalContent("op_weight_y", 5, nullptr);
  EXPECT_EQ(pc->AppParamsKey(), "op_weight_y");
  EXPECT_EQ(pc->DefaultWeight(), 5);

  // ref repeats the sequence of r and supplies the expected index for the pick below.
  Rand r(4), ref(4);
  auto [none, found] = RandSliceElem(r, std::vector<std::string>{});
  EXPECT_FALSE(found);
  EXPECT_EQ(none, "");
  const std::vector<std::string> names{"a", "b", "c"};
  auto [pick, ok] = RandSliceElem(r, names);
  EXPECT_TRUE(ok);
  EXPECT_EQ(pick, names[static_cast<size_t>(ref.Intn(3))]);  // the empty list drew nothing
}

}  // namespace
}  // namespace framework::x::simulation
