// Test support: a weight source over a name-to-weight map, a registry that
// records what is added, and the lines of the committed oracle output.
#ifndef FRAMEWORK_X_STAKING_SIMULATION_TESTUTIL_TEST_H_
#define FRAMEWORK_X_STAKING_SIMULATION_TESTUTIL_TEST_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/testutil/simsx/msg_factory.h"
#include "framework/types/simulation/golden_test.h"

namespace framework::x::staking::simulation::testing {

// Answers a name missing from the map with the caller's default, so a test sets just the weights
// it wants to change. Each lookup is logged in call order, repeats and misses included.
struct Weights final : simsx::WeightSource {
  std::map<std::string, uint32_t, std::less<>> set;
  std::vector<std::string> asked;
  uint32_t Get(std::string_view name, uint32_t def) override {
    asked.emplace_back(name);
    auto it = set.find(name);
    return it == set.end() ? def : it->second;
  }
};

// The two vectors grow together: index i in both belongs to the same Add call.
struct Reg final : simsx::Registry {
  std::vector<std::pair<uint32_t, std::string>> added;
  std::vector<std::shared_ptr<simsx::SimMsgFactoryX>> factories;
  void Add(uint32_t w, std::shared_ptr<simsx::SimMsgFactoryX> fac) override {
    // Takes the message's type name while fac still owns the factory; the next statement moves it
    // away, leaving fac null.
    added.emplace_back(w, std::string(fac->MsgType()->GetDescriptor()->full_name()));
    factories.push_back(std::move(fac));
  }
};

// Reads the file anew on each call; the directory macro has to come from the build.
inline std::map<std::string, std::string> Oracle() {
  return ::framework::types::simulation::testing::ReadGolden(std::string(QV_STAKING_SIM_TESTDATA) +
                                                              "/staking_sim_oracle.txt");
}

}  // namespace framework::x::staking::simulation::testing

#endif  // FRAMEWORK_X_STAKING_SIMULATION_TESTUTIL_TEST_H_
