// Chains of light blocks signed by test signers, for the client, path,
// witness and detector tests: each height names the signer seeds of its
// validator set, headers link by hash, and a fork re-signs a copy of the
// chain from one height on with the same keys.
#ifndef ENGINE_LIGHT_CHAIN_TEST_UTIL_H_
#define ENGINE_LIGHT_CHAIN_TEST_UTIL_H_

#include <cstdint>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/memdb.h"
#include "engine/libs/log/logger.h"
#include "engine/light/client.h"
#include "engine/light/provider/mock/mock.h"
#include "engine/light/store/db/db.h"
#include "engine/types/block_test_util.h"
#include "engine/types/light_block.h"
#include "engine/types/vote_test_util.h"
#include "framework/core/time.h"

namespace engine::light::chaintest {

using engine::types::testutil::kChainID;

// Header times: height h lies h minutes after a fixed instant.
inline framework::core::Time ChainTime(int64_t height) {
  return framework::core::Time::Unix(1700000000 + height * 60, 0);
}

// A moment after height h's header: the time verifications run at.
inline framework::core::Time NowAfter(int64_t height) { return ChainTime(height + 1); }

inline constexpr std::chrono::hours kTestPeriod{1000};

// A validator set of power-1 validators with the given signer seeds, and
// their signers in set order.
inline engine::types::testutil::Fixture SeedValidators(const std::vector<int>& seeds) {
  using engine::types::testutil::TestSigner;
  std::vector<std::shared_ptr<TestSigner>> s;
  std::vector<engine::types::ValidatorPtr> vs;
  for (int seed : seeds) {
    s.push_back(std::make_shared<TestSigner>(seed));
    vs.push_back(engine::types::NewValidator(s.back()->Pub(), 1));
  }
  engine::types::testutil::Fixture f;
  f.vals = *engine::types::NewValidatorSet(vs);
  for (const auto& v : f.vals->Validators)
    for (const auto& sg : s)
      if (sg->Pub()->Equals(*v->PubKey)) f.signers.push_back(sg);
  return f;
}

// Heights 1..n; `seeds_at(h)` gives the seeds of height h's set.
class TestChain {
 public:
  // One validator set of seeds {0,1,2,3} at every height.
  explicit TestChain(int64_t n, std::string app_tag = "a") : TestChain(n, [](int64_t) { return std::vector<int>{0, 1, 2, 3}; }, app_tag) {}

  template <typename SeedsAt>
  TestChain(int64_t n, SeedsAt seeds_at, std::string app_tag = "a") {
    for (int64_t h = 1; h <= n + 1; ++h) sets_[h] = SeedValidators(seeds_at(h));
    Build(1, n, app_tag);
  }

  // A copy whose blocks from `from` on carry another app hash, signed again
  // by the same validators: a fork that verifies on its own.
  TestChain Fork(int64_t from, std::string app_tag = "f") const {
    TestChain c = *this;
    c.Build(from, Height(), app_tag);
    return c;
  }

  int64_t Height() const { return static_cast<int64_t>(blocks_.size()); }
  engine::types::LightBlockPtr At(int64_t h) const { return blocks_.at(static_cast<size_t>(h - 1)); }
  const engine::types::testutil::Fixture& SetAt(int64_t h) const { return sets_.at(h); }
  std::map<int64_t, engine::types::LightBlockPtr> Blocks() const {
    std::map<int64_t, engine::types::LightBlockPtr> m;
    for (int64_t h = 1; h <= Height(); ++h) m[h] = At(h);
    return m;
  }

  // A block at `h` carrying `f`'s set, signed by it, linked to this chain.
  engine::types::LightBlockPtr Resigned(int64_t h, const engine::types::testutil::Fixture& f,
                                       std::string app_tag = "x") const {
    return MakeBlock(h, f, f, h > 1 ? At(h - 1)->SignedHeader->Header.get() : nullptr, app_tag);
  }

 private:
  static engine::types::LightBlockPtr MakeBlock(int64_t h, const engine::types::testutil::Fixture& f,
                                                const engine::types::testutil::Fixture& next,
                                                const engine::types::Header* prev, const std::string& app_tag) {
    using namespace engine::types;
    auto header = std::make_shared<Header>(engine::types::testutil::MakeHeader(h, *f.vals));
    header->Time = ChainTime(h);
    header->NextValidatorsHash = HexBytes(next.vals->Hash());
    header->AppHash = HexBytes(std::string(32, app_tag.empty() ? 'a' : app_tag[0]));
    if (prev != nullptr) header->LastBlockID = engine::types::testutil::BlockIDFor(*prev);
    auto sh = std::make_shared<SignedHeader>();
    sh->Header = header;
    sh->Commit = engine::types::testutil::MakeCommit(f, engine::types::testutil::BlockIDFor(*header), h,
                                                     std::string(static_cast<size_t>(f.vals->Size()), 'C'));
    auto lb = std::make_shared<LightBlock>();
    lb->SignedHeader = sh;
    lb->ValidatorSet = f.vals;
    return lb;
  }

