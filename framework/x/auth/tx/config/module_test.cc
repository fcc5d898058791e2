/*
 * Builds the tx module's outputs from hand-made inputs and applies the returned option to a fake
 * engine, then checks what was installed. Inputs() supplies a working set without keepers; a test
 * adds those it needs, calls ProvideModule, runs BaseAppOption on a FakeBaseApp and reads back
 * handlers, decoder and encoder. One test takes the same path through the module registry, others
 * check signer overrides and the shared file resolver. Missing keepers and a sealed engine show up
 * as panics when the option runs, not when the module is made, so PanicText wraps just that call.
 */
#include "framework/x/auth/tx/config/module.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"
#include "framework/runtime/container/registry.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/tx/address_codec.h"
#include "testpb/testpb.pb.h"

namespace framework::x::auth::tx::config {
namespace {

namespace sig = ::framework::x::tx::signing;

// The engine over an in-memory database, recording what the option
// installs; sealed, it refuses the handlers as the engine does.
class FakeBaseApp final : public baseapp::BaseApp {
 public:
  FakeBaseApp() : baseapp::BaseApp("fake", nullptr, store::db::NewMemDB(), nullptr) {}
  int ante_calls = 0, post_calls = 0;

  // The option works through a BaseApp reference, so virtual dispatch brings it here. The base
  // runs first: when it refuses by throwing, as on a sealed engine, the count stays as it was, and
  // a count of 1 means an accepted handler.
  void SetAnteHandler(::framework::types::AnteHandler h) override {
    baseapp::BaseApp::SetAnteHandler(std::move(h));
    ++ante_calls;
  }
  void SetPostHandler(::framework::types::PostHandler h) override {
    baseapp::BaseApp::SetPostHandler(std::move(h));
    ++post_calls;
  }
  // These read the base's own slots, so a test sees what the engine kept and not a copy recorded
  // here.
  const ::framework::types::AnteHandler& ante() const { return AnteHandler(); }
  const ::framework::types::PostHandler& post() const { return PostHandler(); }
  const ::framework::types::TxDecoder& decoder() const { return TxDecoder(); }
  const ::framework::types::TxEncoder& encoder() const { return TxEncoder(); }
};

// Never called: these tests only build the chain.
struct FakeAccountKeeper final : ante::AccountKeeper {
  const sig::AddressCodec& AddressCodec() const override { return codec; }
  ante::AccountPtr GetAccount(const ante::Context&, const ante::AccAddress&) const override { return nullptr; }
  std::optional<ante::AccAddress> GetModuleAddress(std::string_view) const override { return std::nullopt; }
  ante::Params GetParams(const ante::Context&) const override { return {}; }
  errors::Error RemoveExpiredUnorderedNonces(const ante::Context&) const override { return {}; }
  void SetAccount(const ante::Context&, const ante::AccountPtr&) const override {}
  errors::Error TryAddUnorderedNonce(const ante::Context&, core::BytesView, const core::Time&) const override {
    return {};
  }
  bool UnorderedTransactionsEnabled() const override { return false; }
  // AddressCodec() hands out a reference to this member, so the codec must live as long as the
  // keeper. Its prefix matches the account codec in Inputs().
  Bech32AddressCodec codec{"halvoro"};
};
struct FakeBankKeeper final : ante::BankKeeper {
  errors::Error IsSendEnabledCoins(const ante::Context&, const ::framework::types::Coins&) const override { return {}; }
  errors::Error SendCoins(const ante::Context&, const ante::AccAddress&, const ante::AccAddress&,
                          const ::framework::types::Coins&) const override {
    return {};
  }
  errors::Error SendCoinsFromAccountToModule(const ante::Context&, const ante::AccAddress&, std::string_view,
                                             const ::framework::types::Coins&) const override {
    return {};
  }
};

// Leaves both keepers null. With skip_ante false the module can still be made, but its option
// panics until a test adds an account keeper and a bank keeper. The post handler is never skipped
// here.
ModuleInputs Inputs(bool skip_ante = false) {
  ModuleInputs in;
  in.Config.set_skip_ante_handler(skip_ante);
  in.AddressCodec = std::make_shared<Bech32AddressCodec>("halvoro");
  in.ValidatorAddressCodec = std::make_shared<Bech32AddressCodec>("halvorovaloper");
  in.Codec = codec::ProtoCodec(::framework::types::tx::testing::NewRegistry());
  // A raw pointer is enough, as the resolver belongs to the program and is not destroyed with the
  // inputs.
  in.ProtoFileResolver = &ProvideProtoRegistry();
  return in;
}

// An empty result means the option ran to its end. Exceptions other than errors::Panic pass
// through and fail the test.
std::string PanicText(const baseapp::BaseAppOption& option, baseapp::BaseApp& app) {
  try {
    option(app);
  } catch (const errors::Panic& p) {
    return p.what();
  }
  return "";
}

TEST(TxModule, SkipAnteHandlerStillInstallsDecoderAndEncoder) {
  ModuleInputs in = Inputs(/*skip_ante=*/true);  // and no keepers at all
  ModuleOutputs out = ProvideModule(std::move(in));
  FakeBaseApp app;
  // With the ante branch skipped the option never reaches the keeper check, which is why null
  // keepers do no harm here.
  out.BaseAppOption(app);
  EXPECT_EQ(app.ante_calls, 0);
  EXPECT_EQ(app.post_calls, 1);  // the post handler is not skipped: it is none
  EXPECT_FALSE(app.post());
  ASSERT_TRUE(app.decoder());
  ASSERT_TRUE(app.encoder());
  // Tx {1: body {2: "a"}} decodes and encodes back byte for byte.
  const core::Bytes raw("\x0A\x03\x12\x01\x61", 5);
  auto tx = app.decoder()(raw).value();
  EXPECT_EQ(tx->GetMemo(), "a");
  EXPECT_EQ(app.encoder()(*tx).value(), raw);
}

TEST(TxModule, RegisteredWithTheModuleRegistry) {
  namespace container = ::framework::runtime::container;
  container::ModuleRegistry registry;
  RegisterModule(registry);
  const container::ModuleEntry* e = registry.Find("halvoro.tx.config.v1.Config");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Config->ByteSizeLong(), 0u);  // registered with an empty message
  ASSERT_EQ(e->Providers.size(), 2u);
  EXPECT_EQ(e->Providers[0].Name(), "ProvideModule");
  EXPECT_EQ(e->Providers[0].Inputs(), std::vector<std::type_index>{typeid(ModuleInputs)});
  EXPECT_EQ(e->Providers[1].Name(), "ProvideProtoRegistry");
  EXPECT_TRUE(e->Providers[1].Inputs().empty());

