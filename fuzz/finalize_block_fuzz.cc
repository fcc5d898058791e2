// Any bytes as the transactions of a block (each a length byte and that
// many bytes; a short last one takes what is left), executed by two fresh
// fixture applications: both answer alike - the same results, events and
// app hash, or the same error - and commit alike; no input aborts.
#include <string>
#include <vector>

#include "framework/baseapp/testutil/fixture.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/aci/types.pb.h"

namespace {

namespace bt = framework::baseapp::testutil;

constexpr size_t kMaxTxs = 64;

// The block's answer and what the next block starts from, as bytes.
std::string Run(const std::vector<std::string>& txs) {
  bt::Fixture f(bt::FixtureOptions().WithFakeAnte());
  std::map<std::string, uint64_t> balances;
  for (uint32_t i = 0; i < 4; ++i) balances[bt::Account(i)] = 1000;
  FUZZ_CHECK(f.App().InitChain(f.InitChainRequest(1, balances)).has_value());
  auto res = f.App().FinalizeBlock(bt::Fixture::Block(1, txs));
  if (!res) return "error: " + res.error().Message();
  auto commit = f.App().Commit();
  FUZZ_CHECK(commit.has_value());
  return res->SerializeAsString() + "|" + f.App().LastCommitID().Hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> txs;
  std::string_view in = fuzz::AsView(data, size);
  while (!in.empty() && txs.size() < kMaxTxs) {
    const size_t n = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    const size_t take = n < in.size() ? n : in.size();
    txs.emplace_back(in.substr(0, take));
    in.remove_prefix(take);
  }
  // From one call site: a recovered panic's log holds the call stack, which
  // would otherwise differ in this function's own line.
  std::string out[2];
  for (std::string& o : out) o = Run(txs);
  FUZZ_CHECK(out[0] == out[1]);
  return 0;
}
