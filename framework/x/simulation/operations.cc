/*
 * Builds the weighted records behind their interface types, and a matrix that picks a next state
 * at random. Creation checks that the matrix is square and sums each column once. NextState then
 * needs one draw below the column's total and a walk down that column.
 */
#include "framework/x/simulation/operations.h"

namespace framework::x::simulation {

std::shared_ptr<simtypes::WeightedOperation> NewWeightedOperation(int weight, simtypes::Operation op) {
  return std::make_shared<WeightedOperation>(weight, std::move(op));
}

std::shared_ptr<simtypes::WeightedProposalMsg> NewWeightedProposalMsg(std::string appParamsKey, int defaultWeight,
                                                                      simtypes::MsgSimulatorFn fn) {
  return std::make_shared<WeightedProposalMsg>(std::move(appParamsKey), defaultWeight, std::move(fn));
}

std::shared_ptr<simtypes::WeightedProposalContent> NewWeightedProposalContent(std::string appParamsKey,
                                                                              int defaultWeight,
                                                                              simtypes::ContentSimulatorFn fn) {
  return std::make_shared<WeightedProposalContent>(std::move(appParamsKey), defaultWeight, std::move(fn));
}

errors::Result<TransitionMatrix> CreateTransitionMatrix(std::vector<std::vector<int>> weights) {
  const size_t n = weights.size();
  for (size_t i = 0; i < n; ++i) {
    if (weights[i].size() != n) {
      return errors::Fail(errors::Newf("transition matrix: non-square matrix provided, error on row {}", i));
    }
  }
  TransitionMatrix m;
  m.totals_.assign(n, 0);
  for (size_t row = 0; row < n; ++row) {
    // Totals run down the columns because a column is the current state: {{90, 20, 1}, {10, 50,
    // 5}, {0, 10, 1000}} gives 100, 80 and 1006.
    for (size_t col = 0; col < n; ++col) m.totals_[col] += weights[row][col];
  }
  // The move comes last because the sums above still read weights.
  m.weights_ = std::move(weights);
  m.n_ = static_cast<int>(n);
  return m;
}

int TransitionMatrix::NextState(Rand& r, int i) const {
  // The range test stands first so that totals_ is not indexed out of bounds, and Intn is reached
  // only with a positive bound.
  if (i < 0 || i >= n_ || totals_[static_cast<size_t>(i)] <= 0) return -1;
  int64_t x = r.Intn(totals_[static_cast<size_t>(i)]);
  for (int row = 0; row < n_; ++row) {
    const int w = weights_[static_cast<size_t>(row)][static_cast<size_t>(i)];
    // With weights 90, 10, 0 and x = 95, row 0 is passed, 5 is left, and 5 < 10 answers row 1. A
    // zero weight is never picked from non-negative weights, because x is then never below zero.
    // As x starts below the total, the last row catches whatever is left.
    if (x < w) return row;
    x -= w;
  }
  return -1;
}

}  // namespace framework::x::simulation