  // Called through the registry, the providers give what they give directly.
  auto resolver = e->Providers[1].Call({});
  ASSERT_TRUE(resolver.has_value());
  // The provider returns a reference and the registry holds it as a pointer. Comparing addresses
  // shows that the one resolver was passed on, not a copy.
  EXPECT_EQ(*resolver->Get<const sig::FileResolver*>(), &ProvideProtoRegistry());
  auto out = e->Providers[0].Call({container::Value::Of(Inputs(/*skip_ante=*/true))});
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  // Get points into the value held by `out`, so `out` has to outlive the uses of `outputs` below.
  ModuleOutputs* outputs = out->Get<ModuleOutputs>();
  ASSERT_NE(outputs, nullptr);
  ASSERT_TRUE(outputs->TxConfig);
  FakeBaseApp app;
  outputs->BaseAppOption(app);
  EXPECT_EQ(app.ante_calls, 0);
  EXPECT_TRUE(app.decoder() && app.encoder());
}

TEST(TxModule, AnteHandlerNeedsBothKeepers) {
  // The three ways to lack at least one keeper. The check is a single "or", so they share one
  // message.
  struct Case {
    bool account, bank;
  } cases[] = {{true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    ModuleInputs in = Inputs();
    if (c.account) in.AccountKeeper = std::make_shared<FakeAccountKeeper>();
    if (c.bank) in.BankKeeper = std::make_shared<FakeBankKeeper>();
    // This succeeds without keepers: ProvideModule does not look at them, and the option it
    // returns makes the check later.
    ModuleOutputs out = ProvideModule(std::move(in));
    FakeBaseApp app;
    EXPECT_EQ(PanicText(out.BaseAppOption, app), "both AccountKeeper and BankKeeper are required")
        << c.account << c.bank;
    // The panic comes before SetAnteHandler is called, so the engine is left without an ante
    // handler.
    EXPECT_EQ(app.ante_calls, 0);
  }
}

TEST(TxModule, BothHandlersWithKeepersAndWithoutFeeGrantKeeper) {
  ModuleInputs in = Inputs();
  in.AccountKeeper = std::make_shared<FakeAccountKeeper>();
  in.BankKeeper = std::make_shared<FakeBankKeeper>();
  ModuleOutputs out = ProvideModule(std::move(in));
  FakeBaseApp app;
  out.BaseAppOption(app);
  EXPECT_EQ(app.ante_calls, 1);
  EXPECT_TRUE(app.ante());
  EXPECT_EQ(app.post_calls, 1);
  // The engine's setter was called once, but with an empty handler: the count alone would not show
  // that no post handler exists.
  EXPECT_FALSE(app.post());
  EXPECT_EQ(out.TxConfigOptions.EnabledSignModes, DefaultSignModes());

  // The option can be applied again because it shares its inputs and configuration instead of
  // moving them out. SetAnteHandler is its first call on the engine, so that is the refusal
  // reported.
  FakeBaseApp sealed;
  sealed.Seal();
  EXPECT_EQ(PanicText(out.BaseAppOption, sealed), "SetAnteHandler() on sealed BaseApp");
}

TEST(TxModule, LaterCustomSignerWins) {
  auto signer = [](std::string who) {
    return sig::GetSignersFunc([who](const google::protobuf::Message&) -> errors::Result<std::vector<core::Bytes>> {
      return std::vector<core::Bytes>{who};
    });
  };
  ModuleInputs in = Inputs(/*skip_ante=*/true);
  const std::string name = testpb::MsgSend::descriptor()->full_name();
  // Three entries for two names. The unrelated one in the middle shows that an override works even
  // when the duplicates are not adjacent; the map ends with 2 entries, and "second" has replaced
  // "first".
  in.CustomGetSigners = {{name, signer("first")}, {"testpb.TwoSigners", signer("other")}, {name, signer("second")}};
  ModuleOutputs out = ProvideModule(std::move(in));
  testpb::MsgSend msg;
  // The message can stay empty, since the custom function ignores it and returns its captured text
  // as the signer's bytes.
  EXPECT_EQ(out.TxConfig->SigningContext().GetSigners(msg).value(), std::vector<core::Bytes>{"second"});
  EXPECT_EQ(out.TxConfigOptions.SigningOptions->CustomGetSigners.size(), 2u);
}

TEST(TxModule, ProtoRegistryIsOneResolverAcrossThreads) {
  const sig::FileResolver* seen[4] = {};
  std::vector<std::thread> threads;
  // A thread writes just its own slot, so the array needs no lock. The joins below must come
  // before the comparison, or the slots would be read while still being written.
  for (auto& s : seen) threads.emplace_back([&s] { s = &ProvideProtoRegistry(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_NE(seen[0]->FindFileByPath("halvoro/tx/config/v1/config.proto"), nullptr);
  EXPECT_NE(seen[0]->FindDescriptorByName("halvoro.tx.config.v1.Config"), nullptr);
}

}  // namespace
}  // namespace framework::x::auth::tx::config
