// Any bytes as a proposal's transactions (each a length byte and that many
// bytes; a short last one takes what is left): PrepareProposal over them
// answers the candidates it took in their order, or all of them; the
// mempool-aware ProcessProposal answers ACCEPT or REJECT and never fails;
// the same bytes as a peer's snapshot metadata get a result code. No input
// aborts.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/baseapp/testutil/fixture.h"
#include "framework/store/db/memdb.h"
#include "framework/store/snapshots/store.h"
#include "framework/types/mempool/sender_nonce.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/aci/types.pb.h"

namespace {

namespace bt = framework::baseapp::testutil;
namespace ba = framework::baseapp;

constexpr size_t kMaxTxs = 64;

// Whether `sub` is `all` with some entries left out.
bool Subsequence(const std::vector<std::string>& sub, const std::vector<std::string>& all) {
  size_t j = 0;
  for (const std::string& s : sub) {
    while (j < all.size() && all[j] != s) ++j;
    if (j == all.size()) return false;
    ++j;
  }
  return true;
}

void Run(const std::vector<std::string>& txs, const std::string& raw) {
  std::map<std::string, uint64_t> balances;
  for (uint32_t i = 0; i < 4; ++i) balances[bt::Account(i)] = 1000;
  {
    bt::Fixture f(bt::FixtureOptions().WithFakeAnte());
    FUZZ_CHECK(f.App().InitChain(f.InitChainRequest(1, balances)).has_value());
    olvenar::aci::RequestPrepareProposal req;
    req.set_height(1);
    req.set_max_tx_bytes(static_cast<int64_t>(raw.size() / 2));
    for (const auto& t : txs) req.add_txs(t);
    auto res = f.App().PrepareProposal(req);
    FUZZ_CHECK(res.has_value());
    const std::vector<std::string> got(res->txs().begin(), res->txs().end());
    FUZZ_CHECK(got == txs || Subsequence(got, txs));
  }
  {
    auto pool = std::make_shared<framework::types::mempool::SenderNonceMempool>(
        std::vector<framework::types::mempool::SenderNonceOption>{});
    bt::Fixture f(bt::FixtureOptions().WithFakeAnte().WithOption(ba::SetMempool(pool)));
    FUZZ_CHECK(f.App().InitChain(f.InitChainRequest(1, balances)).has_value());
    olvenar::aci::RequestProcessProposal req;
    req.set_height(1);
    for (const auto& t : txs) req.add_txs(t);
    auto res = f.App().ProcessProposal(req);
    FUZZ_CHECK(res.has_value());
    FUZZ_CHECK(res->status() == olvenar::aci::ResponseProcessProposal::ACCEPT ||
               res->status() == olvenar::aci::ResponseProcessProposal::REJECT);
  }
  {
    static const std::string dir = [] {
      auto d = std::filesystem::temp_directory_path() / ("qv-proposal-fuzz-" + std::to_string(::getpid()));
      std::filesystem::create_directories(d);
      return d.string();
    }();
    auto store = framework::store::snapshots::NewStore(framework::store::db::NewMemDB(), dir);
    FUZZ_CHECK(store.has_value());
    bt::Fixture f(bt::FixtureOptions().WithOption(ba::SetSnapshot(std::move(*store), {0, 0})));
    olvenar::aci::RequestOfferSnapshot offer;
    offer.mutable_snapshot()->set_height(3);
    offer.mutable_snapshot()->set_format(3);
    offer.mutable_snapshot()->set_chunks(static_cast<uint32_t>(txs.size()));
    offer.mutable_snapshot()->set_metadata(raw);
    auto res = f.App().OfferSnapshot(offer);
    FUZZ_CHECK(res.has_value());
  }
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
  Run(txs, std::string(fuzz::AsView(data, size)));
  return 0;
}
