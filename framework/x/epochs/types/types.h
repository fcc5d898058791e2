// The epochs module's records: an epoch's validation, the genesis with its
// default four epochs, the time arithmetic of an epoch's end, and the hooks
// other modules give to hear of an epoch's end and the next one's start.
#ifndef FRAMEWORK_X_EPOCHS_TYPES_TYPES_H_
#define FRAMEWORK_X_EPOCHS_TYPES_TYPES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/request_context.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"
#include "halvoro/epochs/v1beta1/genesis.pb.h"

namespace framework::x::epochs::types {

using EpochInfo = ::halvoro::epochs::v1beta1::EpochInfo;
using GenesisState = ::halvoro::epochs::v1beta1::GenesisState;

inline constexpr std::string_view ModuleName = "epochs";
inline constexpr std::string_view StoreKey = "epochs";
inline constexpr char KeyPrefixEpoch = 0x01;

// Identifier, then a zero duration (a negative one passes: such an epoch
// ends in every block once started), then the two counters' signs; the
// first failure.
errors::Error Validate(const EpochInfo& e);
// Each epoch's Validate, then its identifier's uniqueness ("epoch
// identifier should be unique"), in list order.
errors::Error Validate(const GenesisState& gs);

// "day" (24h), "hour", "minute", "week" (168h), everything else zero.
GenesisState DefaultGenesis();

core::Time TimeFromProto(const google::protobuf::Timestamp& ts);
// The record's instants; an absent one (JSON without the field) is the zero
// instant, as a record that never held one.
core::Time StartTime(const EpochInfo& e);
core::Time CurrentEpochStartTime(const EpochInfo& e);
void TimeToProto(const core::Time& t, google::protobuf::Timestamp* out);
// `t` plus the duration, on seconds and nanoseconds: any start plus any
// 64-bit duration stays exact (a nanosecond count since 1970 would overflow
// near the year 2262); seconds beyond the 64-bit range saturate.
core::Time AddDuration(const core::Time& t, const google::protobuf::Duration& d);
// The running epoch's end: its start plus one duration.
core::Time CurrentEpochEnd(const EpochInfo& e);

// What another module does when an epoch ends, and before the next one
// starts. Both run in a branch of the block's state that is written back
// only when they succeed.
class EpochHooks {
 public:
  virtual ~EpochHooks() = default;
  virtual errors::Error AfterEpochEnd(const core::RequestContext& ctx, std::string_view identifier,
                                      int64_t epochNumber) = 0;
  virtual errors::Error BeforeEpochStart(const core::RequestContext& ctx, std::string_view identifier,
                                         int64_t epochNumber) = 0;
};
using EpochHooksPtr = std::shared_ptr<EpochHooks>;

// Calls every member in order whatever the earlier ones answered; the
// failures joined in call order (texts on separate lines), none when all
// succeed.
class MultiEpochHooks final : public EpochHooks {
 public:
  MultiEpochHooks() = default;
  explicit MultiEpochHooks(std::vector<EpochHooksPtr> hooks) : hooks_(std::move(hooks)) {}
  errors::Error AfterEpochEnd(const core::RequestContext& ctx, std::string_view identifier,
                              int64_t epochNumber) override;
  errors::Error BeforeEpochStart(const core::RequestContext& ctx, std::string_view identifier,
                                 int64_t epochNumber) override;
  size_t size() const { return hooks_.size(); }

 private:
  std::vector<EpochHooksPtr> hooks_;
};

// One module's hooks as the assembly carries them (one per module); it
// forwards to its member.
struct EpochHooksWrapper {
  EpochHooksPtr EpochHooks;
  void IsOnePerModuleType() const {}
};

}  // namespace framework::x::epochs::types

#endif  // FRAMEWORK_X_EPOCHS_TYPES_TYPES_H_
