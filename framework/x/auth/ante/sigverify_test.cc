/*
 * Tests the signature decorators one at a time, by building a transaction from a plan, running a
 * single decorator on it through RunDecorator and comparing the error text, gas, events or stored
 * account. Most tests walk a table of cases within one environment, so accounts, nonces and cached
 * signatures left by one step are visible to the next and the order of steps matters. The helpers
 * at the top build signature data directly, which lets a test give a decorator shapes that a
 * signer would not produce. Verification tests share a fixture holding a funded account with its
 * key set and a decorator whose cache counts real verifications.
 */
#include <gtest/gtest.h>

#include "framework/crypto/keys/keys.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/ante/testutil/testutil.h"

namespace framework::x::auth::ante {
namespace {

using testutil::Env;
using testutil::NewTestKey;
using testutil::RecordingGasMeter;
using testutil::RunDecorator;
using testutil::Signer;
using testutil::TestKey;
using testutil::TxPlan;
namespace sdk = ::framework::types;
namespace tsig = ::framework::types::tx::signing;
namespace multisig = ::framework::crypto::multisig;
using PubKeyPtr = std::shared_ptr<const sdk::PubKey>;

// The two modes matter to these tests because a failed verification is worded differently for
// legacy JSON signatures.
constexpr auto kDirect = halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT;
constexpr auto kLodexJSON = halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON;

// The bytes need not be a real signature where the code under test flattens or prices them without
// verifying.
SignatureDataPtr Single(core::Bytes sig, tsig::SignMode mode = kDirect) {
  return std::make_shared<tsig::SingleSignatureData>(mode, std::move(sig));
}

// Multisignature data over `n` members with the given ones set.
SignatureDataPtr Multi(int n, const std::vector<int>& set, std::vector<SignatureDataPtr> sigs) {
  // The bits and the signatures are set independently, so a case can ask for two signers and
  // supply one signature.
  auto m = std::make_shared<tsig::MultiSignatureData>();
  m->BitArray = multisig::NewCompactBitArray(n);
  for (int i : set) multisig::SetIndex(*m->BitArray, i, true);
  m->Signatures = std::move(sigs);
  return m;
}

// Uses the seeds seed, seed + 1 and seed + 2, so callers who want keys without common members have
// to step the seed by 3.
PubKeyPtr TwoOfThree(char seed = 3) {
  return multisig::NewLegacyLodexPubKey(2, {NewTestKey(seed).Pub, NewTestKey(seed + 1).Pub, NewTestKey(seed + 2).Pub});
}

// Lists the attributes of "tx" events in the order of emission, so a comparison with a table also
// checks that order.
std::vector<std::pair<std::string, std::string>> SigTxEvents(const Context& ctx) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const sdk::Event& e : ctx.EventManager()->events()) {
    if (e.Type != "tx") continue;
    for (const auto& a : e.Attributes) out.emplace_back(a.Key, a.Value);
  }
  return out;
}

// ---- public keys, counts and gas ----------------------------------------------------------

TEST(AnteSigDecorators, GasByKeyType) {
  // Every priced key type is charged once, under its own descriptor.
  const Params defaults = types::DefaultParams();
  Params dearer = defaults;
  // Raises the secp256k1 price by one. The secp256r1 price comes from a method of the parameters
  // and has to be 500 under both sets.
  dearer.SigVerifyCostSecp256k1 = 1001;
  struct Case {
    PubKeyPtr key;
    const Params* params;
    uint64_t gas;
    const char* descriptor;
  } cases[] = {
      {crypto::keys::NewPubKey(crypto::keys::kEd25519, core::Bytes(32, 'e')), &defaults, 590, "ante verify: ed25519"},
      {crypto::keys::NewPubKey(crypto::keys::kMlDsa65, core::Bytes(1952, 'm')), &defaults, 750,
       "ante verify: ml_dsa_65"},
      {crypto::keys::GenSecp256r1PrivKey()->PubKey(), &defaults, 500, "ante verify: secp256r1"},
      {crypto::keys::GenSecp256r1PrivKey()->PubKey(), &dearer, 500, "ante verify: secp256r1"},
      {NewTestKey(1).Pub, &defaults, 1000, "ante verify: secp256k1"},
  };
  for (const Case& c : cases) {
    RecordingGasMeter meter;
    ASSERT_FALSE(DefaultSigVerificationGasConsumer(meter, SignatureV2{c.key, Single("s"), 0}, *c.params));
    EXPECT_EQ(meter.GasConsumed(), c.gas) << c.descriptor;
    // Equal to the total checked above, so nothing was charged under another descriptor.
    EXPECT_EQ(meter.By(c.descriptor), c.gas);
  }
  // One meter serves both refused keys, and its zero total at the end shows that neither was
  // charged.
  RecordingGasMeter meter;
  // A missing key and a key type without a price take the same path to the error.
  for (const PubKeyPtr& key : {PubKeyPtr(), crypto::keys::NewPubKey(crypto::keys::kBls12381, core::Bytes(48, 'b'))}) {
    errors::Error err = DefaultSigVerificationGasConsumer(meter, SignatureV2{key, Single("s"), 0}, defaults);
    EXPECT_TRUE(errors::Is(err, sdk::ErrInvalidPubKey));
    // Compares the beginning of the text, as the type name after it differs between the two keys.
    EXPECT_EQ(err.Message().rfind("unrecognized public key type: ", 0), 0u) << err.Message();
  }
  EXPECT_EQ(meter.GasConsumed(), 0u);
}

