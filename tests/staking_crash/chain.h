// The fixed chain the staking crash test runs: its genesis (four validators
// by gentx, unbonding time 20 s) and the transactions of each height.
#ifndef TESTS_STAKING_CRASH_CHAIN_H_
#define TESTS_STAKING_CRASH_CHAIN_H_

#include <cstdint>

namespace olvenar::aci {
class RequestInitChain;
class RequestFinalizeBlock;
}  // namespace olvenar::aci

namespace app {
class App;
}  // namespace app

namespace tests::staking_crash {

inline constexpr char kChainID[] = "staking-crash";
// Height 2 starts the unbondings (20 s at 5 s a block) and height 4 the
// rotation (applied two heights on): all due at height 6.
inline constexpr int64_t kTargetHeight = 6;
inline constexpr int64_t kLastHeight = 10;

class Chain {
 public:
  explicit Chain(app::App& a) : app_(a) {}
  olvenar::aci::RequestInitChain InitChain() const;
  olvenar::aci::RequestFinalizeBlock Block(int64_t height) const;

 private:
  app::App& app_;
};

}  // namespace tests::staking_crash

#endif  // TESTS_STAKING_CRASH_CHAIN_H_
