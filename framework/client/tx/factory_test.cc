/*
 * Checks how flags and context become a factory and how a factory becomes an unsigned or simulated
 * transaction, all without a node. FactoryEnv supplies the flags, the transaction configuration
 * and a context, and its Build goes straight from flags to the unsigned transaction.
 * TableRetriever gives fixed account answers and counts the questions, which shows when Prepare
 * asks and when it does not. Most tests walk a table in which an empty err means success. Where
 * one base factory serves several cases, the With* copies vary single fields and leave the base as
 * it was.
 */
#include "framework/client/tx/factory.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "framework/cli/settings.h"
#include "framework/client/flags/flags.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/keys/keys.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/types/tx/testing.h"
#include "halvoro/crypto/multisig/v1beta1/multisig.pb.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::client::tx {
namespace {

namespace tt = types::tx::testing;
// Twelve words with a valid BIP-39 checksum, used in two ways: as a memo that must be refused and
// as the seed of the key named "single".
const std::string kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// cfg is made from cdc, so cdc must stay declared first. The constructor installs no settings
// reader; the test that wants one adds it itself.
struct FactoryEnv {
  codec::ProtoCodec cdc{tt::NewRegistry()};
  std::shared_ptr<const x::auth::tx::TxConfig> cfg = x::auth::tx::NewTxConfigWithOptions(cdc, {}).value();
  cli::Command cmd;
  Context ctx;
  FactoryEnv() {
    flags::AddTxFlagsToCmd(cmd);
    ctx.TxConfig = cfg;
    ctx.Codec = cdc;
    ctx.ChainID = "demo-1";
  }
  void Set(std::string_view name, std::string_view value) { ASSERT_FALSE(cmd.Flags().Set(name, value)); }
  // The factory of the flags, then the unsigned transaction of one send.
  errors::Result<std::unique_ptr<TxBuilder>> Build() {
    // Prepare is left out, which costs nothing here: BuildUnsignedTx uses neither the account
    // number nor the sequence.
    auto f = NewFactoryCLI(ctx, cmd.Flags());
    if (!f) return errors::Fail(f.error());
    return f->BuildUnsignedTx({tt::Send(tt::kAddr1, tt::kAddr2)});
  }
};

// Answers from a table and counts what it is asked.
class TableRetriever final : public client::AccountRetriever {
 public:
  errors::Error EnsureExists(const Context&, const types::AccAddress& addr) const override {
    ++ensured;
    // Only the address held in known exists; for any other the error text comes back unchanged
    // through Prepare, which a test below relies on.
    return addr.Bytes() == known ? errors::Error() : errors::New("account not found");
  }
  errors::Result<std::pair<uint64_t, uint64_t>> GetAccountNumberSequence(const Context&,
                                                                        const types::AccAddress&) const override {
    ++asked;
    // The two numbers differ, so swapping account number and sequence would show.
    return std::pair<uint64_t, uint64_t>{11, 12};
  }
  core::Bytes known = core::Bytes(20, '\x01');
  // Mutable because the interface's methods are const and still have to count.
  mutable int ensured = 0, asked = 0;
};

TEST(TxFactory, NewFactoryCLIReadsTheFlags) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> flags;
    bool offline;
    std::string err;  // empty: built
    uint64_t gas;
    bool simulate;
  };
  // The offline rows show that both flags must be given: either one alone is refused, while number
  // 3 with sequence 0 passes, since a given zero still counts as given.
  const std::vector<Case> cases = {
      {{}, false, "", 200000, false},
      {{{"gas", "auto"}}, false, "", 0, true},
      {{{"gas", "123456"}}, false, "", 123456, false},
      {{{"gas", "abc"}}, false, "gas must be either integer or auto", 0, false},
      {{{"gas", "-5"}}, false, "gas must be either integer or auto", 0, false},
      {{}, true, "account-number and sequence must be set in offline mode", 0, false},
      {{{"account-number", "3"}}, true, "account-number and sequence must be set in offline mode", 0, false},
      {{{"sequence", "4"}}, true, "account-number and sequence must be set in offline mode", 0, false},
      {{{"account-number", "3"}, {"sequence", "0"}}, true, "", 200000, false},
      {{{"fees", "1x!"}}, false, "invalid", 0, false},
      {{{"gas-prices", "0.1.2stake"}}, false, "invalid", 0, false},
  };
  for (const Case& c : cases) {
    // A new environment for each case, so that no flag stays set from the case before.
    FactoryEnv env;
    for (const auto& [k, v] : c.flags) env.Set(k, v);
    env.ctx.Offline = c.offline;
    auto f = NewFactoryCLI(env.ctx, env.cmd.Flags());
    if (!c.err.empty()) {
      ASSERT_FALSE(f.has_value()) << c.err;
      // Searched for and not compared whole, because the coin parsing errors carry more text than
      // the table lists.
      EXPECT_NE(f.error().Message().find(c.err), std::string::npos) << f.error().Message();
      continue;
    }
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    EXPECT_EQ(f->Gas(), c.gas);
    EXPECT_EQ(f->SimulateAndExecute(), c.simulate);
    EXPECT_EQ(f->GasAdjustment(), 1.0);
    if (c.offline) {
      // The given number reaches the factory because the run is offline; online NewFactoryCLI does
      // not read this flag.
      EXPECT_EQ(f->AccountNumber(), 3u);
      // Offline, Prepare asks no node (the context has none).
      EXPECT_TRUE(f->Prepare(env.ctx).has_value());
    }
  }
  EXPECT_EQ(SignModeFromString("direct"), SignMode::SIGN_MODE_DIRECT);
  EXPECT_EQ(SignModeFromString("direct-aux"), SignMode::SIGN_MODE_DIRECT_AUX);
  EXPECT_EQ(SignModeFromString("lodex-json"), SignMode::SIGN_MODE_LEGACY_LODEX_JSON);
  EXPECT_EQ(SignModeFromString("eip-191"), SignMode::SIGN_MODE_EIP_191);
  EXPECT_EQ(SignModeFromString("Direct"), SignMode::SIGN_MODE_UNSPECIFIED);
  EXPECT_EQ(SignModeFromString(""), SignMode::SIGN_MODE_UNSPECIFIED);
}

