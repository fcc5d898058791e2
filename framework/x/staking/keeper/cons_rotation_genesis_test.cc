// Consensus-key rotation through genesis: export, import and export again,
// the apply-height shift for a restarted chain, the zero-height rewrite,
// the keys the engine starts with, and iterator close failures.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/cons_rotation_testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::M;
using testutil::RotFixture;

template <class Msg>
std::vector<std::string> Wire(const std::vector<Msg>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) out.push_back(m.SerializeAsString());
  return out;
}

TEST(ConsKeyRotationGenesis, ExportImportExportRoundTrips) {
  RotFixture chain;
  for (char c : {'a', 'b', 'c'}) chain.NewVal(c, 10 * M, st::Bonded);
  // 'a' rotated at 4 (applied at 6) and again at 9 (pending); 'b' rotates
  // in the last block 10; 'c' never rotates.
  ASSERT_FALSE(chain.keeper->SetConsKeyRotation(chain.At(4, chain.Plus(-30)), Addr('a'), RotFixture::Key('a'),
                                                RotFixture::Key('p')));
  ASSERT_FALSE(chain.keeper->ApplyConsKeyRotations(chain.At(6, chain.Plus(-20))));
  ASSERT_FALSE(chain.keeper->SetConsKeyRotation(chain.At(9, chain.Plus(-5)), Addr('a'), RotFixture::Key('p'),
                                                RotFixture::Key('Q')));
  ASSERT_FALSE(chain.keeper->SetConsKeyRotation(chain.ctx, Addr('b'), RotFixture::Key('b'), RotFixture::Key('R')));

  const int64_t E = chain.ctx.BlockHeight() + 1;
  auto history = chain.keeper->ExportConsKeyRotationHistory(chain.ctx);
  auto pending = chain.keeper->ExportPendingConsKeyRotations(chain.ctx, E);
  ASSERT_TRUE(history);
  ASSERT_TRUE(pending);
  ASSERT_EQ(history->size(), 3u);
  // Recorded in h − 1 (apply h + 1) keeps its height; recorded in h
  // (apply h + 2) becomes E + 2 = h + 3.
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].validator_address(), chain.ValText(Addr('a')));
  EXPECT_EQ((*pending)[0].apply_height(), 11);
  EXPECT_EQ((*pending)[1].validator_address(), chain.ValText(Addr('b')));
  EXPECT_EQ((*pending)[1].apply_height(), 13);

  // The restarted chain imports at height 0 into a fresh store with the
  // same validators; exporting it again gives the same lists.
  RotFixture next;
  for (char c : {'b', 'c'}) next.NewVal(c, 10 * M, st::Bonded);
  next.Store(chain.Get('a'));
  const Context at0 = next.ctx.WithBlockHeight(0);
  ASSERT_FALSE(next.keeper->ImportConsKeyRotations(at0, *history, *pending));
  EXPECT_EQ(Wire(*next.keeper->ExportConsKeyRotationHistory(next.ctx)), Wire(*history));
  EXPECT_EQ(Wire(*next.keeper->ExportPendingConsKeyRotations(next.ctx, E)), Wire(*pending));
  // The same locks on both sides.
  for (char c : {'a', 'p', 'Q', 'b', 'R', 'c'}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(next.LockOf(c), chain.LockOf(c));
  }
}

TEST(ConsKeyRotationGenesis, KeysForTheEngineAndTheZeroHeightRewrite) {
  RotFixture f;
  const st::Validator a = f.NewVal('a', 10 * M, st::Bonded);
  ASSERT_FALSE(f.keeper->ImportConsKeyRotations(f.ctx, {}, {f.Pending('a', 'x', 7), f.Pending('a', 'Y', 9),
                                                            f.Pending('b', 'z', 4)}));
  auto view = f.keeper->PendingConsKeyRotations(f.ctx);
  ASSERT_TRUE(view);
  const struct {
    int64_t E;
    char want;
  } rows[] = {{9, 'Y'}, {8, 'a'}, {100, 'Y'}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.E);
    EXPECT_TRUE((*view->EffectiveKeyForGenesis(Addr('a'), a, row.E))->Equals(*RotFixture::Key(row.want)));
  }
  // For an update the pending key counts whatever its height.
  EXPECT_TRUE((*view->EffectiveKeyForACIUpdate(Addr('a'), a))->Equals(*RotFixture::Key('Y')));
  const st::Validator c = f.NewVal('c', 0, st::Bonded);
  EXPECT_TRUE((*view->EffectiveKeyForACIUpdate(Addr('c'), c))->Equals(*RotFixture::Key('c')));

  // Zero height: one entry per validator at height 3, the last in key order.
  ASSERT_FALSE(f.keeper->PrepareConsKeyRotationsForZeroHeightExport(f.ctx));
  EXPECT_EQ(f.Keys(st::ConsKeyRotationApplyQueueKey),
            (std::vector<Bytes>{st::GetConsKeyRotationApplyQueueKey(3, Addr('a')),
                                st::GetConsKeyRotationApplyQueueKey(3, Addr('b'))}));
  auto after = f.keeper->PendingConsKeyRotations(f.ctx);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->at(Addr('a')).NewPubKey->Equals(*RotFixture::Key('Y')));
  EXPECT_TRUE(after->at(Addr('b')).NewPubKey->Equals(*RotFixture::Key('z')));
}