TEST(AnteSigDecorators, MultisignatureGas) {
  // Uses the default prices, 1000 for secp256k1 and 590 for ed25519, from which the totals in the
  // table are added up.
  const Params p = types::DefaultParams();
  // Member 1 is an ed25519 key; it does not sign, so it costs nothing.
  const PubKeyPtr key = multisig::NewLegacyLodexPubKey(
      2, {NewTestKey(1).Pub, crypto::keys::NewPubKey(crypto::keys::kEd25519, core::Bytes(32, 'e')), NewTestKey(3).Pub});
  // Signers 0 and 2 cost 1000 + 1000 and signers 0 and 1 cost 1000 + 590. Four bits for three
  // members fail before any charge. With bits 0 and 2 but one signature, member 0 is charged 1000
  // before the missing signature of member 2 is noticed.
  struct Case {
    SignatureDataPtr data;
    uint64_t gas;
    const char* error;
  } cases[] = {
      {Multi(3, {0, 2}, {Single("a"), Single("b")}), 2000, nullptr},
      {Multi(3, {0, 1}, {Single("a"), Single("b")}), 1590, nullptr},
      {Multi(4, {0, 2}, {Single("a"), Single("b")}), 0, "bit array size is incorrect, expecting: 3"},
      {Multi(3, {0, 2}, {Single("a")}), 1000, "signature size is incorrect 1"},
      {Single("a"), 0, "expected *signing.MultiSignatureData, got, *signing.SingleSignatureData"},
  };
  for (const Case& c : cases) {
    RecordingGasMeter meter;
    errors::Error err = DefaultSigVerificationGasConsumer(meter, SignatureV2{key, c.data, 0}, p);
    // Checked for the failing cases too, since gas taken before an error is not given back.
    EXPECT_EQ(meter.GasConsumed(), c.gas);
    if (c.error == nullptr) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.error);
    }
  }
}

TEST(AnteSigDecorators, SignatureCount) {
  // The limit is 7 keys here, as the expected error says, and the first case meets it exactly.
  Env env;
  const TestKey alice = NewTestKey(1);
  env.AddAccount(alice, 0, true);
  struct Case {
    int multisig_keys;
    bool carry_plain_key;
    const char* error;
  } cases[] = {
      {2, true, nullptr},  // 3 + 3 + 1
      {2, false, nullptr},
      {3, false, "signatures: 9, limit: 7: maximum number of signatures exceeded"},
  };
  // The multisig signers get no accounts, because this decorator works from the transaction's keys
  // and does not look accounts up.
  for (const Case& c : cases) {
    TxPlan plan;
    // Seeds 10, 13 and 16 keep the members of the multisig keys distinct.
    for (int i = 0; i < c.multisig_keys; ++i) plan.SignedBy(Signer(testutil::KeyOf(TwoOfThree(10 + 3 * i)), 0).Unsigned());
    auto plain = Signer(alice, 0).Unsigned();
    // A signer without a carried key adds nothing, which brings the second case to 3 + 3 = 6 and
    // the third to 9 from the multisig keys alone.
    if (!c.carry_plain_key) plain.WithoutKey();
    plan.SignedBy(plain);
    auto tx = env.NewTx(plan);
    HandlerResult r = RunDecorator(ValidateSigCountDecorator(env.AK), env.TxCtx(*tx), *tx);
    if (c.error == nullptr) {
      EXPECT_FALSE(r.Err) << r.Err.Message();
    } else {
      EXPECT_TRUE(errors::Is(r.Err, sdk::ErrTooManySignatures));
      EXPECT_EQ(r.Err.Message(), c.error);
    }
  }
  // A null key counts 0, and the nested key below counts its inner three members and the plain
  // one.
  EXPECT_EQ(CountSubKeys(nullptr), 0u);
  EXPECT_EQ(CountSubKeys(multisig::NewLegacyLodexPubKey(1, {TwoOfThree(), NewTestKey(9).Pub})), 4u);
}

