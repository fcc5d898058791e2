// One encoder used from many threads: the per-type field plans are built
// on first use into a shared table (ThreadSanitizer runs this).
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/x/tx/signing/lodexjson/encoder.h"
#include "testpb/testpb.pb.h"

namespace framework::x::tx::signing::lodexjson {
namespace {

TEST(LodexJSONConcurrency, SharedPlans) {
  const Encoder e;
  testpb::LodexOneof o;
  o.set_allow_list("v");
  testpb::MsgSend send;
  send.set_from_address("a");
  std::vector<std::thread> threads;
  std::vector<std::string> outs(8);
  for (size_t i = 0; i < outs.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) outs[i] = e.Marshal(i % 2 ? static_cast<const google::protobuf::Message&>(o) : send).value();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 2; i < outs.size(); ++i) EXPECT_EQ(outs[i], outs[i % 2]);
}

}  // namespace
}  // namespace framework::x::tx::signing::lodexjson