// A store whose iterators fail to close.
class CloseFailingStore : public ::core::store::KVStore {
 public:
  explicit CloseFailingStore(std::shared_ptr<::core::store::KVStore> inner) : inner_(std::move(inner)) {}
  errors::Result<core::OptBytes> Get(BytesView key) override { return inner_->Get(key); }
  errors::Result<bool> Has(BytesView key) override { return inner_->Has(key); }
  errors::Error Set(BytesView key, BytesView value) override { return inner_->Set(key, value); }
  errors::Error Delete(BytesView key) override { return inner_->Delete(key); }
  errors::Result<std::unique_ptr<::core::store::Iterator>> Iterator(core::OptView start, core::OptView end) override {
    return Wrap(inner_->Iterator(start, end));
  }
  errors::Result<std::unique_ptr<::core::store::Iterator>> ReverseIterator(core::OptView start,
                                                                           core::OptView end) override {
    return Wrap(inner_->ReverseIterator(start, end));
  }

 private:
  struct It : ::core::store::Iterator {
    std::unique_ptr<::core::store::Iterator> in;
    errors::Error Close() override {
      (void)in->Close();
      return errors::New("close failed");
    }
    std::pair<core::OptView, core::OptView> Domain() const override { return in->Domain(); }
    errors::Error Error() override { return in->Error(); }
    BytesView Key() override { return in->Key(); }
    void Next() override { in->Next(); }
    bool Valid() override { return in->Valid(); }
    View Value() override { return in->Value(); }
  };
  static errors::Result<std::unique_ptr<::core::store::Iterator>> Wrap(
      errors::Result<std::unique_ptr<::core::store::Iterator>> it) {
    if (!it) return it;
    auto out = std::make_unique<It>();
    out->in = std::move(*it);
    return std::unique_ptr<::core::store::Iterator>(std::move(out));
  }
  std::shared_ptr<::core::store::KVStore> inner_;
};

struct CloseFailingService : ::core::store::KVStoreService {
  std::shared_ptr<const ::core::store::KVStoreService> inner;
  std::shared_ptr<::core::store::KVStore> OpenKVStore(const framework::core::RequestContext& ctx) const override {
    return std::make_shared<CloseFailingStore>(inner->OpenKVStore(ctx));
  }
};

TEST(ConsKeyRotationGenesis, CloseFailuresJoinTheOperationsError) {
  RotFixture f;
  auto service = std::make_shared<CloseFailingService>();
  service->inner = runtime::services::NewKVStoreService(f.stakingKey);
  const Keeper failing(f.cdc, service, f.accounts, f.bank, testutil::kAuthority, f.valCodec, f.consCodec);
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  // A clean walk reports the close failure alone.
  auto clean = failing.ExportConsKeyRotationHistory(f.ctx);
  ASSERT_FALSE(clean);
  EXPECT_EQ(clean.error().Message(), "close failed");
  // An apply-queue entry that does not decode: both texts, the decode
  // error first.
  store->Set(st::GetConsKeyRotationApplyQueueKey(5, Addr('a')), "\xff");
  const std::string decode = f.keeper->PendingConsKeyRotations(f.ctx).error().Message();
  for (auto err : {failing.PendingConsKeyRotations(f.ctx).error(),
                   failing.ExportPendingConsKeyRotations(f.ctx, 3).error(),
                   failing.ApplyConsKeyRotations(f.At(5, f.ctx.BlockTime()))}) {
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(decode), std::string::npos) << err.Message();
    const auto close_at = err.Message().find("close failed");
    ASSERT_NE(close_at, std::string::npos) << err.Message();
    EXPECT_GT(close_at, err.Message().find(decode)) << err.Message();
  }
}

}  // namespace
}  // namespace framework::x::staking::keeper
