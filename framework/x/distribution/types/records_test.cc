// The stored records byte for byte against hand-written protobuf fields, and
// the JSON name of the starting info's height.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/core/hex.h"
#include "framework/types/coin_proto.h"
#include "framework/x/distribution/types/params.h"
#include "framework/x/distribution/types/testutil_test.h"
#include "google/protobuf/wrappers.pb.h"

namespace framework::x::distribution::types {
namespace {

namespace pb = ::halvoro::distribution::v1beta1;
using math::LegacyMustNewDecFromStr;

// Appends the pairs in the order given, without sorting them, so the order in the list is the
// order that gets encoded.
framework::types::DecCoins Coins(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  framework::types::DecCoins out;
  for (auto [d, a] : pairs) out.push_back(framework::types::DecCoin{d, LegacyMustNewDecFromStr(a)});
  return out;
}

TEST(DistributionRecords, ValuesMatchTheVectors) {
  std::map<std::string, std::string> want;
  // Keys the rows by the record name in column 1, with the wanted hex from column 2; if a name
  // came twice, the later row would win.
  for (const auto& r : testutil::Vectors("value")) want[r[1]] = r[2];

  pb::ValidatorHistoricalRewards hist;
  // On the wire 1.5 becomes 1500000000000000000, and 0.000000000000000001 becomes 1, the smallest
  // non-zero decimal.
  framework::types::DecCoinsToProto(Coins({{"atom", "1.5"}, {"stake", "0.000000000000000001"}}),
                                    hist.mutable_cumulative_reward_ratio());
  hist.set_reference_count(2);
  pb::ValidatorCurrentRewards cur;
  framework::types::DecCoinsToProto(Coins({{"stake", "10.5"}}), cur.mutable_rewards());
  cur.set_period(7);
  pb::ValidatorSlashEvent ev;
  ev.set_validator_period(3);
  // Scaled by 10^18, 0.05 is written as 50000000000000000.
  ev.set_fraction(DecToWire(LegacyMustNewDecFromStr("0.05")));
  pb::DelegatorStartingInfo info;
  info.set_previous_period(4);
  // A stake of 100 scales to 10^20, which is more than 64 bits can hold; the field carries it as
  // text.
  info.set_stake(DecToWire(math::LegacyNewDec(100)));
  info.set_height(12);
  pb::FeePool pool;
  framework::types::DecCoinsToProto(Coins({{"stake", "5"}}), pool.mutable_community_pool());
  google::protobuf::BytesValue proposer;
  // The wrapper puts its field tag 0a and the length 14 (hex for 20) in front of these bytes.
  proposer.set_value(std::string(20, '\xcc'));

  const std::map<std::string, std::string> got = {
      {"ValidatorHistoricalRewards", hist.SerializeAsString()}, {"ValidatorCurrentRewards", cur.SerializeAsString()},
      {"ValidatorSlashEvent", ev.SerializeAsString()},         {"DelegatorStartingInfo", info.SerializeAsString()},
      {"FeePool", pool.SerializeAsString()},                   {"BytesValue", proposer.SerializeAsString()},
  };
  // Looking up with at() throws if no row has the name, so a missing vector fails the test.
  for (const auto& [name, bytes] : got) EXPECT_EQ(core::HexLower(bytes), want.at(name)) << name;
  // An empty commission is a present, zero-length value.
  EXPECT_EQ(pb::ValidatorAccumulatedCommission().SerializeAsString(), "");
}

TEST(DistributionRecords, StartingInfoHeightIsCreationHeightInJson) {
  pb::DelegatorStartingInfo info;
  // A non-zero height is needed, because the JSON printer leaves out fields with their default
  // value unless told otherwise.
  info.set_height(12);
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(info, &json).ok());
  EXPECT_NE(json.find("\"creation_height\""), std::string::npos) << json;
  // The field is still called height in the descriptor and in C++; only its JSON name differs.
  EXPECT_EQ(pb::DelegatorStartingInfo::descriptor()->FindFieldByName("height")->json_name(), "creation_height");
}

}  // namespace
}  // namespace framework::x::distribution::types