  void Build(int64_t from, int64_t to, const std::string& app_tag) {
    blocks_.resize(static_cast<size_t>(to));
    for (int64_t h = from; h <= to; ++h) {
      const engine::types::Header* prev = h > 1 ? blocks_[static_cast<size_t>(h - 2)]->SignedHeader->Header.get() : nullptr;
      blocks_[static_cast<size_t>(h - 1)] = MakeBlock(h, sets_.at(h), sets_.at(h + 1), prev, app_tag);
    }
  }

  std::map<int64_t, engine::types::testutil::Fixture> sets_;
  std::vector<engine::types::LightBlockPtr> blocks_;
};

// Trust in the chain's header at `height`.
inline engine::light::TrustOptions TrustAt(const TestChain& c, int64_t height) {
  engine::light::TrustOptions o;
  o.Period = kTestPeriod;
  o.Height = height;
  o.Hash = c.At(height)->Hash();
  return o;
}

// A mock serving the chain's heights 1..upTo (all when 0).
inline std::shared_ptr<engine::light::provider::mock::Mock> MockOf(const TestChain& c, std::string id,
                                                                 int64_t upTo = 0) {
  std::map<int64_t, engine::types::SignedHeaderPtr> headers;
  std::map<int64_t, engine::types::ValidatorSetPtr> vals;
  for (int64_t h = 1; h <= (upTo == 0 ? c.Height() : upTo); ++h) {
    headers[h] = c.At(h)->SignedHeader;
    vals[h] = c.At(h)->ValidatorSet;
  }
  return std::make_shared<engine::light::provider::mock::Mock>(std::move(id), kChainID, headers, vals);
}

inline engine::light::store::StorePtr MemStore() {
  return engine::light::store::db::New(std::shared_ptr<engine::db::DB>(engine::db::NewMemDB()), "test-chain");
}

// Keeps "level|message" of every line, and the pairs of each.
class LinesLogger final : public engine::libs::log::Logger {
 public:
  using engine::libs::log::Logger::Log;
  using engine::libs::log::Logger::With;
  void Log(engine::libs::log::Level level, std::string_view msg, std::span<const engine::libs::log::Value> kv) override {
    std::vector<engine::libs::log::Value> owned;
    for (const auto& v : kv) owned.push_back(v.Owned());
    std::lock_guard l(mu_);
    lines_.push_back(std::string(engine::libs::log::LevelName(level)) + "|" + std::string(msg));
    pairs_.push_back(std::move(owned));
  }
  std::shared_ptr<engine::libs::log::Logger> With(std::span<const engine::libs::log::Value>) override {
    return self_.lock();
  }
  int Count(std::string_view line) const {
    std::lock_guard l(mu_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  // The integer under `key` of the last line `line`; -1 without one.
  int64_t LastInt(std::string_view line, std::string_view key) const {
    std::lock_guard l(mu_);
    for (size_t i = lines_.size(); i-- > 0;) {
      if (lines_[i] != line) continue;
      const auto& kv = pairs_[i];
      for (size_t k = 0; k + 1 < kv.size(); k += 2)
        if (kv[k].text() == key) return kv[k + 1].AsInt();
    }
    return -1;
  }
  static std::shared_ptr<LinesLogger> Make() {
    auto l = std::make_shared<LinesLogger>();
    l->self_ = l;
    return l;
  }

 private:
  std::weak_ptr<LinesLogger> self_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::vector<engine::libs::log::Value>> pairs_;
};

}  // namespace engine::light::chaintest

namespace engine::light {

// Reaches the client's internal steps, for tests of one step at a time.
class ClientTestPeer {
 public:
  explicit ClientTestPeer(Client& c) : c_(c) {}
  Result<std::vector<LightBlockPtr>> VerifySkipping(const ProviderPtr& source, const LightBlockPtr& trusted,
                                                    const LightBlockPtr& target, Time now) {
    std::lock_guard lock(c_.mu_);
    return c_.verifySkipping(framework::core::Background(), source, trusted, target, now);
  }
  Result<LightBlockPtr> LightBlockFromPrimary(const RequestContextRef& ctx, int64_t height) {
    return c_.lightBlockFromPrimary(ctx, height);
  }
  Result<LightBlockPtr> FindNewPrimary(const RequestContextRef& ctx, int64_t height, bool remove) {
    return c_.findNewPrimary(ctx, height, remove);
  }
  Error DetectDivergence(const std::vector<LightBlockPtr>& trace, Time now) {
    std::lock_guard lock(c_.mu_);
    return c_.detectDivergence(framework::core::Background(), trace, now);
  }

 private:
  Client& c_;
};

}  // namespace engine::light

#endif  // ENGINE_LIGHT_CHAIN_TEST_UTIL_H_