TEST(AnteSigDecorators, FlattenedSignatureEvents) {
  // Checks which events are emitted and in what order for a single, a multi and an unordered
  // signature.
  Env env;
  const TestKey alice = NewTestKey(1);
  const TestKey multi = testutil::KeyOf(TwoOfThree());
  env.AddAccount(alice);
  env.AddAccount(multi);
  // Holds the bytes 0 to 63, so that the expected Base64 text covers a signature of the usual 64
  // bytes.
  core::Bytes sig64;
  for (int i = 0; i < 64; ++i) sig64.push_back(static_cast<char>(i));
  // Expected values: tests/oracles/ante_event_vectors.py.
  struct Case {
    // For the multisignature the last event is the aggregate: the protobuf bytes 0a 03 01 02 03 0a
    // 02 fe ff, one length-prefixed field per member signature, encode to "CgMBAgMKAv7/". The
    // unordered case has the signature event and no acc_seq event.
    TestKey signer;
    SignatureDataPtr data;
    bool unordered;
    std::vector<std::pair<std::string, std::string>> events;
  } cases[] = {
      {alice, Single(sig64), false,
       {{"acc_seq", alice.Text + "/0"},
        {"signature", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw=="}}},
      {multi, Multi(3, {0, 2}, {Single("\x01\x02\x03"), Single("\xfe\xff")}), false,
       {{"acc_seq", multi.Text + "/0"}, {"signature", "AQID"}, {"signature", "/v8="}, {"signature", "CgMBAgMKAv7/"}}},
      {alice, Single("\x01\x02\x03"), true, {{"signature", "AQID"}}},
  };
  for (const Case& c : cases) {
    auto tx = env.NewTx(TxPlan().SignedBy(Signer(c.signer, 0).Unsigned()));
    // Replaces what the plan produced with the case's own data, while the carried key still
    // belongs to the signer and passes the address check.
    ASSERT_FALSE(tx->SetSignatures({SignatureV2{c.signer.Pub, c.data, 0}}));
    tx->SetUnordered(c.unordered);
    // Kept in a variable because the events are read from this context's event manager after the
    // run.
    const Context ctx = env.TxCtx(*tx);
    HandlerResult r = RunDecorator(SetPubKeyDecorator(env.AK), ctx, *tx);
    ASSERT_FALSE(r.Err) << r.Err.Message();
    EXPECT_EQ(SigTxEvents(ctx), c.events);
    // In the third case the account already has its key from the first one, so this also shows
    // that a second run leaves it intact.
    EXPECT_TRUE(env.Account(c.signer.Address)->GetPubKey()->Equals(*c.signer.Pub));
  }
}

TEST(AnteSigDecorators, FlatteningLimits) {
  // Wraps one leaf in `depth` multisignatures, so the leaf lies at that depth, counted from 0.
  // Depth 2 is the last one accepted.
  auto nest = [](int depth) {
    SignatureDataPtr d = Single("x");
    for (int i = 0; i < depth; ++i) d = Multi(1, {0}, {d});
    return d;
  };
  // Builds one flat multisignature of n members that all point to the same leaf; the limit counts
  // entries, so sharing makes no difference.
  auto broad = [](int n) {
    std::vector<SignatureDataPtr> subs(static_cast<size_t>(n), Single("x"));
    std::vector<int> set;
    for (int i = 0; i < n; ++i) set.push_back(i);
    return Multi(n, set, subs);
  };
  struct Case {
    SignatureDataPtr data;
    const char* error;
  } cases[] = {
      {nest(2), nullptr},
      {nest(3), "max depth of 2 reached"},
      {broad(32), nullptr},
      {broad(33), "max breadth of 32 reached"},
      {nullptr, "SignatureData is required"},
  };
  // Calls the function without limits, so the table pins down the defaults: depth 2 and breadth
  // 32.
  for (const Case& c : cases) {
    auto flat = FlattenSignatures(c.data);
    if (c.error == nullptr) {
      EXPECT_TRUE(flat) << flat.error().Message();
    } else {
      ASSERT_FALSE(flat);
      EXPECT_EQ(flat.error().Message(), c.error);
    }
  }
  // Through the decorator the text is wrapped, and no event is emitted.
  Env env;
  const TestKey alice = NewTestKey(1);
  env.AddAccount(alice);
  auto tx = env.NewTx(TxPlan().SignedBy(Signer(alice, 0).Unsigned()));
  ASSERT_FALSE(tx->SetSignatures({SignatureV2{alice.Pub, nest(3), 0}}));
  const Context ctx = env.TxCtx(*tx);
  HandlerResult r = RunDecorator(SetPubKeyDecorator(env.AK), ctx, *tx);
  EXPECT_TRUE(errors::Is(r.Err, sdk::ErrTooManySignatures));
  EXPECT_EQ(r.Err.Message(), "max depth of 2 reached: maximum number of signatures exceeded");
  // The acc_seq event was already collected when flattening failed; an empty list shows that it
  // was held back.
  EXPECT_TRUE(ctx.EventManager()->events().empty());
}

TEST(AnteSigDecorators, PublicKeysStoredAndChecked) {
  // The steps build on each other: keys stored by one run are what the next one finds, so they
  // cannot be reordered freely.
  Env env;
  const TestKey alice = NewTestKey(1), bob = NewTestKey(2), carol = NewTestKey(3);
  env.AddAccount(alice);
  env.AddAccount(carol);
  // Bob's key carried for Alice's signature.
  auto wrong = env.NewTx(TxPlan().SignedBy(Signer(alice, 0)));
  ASSERT_FALSE(wrong->SetSignatures({SignatureV2{bob.Pub, Single("s"), 0}}));
  HandlerResult r = RunDecorator(SetPubKeyDecorator(env.AK), env.TxCtx(*wrong), *wrong);
  EXPECT_EQ(r.Err.Message(),
            "pubKey does not match signer address " + alice.Text + " with signer index: 0: invalid pubkey");
  // The address check fails before the account is touched, so the refused transaction leaves no
  // key behind. The next run needs the account still without one.
  EXPECT_EQ(env.Account(alice.Address)->GetPubKey(), nullptr);
  // Without signature verification the key is stored all the same.
  r = RunDecorator(SetPubKeyDecorator(env.AK), env.TxCtx(*wrong).WithIsSigverifyTx(false), *wrong);
  EXPECT_FALSE(r.Err) << r.Err.Message();
  // Alice's account now holds Bob's key, because the address comparison is skipped along with
  // signature verification.
  EXPECT_TRUE(env.Account(alice.Address)->GetPubKey()->Equals(*bob.Pub));

  // No carried key: nothing stored, except the placeholder in simulate mode.
  auto keyless = env.NewTx(TxPlan().SignedBy(Signer(carol, 0).WithoutKey()));
  EXPECT_FALSE(RunDecorator(SetPubKeyDecorator(env.AK), env.TxCtx(*keyless), *keyless).Err);
  // Still null after a successful run: leaving the key out is no error at this step.
  EXPECT_EQ(env.Account(carol.Address)->GetPubKey(), nullptr);
  // Outside simulate mode such a signer is refused at the gas step.
  r = RunDecorator(SigGasConsumeDecorator(env.AK, nullptr), env.TxCtx(*keyless), *keyless);
  EXPECT_EQ(r.Err.Message(), "unrecognized public key type: <nil>: invalid pubkey");
  // This simulated gas run comes before the simulated SetPubKeyDecorator run, so the account has
  // no key yet and the 1000 gas are those of the placeholder.
  auto meter = std::make_shared<RecordingGasMeter>();
  r = RunDecorator(SigGasConsumeDecorator(env.AK, nullptr), env.TxCtx(*keyless).WithGasMeter(meter), *keyless, true);
  EXPECT_FALSE(r.Err) << r.Err.Message();
  EXPECT_EQ(meter->By("ante verify: secp256k1"), 1000u);
  EXPECT_FALSE(RunDecorator(SetPubKeyDecorator(env.AK), env.TxCtx(*keyless), *keyless, true).Err);
  // Simulation writes to the account like a normal run does; this goes last for Carol, as the
  // keyless checks above would not hold any more.
  EXPECT_TRUE(env.Account(carol.Address)->GetPubKey()->Equals(*SimSecp256k1Pubkey()));

  // Missing account.
  auto stranger = env.NewTx(TxPlan().SignedBy(Signer(bob, 0)));
  // Bob has a key but was not added as an account, so the lookup fails when his key is about to be
  // stored.
  r = RunDecorator(SetPubKeyDecorator(env.AK), env.TxCtx(*stranger), *stranger);
  EXPECT_EQ(r.Err.Message(), "account " + bob.Text + " does not exist: unknown address");
}

// ---- verification, nonces and sequences -----------------------------------------------------

struct VerifyFixture {
  // The environment's options are needed at construction, which is why the flag goes through a
  // static function in the initialiser.
  explicit VerifyFixture(bool unordered = false) : env(Opts(unordered)) {}
  static testutil::EnvOptions Opts(bool unordered) {
    testutil::EnvOptions o;
    o.Unordered = unordered;
    return o;
  }
  Env env;
  TestKey alice = NewTestKey(1);
  // Members are initialised in the order of their declaration, so `env` and `alice` have to stay
  // above this line and `verify` below `env`. The `true` gives the account its public key, without
  // which verification would be refused.
  AccountPtr acc = env.AddAccount(alice, 1000, true);
  // The handler map is part of the TxConfig. The aliasing shared pointer points to the map but
  // owns the TxConfig, so the config lives as long as the decorator holds the map.
  SigVerificationDecorator verify = NewSigVerificationDecorator(
      env.AK, std::shared_ptr<const x::tx::signing::HandlerMap>(env.TxConfig, &env.TxConfig->SignModeHandler()));
};

TEST(AnteSigVerify, Signatures) {
  // Checks signing with the right and wrong account number, chain, mode and sequence against the
  // exact error texts.
  VerifyFixture f;
  const uint64_t n = f.acc->GetAccountNumber();
  const std::string num = std::to_string(n);
  // At height 0 the decorator expects account number 0, so a signature over the account's own
  // number fails there. That row depends on `n` not being 0.
  struct Case {
    const char* name;
    testutil::SignerPlan signer;
    int64_t height;
    const char* error;
  } cases[] = {
      {"direct", Signer(f.alice, n), 1, nullptr},
      {"genesis, number 0", Signer(f.alice, 0), 0, nullptr},
      {"genesis, own number", Signer(f.alice, n), 0,
       "signature verification failed; please verify account number (0) and chain-id (ante-chain): (unable to verify "
       "single signer signature): unauthorized"},
      {"direct, other chain", Signer(f.alice, n).OnChain("elsewhere"), 1, nullptr},
      {"lodex json, other chain", Signer(f.alice, n).InMode(kLodexJSON).OnChain("elsewhere"), 1, nullptr},
      {"lodex json", Signer(f.alice, n).InMode(kLodexJSON), 1, nullptr},
      {"wrong sequence", Signer(f.alice, n, 3), 1,
       "account sequence mismatch, expected 0, got 3: incorrect account sequence"},
  };
  // These texts contain the account number, which is known at run time, so they are built here and
  // put into the table afterwards.
  const std::string direct_fail = "signature verification failed; please verify account number (" + num +
                                  ") and chain-id (ante-chain): (unable to verify single signer signature): unauthorized";
  const std::string lodex_fail = "signature verification failed; please verify account number (" + num +
                                 "), sequence (0) and chain-id (ante-chain): unauthorized";
  // The indexes 3 and 4 are the two "other chain" rows; a row inserted above them has to shift
  // these numbers. The strings have to outlive the loop, as the table keeps pointers into them.
  cases[3].error = direct_fail.c_str();
  cases[4].error = lodex_fail.c_str();
  for (const Case& c : cases) {
    // The cases do not disturb each other, because verification leaves the account's sequence at
    // 0.
    auto tx = f.env.NewTx(TxPlan().SignedBy(c.signer));
    HandlerResult r = RunDecorator(f.verify, f.env.TxCtx(*tx, c.height), *tx);
    if (c.error == nullptr) {
      EXPECT_FALSE(r.Err) << c.name << ": " << r.Err.Message();
    } else {
      EXPECT_EQ(r.Err.Message(), c.error) << c.name;
    }
  }
}

TEST(AnteSigVerify, ModesThatSkipVerification) {
  VerifyFixture f;
  const uint64_t n = f.acc->GetAccountNumber();
  // Signed for another chain, so the signature is well formed but does not verify under the test
  // chain.
  auto bad = f.env.NewTx(TxPlan().SignedBy(Signer(f.alice, n).OnChain("elsewhere")));
  const Context ctx = f.env.TxCtx(*bad);
  // Proves first that the signature is refused in the normal mode; the three passes that follow
  // then come from skipping the check.
  EXPECT_TRUE(RunDecorator(f.verify, ctx, *bad).Err);
  EXPECT_FALSE(RunDecorator(f.verify, ctx, *bad, true).Err);                        // simulate
  EXPECT_FALSE(RunDecorator(f.verify, ctx.WithIsReCheckTx(true), *bad).Err);        // re-check
  EXPECT_FALSE(RunDecorator(f.verify, ctx.WithIsSigverifyTx(false), *bad).Err);     // switched off
  // Sequences are compared all the same.
  auto wrong_seq = f.env.NewTx(TxPlan().SignedBy(Signer(f.alice, n, 5)));
  // Re-check alone and re-check with simulation both skip the cryptography, and both must still
  // notice the sequence 5 against the account's 0.
  for (bool simulate : {false, true}) {
    HandlerResult r = RunDecorator(f.verify, f.env.TxCtx(*wrong_seq).WithIsReCheckTx(true), *wrong_seq, simulate);
    EXPECT_TRUE(errors::Is(r.Err, sdk::ErrWrongSequence));
  }
  // A keyless account passes only in simulate mode.
  const TestKey bob = NewTestKey(2);
  // Added without a public key, in contrast to the fixture's account.
  f.env.AddAccount(bob);
  auto keyless = f.env.NewTx(TxPlan().SignedBy(Signer(bob, 0).WithoutKey()));
  EXPECT_EQ(RunDecorator(f.verify, f.env.TxCtx(*keyless), *keyless).Err.Message(),
            "pubkey on account is not set: invalid pubkey");
  EXPECT_FALSE(RunDecorator(f.verify, f.env.TxCtx(*keyless), *keyless, true).Err);
}

// The mempool's check and the block's execution each run the decorator; a
// signature that verified at the check is not verified again, one that
// failed is, and the results are the same both times.
TEST(AnteSigVerify, VerifiedOnceAcrossCheckAndExecution) {
  // The cache's counter of verifications is the measure here, since the decorator's result does
  // not show whether the cache was used.
  VerifyFixture f;
  const uint64_t n = f.acc->GetAccountNumber();
  struct Case {
    const char* name;
    TxPlan plan;
    bool ok;
    // The total over both runs: a success is remembered, giving 1, while a failure is worked out
    // again, giving 2.
    uint64_t verifications;
  } cases[] = {
      {"valid", TxPlan().SignedBy(Signer(f.alice, n)), true, 1},
      {"other chain", TxPlan().SignedBy(Signer(f.alice, n).OnChain("elsewhere")), false, 2},
  };
  const signing::SigCache& cache = *f.verify.sigCache;
  for (const Case& c : cases) {
    auto tx = f.env.NewTx(c.plan);
    // The counter runs on through all cases, so each case looks at the difference.
    const uint64_t before = cache.Verifications();
    // The check run goes first, as in practice, and its success is what the execution run finds in
    // the cache.
    for (bool check : {true, false}) {
      HandlerResult r = RunDecorator(f.verify, f.env.TxCtx(*tx).WithIsCheckTx(check), *tx);
      EXPECT_EQ(!r.Err, c.ok) << c.name << (check ? " (check)" : " (execution)");
    }
    EXPECT_EQ(cache.Verifications() - before, c.verifications) << c.name;
  }
}

// A signer the decorator has verified once has its later transactions'
// signatures verified before the lock, and the decorator then verifies
// nothing itself; what cannot be verified that way (an unknown signer, a bad
// signature, a stale fact) leaves the decorator's answer and its own
// verification as they are without a preverifier.
TEST(AnteSigVerify, PreverifiedSignaturesAreNotVerifiedAgain) {
  // Counts verifications separately for Prepare and for the decorator, so it is visible which of
  // the two did the work.
  VerifyFixture f;
  const uint64_t n = f.acc->GetAccountNumber();
  const TestKey bob = NewTestKey(2);
  // Bob has an account and a key like Alice, but the preverifier has not seen him yet.
  const uint64_t bob_number = f.env.AddAccount(bob, 1000, true)->GetAccountNumber();
  // Built on the decorator's own handlers and cache; with a separate cache the decorator would
  // verify everything again.
  auto pre = std::make_shared<SignaturePreverifier>(f.verify.signModeHandler, f.verify.sigCache);
  // Connects the other direction: the decorator now passes on the facts of each signer it has
  // verified.
  f.verify.preverifier = pre;
  const signing::SigCache& cache = *f.verify.sigCache;
  // Returns the verifications made by Prepare, those made by the decorator, and the error text.
  // Every plan has to differ from the earlier ones, by memo, chain or signer, or the cache would
  // already hold its signature and both counts would be 0.
  auto run = [&](const TxPlan& plan) {
    auto tx = f.env.NewTx(plan);
    const uint64_t before = cache.Verifications();
    pre->Prepare(*tx);
    const uint64_t prepared = cache.Verifications() - before;
    HandlerResult r = RunDecorator(f.verify, f.env.TxCtx(*tx), *tx);
    return std::tuple{prepared, cache.Verifications() - before - prepared, r.Err ? r.Err.Message() : ""};
  };
  // Not yet learned: nothing before the lock.
  EXPECT_EQ(run(TxPlan().SignedBy(Signer(f.alice, n)).WithMemo("first")), std::tuple(0u, 1u, std::string()));
  const std::string other_chain = "signature verification failed; please verify account number (" +
                                  std::to_string(n) +
                                  ") and chain-id (ante-chain): (unable to verify single signer signature): unauthorized";
  // Alice was learned in the first run, so her next signature is verified once, ahead of the
  // decorator. A bad one fails in Prepare and again in the decorator, giving 1 and 1. Bob is
  // unknown to Prepare, giving 0 and 1.
  struct Case {
    const char* name;
    TxPlan plan;
    uint64_t prepared, locked;
    std::string error;
  } cases[] = {
      {"learned signer", TxPlan().SignedBy(Signer(f.alice, n)).WithMemo("second"), 1, 0, ""},
      {"bad signature", TxPlan().SignedBy(Signer(f.alice, n).OnChain("elsewhere")), 1, 1, other_chain},
      {"unknown signer", TxPlan().SignedBy(Signer(bob, bob_number)), 0, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.plan), std::tuple(c.prepared, c.locked, c.error)) << c.name;
  }
  // A stale fact (learned on another chain): the preverification fills no
  // entry the decorator reads, and the decorator verifies for itself.
  x::tx::signing::SignerData stale;
  // Same account number and key as before but another chain, which is enough for Learn to replace
  // the current entry.
  stale.Address = f.alice.Text;
  stale.ChainID = "elsewhere";
  stale.AccountNumber = n;
  pre->Learn(core::Bytes(f.alice.Address.Bytes()), stale, f.alice.Pub);
  // Prepare verifies against the wrong chain and fails, the decorator verifies against the right
  // one and succeeds: one verification each and no error.
  EXPECT_EQ(run(TxPlan().SignedBy(Signer(f.alice, n)).WithMemo("third")), std::tuple(1u, 1u, std::string()));
}

TEST(AnteSigVerify, UnorderedNonces) {
  const sdk::Time block_time = sdk::Time::Unix(1700000001, 0);  // Env's block 1
  // Gives a time `ns` nanoseconds from the block time. It relies on Time::Unix accepting values
  // below zero or above a second, as the rows for -1 and ten minutes do.
  auto at = [&](int64_t ns) { return sdk::Time::Unix(block_time.UnixSeconds(), ns); };
  {
    // Both decorators check on their own whether the feature is enabled, and their texts differ
    // slightly.
    VerifyFixture disabled;
    auto tx = disabled.env.NewTx(TxPlan().AsUnordered().WithTimeout(at(1)).SignedBy(Signer(disabled.alice, 0)));
    HandlerResult r = RunDecorator(disabled.verify, disabled.env.TxCtx(*tx), *tx);
    EXPECT_EQ(r.Err.Message(), "unordered transactions are not enabled: feature not supported");
    r = RunDecorator(IncrementSequenceDecorator(disabled.env.AK), disabled.env.TxCtx(*tx), *tx);
    EXPECT_EQ(r.Err.Message(), "unordered transactions are disabled: feature not supported");
  }
  VerifyFixture f(true);
  const uint64_t n = f.acc->GetAccountNumber();
  // Equal to the longest timeout the environment allows, as the two rows around it show.
  const int64_t ten_minutes = 600000000000;
  // The first four rows probe both ends of the window to the nanosecond: the limit and the block
  // time itself pass, one step beyond either fails. The last row has a valid timeout and fails
  // afterwards, at its sequence.
  struct Case {
    std::optional<sdk::Time> timeout;
    uint64_t sequence;
    const char* error;
  } cases[] = {
      {at(ten_minutes), 0, nullptr},
      {at(ten_minutes + 1), 0, "unordered tx ttl exceeds 10m0s: invalid request"},
      {block_time, 0, nullptr},
      {at(-1), 0, "unordered transaction has a timeout_timestamp that has already passed: invalid request"},
      {std::nullopt, 0, "unordered transaction must have timeout_timestamp set: invalid request"},
      {at(7), 1, "sequence is not allowed for unordered transactions: invalid request"},
  };
  // The rows run in one environment, so their accepted timeouts have to differ; the ones used
  // further down, 5, 6 and 9, are new as well.
  for (const Case& c : cases) {
    TxPlan plan = TxPlan().AsUnordered().SignedBy(Signer(f.alice, n, c.sequence));
    if (c.timeout) plan.WithTimeout(*c.timeout);
    auto tx = f.env.NewTx(plan);
    HandlerResult r = RunDecorator(f.verify, f.env.TxCtx(*tx), *tx);
    if (c.error == nullptr) {
      EXPECT_FALSE(r.Err) << r.Err.Message();
    } else {
      EXPECT_EQ(r.Err.Message(), c.error);
    }
  }
  // Once per signer and timeout; a nanosecond apart is another nonce.
  auto once = f.env.NewTx(TxPlan().AsUnordered().WithTimeout(at(5)).SignedBy(Signer(f.alice, n)));
  auto next_ns = f.env.NewTx(TxPlan().AsUnordered().WithTimeout(at(6)).SignedBy(Signer(f.alice, n)));
  EXPECT_FALSE(RunDecorator(f.verify, f.env.TxCtx(*once), *once).Err);
  // The very same transaction again: its signer and timeout are already recorded, so it is
  // refused.
  HandlerResult r = RunDecorator(f.verify, f.env.TxCtx(*once), *once);
  EXPECT_EQ(r.Err.Message().rfind("failed to add unordered nonce: ", 0), 0u) << r.Err.Message();
  EXPECT_FALSE(RunDecorator(f.verify, f.env.TxCtx(*next_ns), *next_ns).Err);
  // Simulation charges the step and records nothing.
  auto sim = f.env.NewTx(TxPlan().AsUnordered().WithTimeout(at(9)).SignedBy(Signer(f.alice, n)));
  // Two rounds with one timeout both pass, which they could not if the first had recorded the
  // nonce.
  for (int i = 0; i < 2; ++i) {
    auto meter = std::make_shared<RecordingGasMeter>();
    // The execution mode stops the nonce from being stored, and the `true` passed below skips the
    // signature check, so the test sets both.
    const Context ctx = f.env.TxCtx(*sim).WithExecMode(sdk::ExecMode::ExecModeSimulate).WithGasMeter(meter);
    EXPECT_FALSE(RunDecorator(f.verify, ctx, *sim, true).Err);
    EXPECT_EQ(meter->By("unordered tx"), 2240u);
  }
  // A real run with the simulated timeout succeeds, which confirms that the nonce was still free.
  EXPECT_FALSE(RunDecorator(f.verify, f.env.TxCtx(*sim), *sim).Err);
  // Sequences stay where they are.
  EXPECT_FALSE(RunDecorator(IncrementSequenceDecorator(f.env.AK), f.env.TxCtx(*sim), *sim).Err);
  // Zero after all the successful runs above, including one of the sequence decorator itself.
  EXPECT_EQ(f.env.Account(f.alice.Address)->GetSequence(), 0u);
}

TEST(AnteSigVerify, SequenceIncrement) {
  // Checks that one run raises the sequence of every signer, and not just that of the first.
  VerifyFixture f;
  const TestKey bob = NewTestKey(2);
  f.env.AddAccount(bob);
  // One message with two address fields makes both accounts signers of the transaction.
  auto two = f.env.NewTx(TxPlan()
                             .WithMsgs({[&] {
                               auto m = std::make_shared<testpb::TwoSigners>();
                               m->set_from(f.alice.Text);
                               m->set_to(bob.Text);
                               return m;
                             }()})
                             .SignedBy(Signer(f.alice, 0))
                             .SignedBy(Signer(bob, 0)));
  // The simulated run increments too, so the two runs take both sequences from 0 to 2.
  for (bool simulate : {false, true}) {
    EXPECT_FALSE(RunDecorator(IncrementSequenceDecorator(f.env.AK), f.env.TxCtx(*two), *two, simulate).Err);
  }
  EXPECT_EQ(f.env.Account(f.alice.Address)->GetSequence(), 2u);
  EXPECT_EQ(f.env.Account(bob.Address)->GetSequence(), 2u);
  // Used on its own, a signer without an account is an error, not a crash.
  const TestKey carol = NewTestKey(3);
  // Carol has no account, and no other decorator runs first that would have noticed.
  auto stranger = f.env.NewTx(TxPlan().SignedBy(Signer(carol, 0)));
  HandlerResult r = RunDecorator(IncrementSequenceDecorator(f.env.AK), f.env.TxCtx(*stranger), *stranger);
  EXPECT_TRUE(errors::Is(r.Err, sdk::ErrUnknownAddress));
  EXPECT_EQ(r.Err.Message(), "account " + carol.Text + " does not exist: unknown address");
}

TEST(AnteSigVerify, OnlyLegacyLodexSigners) {
  // Covers the leaf cases first, then null data, then trees.
  EXPECT_TRUE(OnlyLegacyLodexSigners(Single("s", kLodexJSON)));
  EXPECT_FALSE(OnlyLegacyLodexSigners(Single("s", kDirect)));
  EXPECT_FALSE(OnlyLegacyLodexSigners(nullptr));
  // No signatures means no leaf in another mode, so the answer is true.
  EXPECT_TRUE(OnlyLegacyLodexSigners(Multi(2, {}, {})));
  EXPECT_TRUE(OnlyLegacyLodexSigners(Multi(2, {0, 1}, {Single("a", kLodexJSON), Multi(1, {0}, {Single("b", kLodexJSON)})})));
  // A single direct signature among the members is enough to turn the answer to false.
  EXPECT_FALSE(OnlyLegacyLodexSigners(Multi(2, {0, 1}, {Single("a", kLodexJSON), Single("b", kDirect)})));
}

}  // namespace
}  // namespace framework::x::auth::ante
