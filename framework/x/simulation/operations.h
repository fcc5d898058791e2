// The concrete weighted-operation and proposal records, the Markov
// transition matrix some module simulations move between states with, and a
// random pick from a list.
#ifndef FRAMEWORK_X_SIMULATION_OPERATIONS_H_
#define FRAMEWORK_X_SIMULATION_OPERATIONS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors/result.h"
#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/types.h"

namespace framework::x::simulation {

namespace simtypes = ::framework::types::simulation;
using simtypes::Rand;

class WeightedOperation final : public simtypes::WeightedOperation {
 public:
  WeightedOperation(int weight, simtypes::Operation op) : weight_(weight), op_(std::move(op)) {}
  int Weight() const override { return weight_; }
  simtypes::Operation Op() const override { return op_; }

 private:
  int weight_;
  simtypes::Operation op_;
};
std::shared_ptr<simtypes::WeightedOperation> NewWeightedOperation(int weight, simtypes::Operation op);

class WeightedProposalMsg final : public simtypes::WeightedProposalMsg {
 public:
  WeightedProposalMsg(std::string appParamsKey, int defaultWeight, simtypes::MsgSimulatorFn fn)
      : appParamsKey_(std::move(appParamsKey)), defaultWeight_(defaultWeight), msgSimulatorFn_(std::move(fn)) {}
  std::string AppParamsKey() const override { return appParamsKey_; }
  int DefaultWeight() const override { return defaultWeight_; }
  simtypes::MsgSimulatorFn MsgSimulatorFn() const override { return msgSimulatorFn_; }

 private:
  std::string appParamsKey_;
  int defaultWeight_;
  simtypes::MsgSimulatorFn msgSimulatorFn_;
};
std::shared_ptr<simtypes::WeightedProposalMsg> NewWeightedProposalMsg(std::string appParamsKey, int defaultWeight,
                                                                      simtypes::MsgSimulatorFn fn);

class WeightedProposalContent final : public simtypes::WeightedProposalContent {
 public:
  WeightedProposalContent(std::string appParamsKey, int defaultWeight, simtypes::ContentSimulatorFn fn)
      : appParamsKey_(std::move(appParamsKey)), defaultWeight_(defaultWeight), contentSimulatorFn_(std::move(fn)) {}
  std::string AppParamsKey() const override { return appParamsKey_; }
  int DefaultWeight() const override { return defaultWeight_; }
  simtypes::ContentSimulatorFn ContentSimulatorFn() const override { return contentSimulatorFn_; }

 private:
  std::string appParamsKey_;
  int defaultWeight_;
  simtypes::ContentSimulatorFn contentSimulatorFn_;
};
std::shared_ptr<simtypes::WeightedProposalContent> NewWeightedProposalContent(std::string appParamsKey,
                                                                              int defaultWeight,
                                                                              simtypes::ContentSimulatorFn fn);

// weights[row][column]: row the next state, column the current one.
class TransitionMatrix final : public simtypes::TransitionMatrix {
 public:
  // x = Intn(total of column i), then the rows in order: the first row whose
  // weight exceeds what is left of x. A column whose total is not positive
  // (or a state outside the matrix) answers -1 without a draw.
  int NextState(Rand& r, int i) const override;

 private:
  friend errors::Result<TransitionMatrix> CreateTransitionMatrix(std::vector<std::vector<int>> weights);
  std::vector<std::vector<int>> weights_;
  std::vector<int64_t> totals_;
  int n_ = 0;
};

// "transition matrix: non-square matrix provided, error on row %d" for the
// first row whose length differs from the number of rows.
errors::Result<TransitionMatrix> CreateTransitionMatrix(std::vector<std::vector<int>> weights);

// An empty list: (nothing, false) without a draw; otherwise the element at
// Intn(count).
template <typename T>
std::pair<T, bool> RandSliceElem(Rand& r, const std::vector<T>& elems) {
  if (elems.empty()) return {T{}, false};
  return {elems[static_cast<size_t>(r.Intn(static_cast<int64_t>(elems.size())))], true};
}

}  // namespace framework::x::simulation

#endif  // FRAMEWORK_X_SIMULATION_OPERATIONS_H_