TEST(TxFactory, SettingsReaderTimeoutsAndContext) {
  FactoryEnv env;
  // WithConfigReader returns a changed context, so the result must be assigned back. From here on
  // flags are resolved by the settings reader under the prefix TXFLOWTEST, and not by FlagReader's
  // own lookup.
  env.ctx = env.ctx.WithConfigReader("TXFLOWTEST");
  // Not given on the command line: the environment answers.
  ::setenv("TXFLOWTEST_NOTE", "from the environment", 1);
  ::setenv("TXFLOWTEST_GAS_ADJUSTMENT", "1.25", 1);
  env.Set("timeout-duration", "90s");
  env.Set("timeout-height", "77");
  env.ctx.SignModeStr = "lodex-json";
  env.ctx.FromName = "val";
  auto retriever = std::make_shared<TableRetriever>();
  env.ctx.AccountRetriever = retriever;
  // Taken before the factory is made, so the deadline cannot be earlier than this moment plus the
  // 90 seconds asked for.
  const auto before = std::chrono::system_clock::now();
  auto f = NewFactoryCLI(env.ctx, env.cmd.Flags());
  ::unsetenv("TXFLOWTEST_NOTE");
  ::unsetenv("TXFLOWTEST_GAS_ADJUSTMENT");
  // The variables are already unset at this point, so an assertion that leaves the test cannot
  // pass them on to later tests.
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  EXPECT_EQ(f->Memo(), "from the environment");
  EXPECT_EQ(f->GasAdjustment(), 1.25);
  EXPECT_EQ(f->TimeoutHeight(), 77u);
  const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
  EXPECT_GE(f->TimeoutTimestampNanos(), at + 90'000'000'000);
  // The upper bound allows ten seconds for a slow run between the two clock readings while still
  // catching a wrong unit.
  EXPECT_LT(f->TimeoutTimestampNanos(), at + 100'000'000'000);
  EXPECT_EQ(f->GetSignMode(), SignMode::SIGN_MODE_LEGACY_LODEX_JSON);
  EXPECT_EQ(f->FromName(), "val");
  EXPECT_EQ(f->ChainID(), "demo-1");
  // Pointers are compared: the factory shares the context's retriever and does not make its own.
  EXPECT_EQ(f->AccountRetriever(), retriever);
  EXPECT_EQ(f->TxConfig(), env.cfg);
  // A given flag wins over the environment.
  ::setenv("TXFLOWTEST_NOTE", "from the environment", 1);
  env.Set("note", "given");
  // A new factory is needed to see the change, since f holds the memo read earlier.
  auto given = NewFactoryCLI(env.ctx, env.cmd.Flags());
  ::unsetenv("TXFLOWTEST_NOTE");
  EXPECT_EQ(given.value().Memo(), "given");
  // No timeout asked for: the zero time.
  FactoryEnv plain;
  EXPECT_EQ(NewFactoryCLI(plain.ctx, plain.cmd.Flags()).value().TimeoutTimestampNanos(), 0);
  auto b = NewFactoryCLI(plain.ctx, plain.cmd.Flags()).value().BuildUnsignedTx({tt::Send(tt::kAddr1, tt::kAddr2)});
  ASSERT_TRUE(b.has_value());
  // A timestamp of 0 makes BuildUnsignedTx skip SetTimeoutTimestamp, so the builder has no value
  // at all and not a zero one.
  EXPECT_FALSE((*b)->GetTimeoutTimeStamp().has_value());
  EXPECT_TRUE((*b)->GetExtensionOptions().empty());
}

TEST(TxFactory, BuildUnsignedTxChainIDAndMemo) {
  struct Case {
    std::string chain;
    bool offline, generate;
    std::string memo;
    std::string err;  // empty: built
  };
  // Refused like the lowercase phrase, because the memo is lowered before the check.
  const std::string upper =
      "ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABOUT";
  // The first five rows hold the chain ID rule: it is required unless offline and generate-only
  // are both set, and then it must be empty. The other rows need a chain ID, or that error would
  // come before the memo check.
  const std::vector<Case> cases = {
      {"", false, false, "", "chain ID required but not specified"},
      {"", false, true, "", "chain ID required but not specified"},
      {"", true, false, "", "chain ID required but not specified"},
      {"c", true, true, "", "chain ID cannot be used when offline and generate-only flags are set"},
      {"", true, true, "", ""},
      {"c", false, false, kAbandon, "cannot provide a valid mnemonic seed in the memo field"},
      {"c", false, false, upper, "cannot provide a valid mnemonic seed in the memo field"},
      // The same words with a bad checksum are only words.
      {"c", false, false,
       "about abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon", ""},
      {"c", false, false, "lunch money", ""},
  };
  for (const Case& c : cases) {
    FactoryEnv env;
    env.ctx.ChainID = c.chain;
    // Offline, NewFactoryCLI would fail without these two flags, and the case would never reach
    // the chain ID check.
    if (c.offline) {
      env.Set("account-number", "1");
      env.Set("sequence", "2");
    }
    if (!c.memo.empty()) env.Set("note", c.memo);
    env.ctx.Offline = c.offline;
    env.ctx.GenerateOnly = c.generate;
    auto b = env.Build();
    if (!c.err.empty()) {
      ASSERT_FALSE(b.has_value()) << c.err;
      EXPECT_EQ(b.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(b.has_value()) << b.error().Message();
    // The memo comes back as typed; the lowercase copy is used for the check alone.
    EXPECT_EQ((*b)->GetMemo(), c.memo);
    EXPECT_EQ((*b)->GetGas(), 200000u);
    EXPECT_TRUE((*b)->GetProtoTx().signatures().empty());
  }
}

TEST(TxFactory, PrepareFillsOnlyWhatIsZero) {
  FactoryEnv env;
  auto retriever = std::make_shared<TableRetriever>();
  env.ctx.AccountRetriever = retriever;
  // Must equal the retriever's known address, or the existence check would fail each case.
  env.ctx.FromAddress = types::AccAddress(retriever->known);
  // Number and sequence are both 0 in this base, and the cases set them through With* copies.
  const Factory base = NewFactoryCLI(env.ctx, env.cmd.Flags()).value();
  struct Case {
    uint64_t number, sequence;
    bool unordered;
    uint64_t want_number, want_sequence;
    int asked;  // account queries
  };
  // In the last row the number is known, but the sequence of 0 still leads to a query, and the
  // answer's 12 is dropped because the factory is unordered.
  const std::vector<Case> cases = {
      {0, 0, false, 11, 12, 1},
      {5, 0, false, 5, 12, 1},
      {0, 9, false, 11, 9, 1},
      {4, 6, false, 4, 6, 0},
      // Unordered keeps sequence 0.
      {0, 0, true, 11, 0, 1},
      {4, 0, true, 4, 0, 1},
  };
  for (const Case& c : cases) {
    // The retriever is shared by all cases, so its counters start again for each.
    retriever->asked = retriever->ensured = 0;
    auto f = base.WithAccountNumber(c.number).WithSequence(c.sequence).WithUnordered(c.unordered).Prepare(env.ctx);
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    EXPECT_EQ(f->AccountNumber(), c.want_number);
    EXPECT_EQ(f->Sequence(), c.want_sequence);
    // Existence is asked once even in the case with both numbers given, where no account query
    // follows.
    EXPECT_EQ(retriever->ensured, 1);
    EXPECT_EQ(retriever->asked, c.asked);
  }
  // The existence check comes first, its error as it is.
  auto unknown = base.Prepare(env.ctx.WithFromAddress(types::AccAddress(core::Bytes(20, '\x02'))));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "account not found");
  // Unordered with a sequence fails before any question.
  retriever->ensured = 0;
  EXPECT_EQ(base.WithUnordered(true).WithSequence(3).Prepare(env.ctx).error().Message(),
            "unordered transactions must not have sequence values set");
  // Still zero: the refusal came before the retriever was reached.
  EXPECT_EQ(retriever->ensured, 0);
}

TEST(TxFactory, UnorderedRefusesASequenceEvenOffline) {
  FactoryEnv env;
  env.Set("account-number", "1");
  env.Set("sequence", "4");
  env.ctx.Offline = true;
  // Unordered is set on the finished factory; NewFactoryCLI itself does not compare it with the
  // sequence, Prepare does.
  auto f = NewFactoryCLI(env.ctx, env.cmd.Flags()).value().WithUnordered(true);
  EXPECT_EQ(f.Prepare(env.ctx).error().Message(), "unordered transactions must not have sequence values set");
  // With sequence 0 the same offline factory passes and comes back without any account query.
  EXPECT_TRUE(f.WithSequence(0).Prepare(env.ctx).has_value());
}

TEST(TxFactory, BuildSimTxSignatureSlots) {
  FactoryEnv env;
  std::shared_ptr<crypto::keyring::Keyring> kr = crypto::keyring::NewInMemory();
  std::vector<crypto::keys::PubKeyPtr> members;
  // The private keys are 32 bytes long, 31 zero bytes and then 1, 2 or 3, so the members are
  // valid, distinct and the same on each run.
  for (uint32_t i = 0; i < 3; ++i) members.push_back(crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, core::Bytes(31, '\0') + char(1 + i))->PubKey());
  // Threshold 2 with three members, so a count of slots by member would show up as 3.
  ASSERT_TRUE(kr->SaveMultisig("multi", crypto::multisig::NewLegacyLodexPubKey(2, members)).has_value());
  ASSERT_TRUE(kr->NewAccount("single", kAbandon, "", "m/44'/118'/0'/0/0", *crypto::keyring::Secp256k1Algo()));
  env.ctx.Keyring = kr;
  // The sequence of 5 is there to be found again in the signer info, which shows that BuildSimTx
  // carries it over.
  const Factory f = NewFactoryCLI(env.ctx, env.cmd.Flags()).value().WithSequence(5).WithSignMode(
      SignMode::SIGN_MODE_DIRECT);
  const auto msgs = std::vector<MsgPtr>{tt::Send(tt::kAddr1, tt::kAddr2)};
  // Decodes in two steps, because the raw transaction holds the auth info as bytes. It also checks
  // what each case shares: one signer info and one signature, even for a multisignature key.
  auto decode = [&](const core::Bytes& bz) {
    halvoro::tx::v1beta1::TxRaw raw;
    EXPECT_TRUE(raw.ParseFromString(bz));
    halvoro::tx::v1beta1::AuthInfo auth;
    EXPECT_TRUE(auth.ParseFromString(raw.auth_info_bytes()));
    EXPECT_EQ(auth.signer_infos_size(), 1);
    EXPECT_EQ(raw.signatures_size(), 1);
    return std::pair{auth, raw};
  };

  // Without automatic gas the keyring is not opened: an empty secp256k1 key.
  {
    // "multi" exists in the keyring, yet the result has a single secp256k1 key, which shows that
    // the name was not looked up.
    auto bz = f.WithFromName("multi").BuildSimTx(msgs);
    ASSERT_TRUE(bz.has_value()) << bz.error().Message();
    auto [auth, raw] = decode(*bz);
    const auto& info = auth.signer_infos(0);
    EXPECT_EQ(info.public_key().type_url(), "/halvoro.crypto.secp256k1.PubKey");
    EXPECT_EQ(info.public_key().value(), "");
    EXPECT_EQ(info.sequence(), 5u);
    EXPECT_EQ(info.mode_info().single().mode(), halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT);
    EXPECT_EQ(raw.signatures(0), "");
  }
  // A 2-of-3 multisignature key: two empty single entries.
  {
    // With automatic gas getSimPK takes the stored key, and its multisignature type selects the
    // branch with several entries.
    auto bz = f.WithFromName("multi").WithSimulateAndExecute(true).BuildSimTx(msgs);
    ASSERT_TRUE(bz.has_value()) << bz.error().Message();
    auto [auth, raw] = decode(*bz);
    const auto& info = auth.signer_infos(0);
    EXPECT_EQ(info.public_key().type_url(), "/halvoro.crypto.multisig.LegacyLodexPubKey");
    ASSERT_TRUE(info.mode_info().has_multi());
    ASSERT_EQ(info.mode_info().multi().mode_infos_size(), 2);
    for (const auto& m : info.mode_info().multi().mode_infos()) {
      EXPECT_EQ(m.single().mode(), halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT);
    }
    halvoro::crypto::multisig::v1beta1::MultiSignature sigs;
    // The empty member signatures are packed into the one raw signature as a message of their own,
    // so they have to be parsed a second time.
    ASSERT_TRUE(sigs.ParseFromString(raw.signatures(0)));
    ASSERT_EQ(sigs.signatures_size(), 2);
    EXPECT_EQ(sigs.signatures(0), "");
  }
  // A single key under automatic gas: its own public key.
  {
    auto bz = f.WithFromName("single").WithSimulateAndExecute(true).BuildSimTx(msgs);
    ASSERT_TRUE(bz.has_value()) << bz.error().Message();
    auto [auth, raw] = decode(*bz);
    EXPECT_EQ(auth.signer_infos(0).public_key().value().size(), 35u);  // field 1, length, 33 bytes
  }
  // Under automatic gas a name that is not in the keyring is an error, with no fallback to the
  // empty key.
  auto missing = f.WithFromName("nobody").WithSimulateAndExecute(true).BuildSimTx(msgs);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Message().find("nobody"), std::string::npos) << missing.error().Message();
  // BuildSimTx starts with BuildUnsignedTx, so the errors of that step come back unchanged.
  EXPECT_EQ(f.WithChainID("").BuildSimTx(msgs).error().Message(), "chain ID required but not specified");
}

TEST(TxFactoryFees, FeesFromGasPrices) {
  struct Case {
    std::string fees, prices, gas;
    std::string fee;  // the built fee; empty with err
    std::string err;
  };
  // Each amount is price times gas, rounded up on its own: for 3 gas, 0.5 gives 1.5 and so 2, and
  // 0.000001 gives 0.000003 and so 1. A gas limit of 0 still yields a coin with amount 0, not an
  // empty fee.
  const std::vector<Case> cases = {
      // ceil(0.025 × 200001) = ceil(5000.025)
      {"", "0.025ulumo", "200001", "5001ulumo", ""},
      {"", "0.025stake", "200000", "5000stake", ""},
      {"", "0.025ulumo", "0", "0ulumo", ""},
      // One coin per price, in the prices' (sorted) order.
      {"", "0.5atom,0.000001ulumo", "3", "2atom,1ulumo", ""},
      // The whole 64-bit range is exact: (2^64 - 1) × 10^-18 = 18.44…
      {"", "0.000000000000000001stake", "18446744073709551615", "19stake", ""},
      {"7stake", "0.025ulumo", "", "", "cannot provide both fees and gas prices"},
      {"7stake", "", "", "7stake", ""},
      // Zero prices derive nothing: the explicit fee stands.
      {"7stake", "0stake", "", "7stake", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    FactoryEnv env;
    if (!c.fees.empty()) env.Set("fees", c.fees);
    if (!c.prices.empty()) env.Set("gas-prices", c.prices);
    // An empty entry leaves the flag at its default of 200000.
    if (!c.gas.empty()) env.Set("gas", c.gas);
    // A conflict of fees and prices shows only in the second half of Build, since NewFactoryCLI
    // accepts both.
    auto b = env.Build();
    if (!c.err.empty()) {
      ASSERT_FALSE(b.has_value()) << c.err;
      EXPECT_EQ(b.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(b.has_value()) << b.error().Message();
    // The text form covers amounts, denominations and the order of the coins in one comparison.
    EXPECT_EQ((*b)->GetFee().String(), c.fee) << c.prices << " " << c.gas;
  }
}

}  // namespace
}  // namespace framework::client::tx
