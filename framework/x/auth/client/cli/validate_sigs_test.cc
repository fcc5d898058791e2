/*
 * Runs validate-signatures in process against the keys and account table of the shared test
 * environment and compares its exact output, error text and number of account lookups. Signatures
 * are made one at a time on decoded copies of an unsigned transaction, then put together in a
 * chosen order, written to a file and passed to the command. This lets a test build missing,
 * swapped, surplus or stale signatures from the same parts. The multisignature test instead builds
 * its file by running the sign and multi-sign commands.
 */
#include "framework/x/auth/client/cli/cli.h"

#include "framework/x/auth/client/testing.h"

#include <gtest/gtest.h>

#include "testpb/testpb.pb.h"

namespace framework::x::auth::client::cli {
namespace {

using testing::Env;
using testing::RunCmd;
namespace sg = types::tx::signing;

// alice and bob both sign.
std::unique_ptr<x::auth::tx::Wrapper> TwoSigners(Env& env) {
  auto b = env.cfg->NewTxBuilder();
  auto m = std::make_shared<testpb::TwoSigners>();
  m->set_from(env.addr["alice"].String());
  m->set_to(env.addr["bob"].String());
  EXPECT_FALSE(b->SetMsgs({m}));
  return b;
}

// The key's signature in legacy JSON for its chain numbers (or `sequence`).
sg::SignatureV2 SigOf(Env& env, const std::string& key, x::auth::tx::Wrapper& tx, std::optional<uint64_t> sequence = {}) {
  // This lookup goes through the same retriever the command uses, so it raises the counter that
  // Reports checks.
  auto ns = env.accounts->GetAccountNumberSequence(env.ctx, env.addr[key]).value();
  const Factory f = Factory{}
                        .WithKeybase(env.kr)
                        .WithTxConfig(env.cfg)
                        .WithChainID(testing::kChainID)
                        .WithSignMode(sg::SignMode::SIGN_MODE_LEGACY_LODEX_JSON)
                        .WithAccountNumber(ns.first)
                        .WithSequence(sequence.value_or(ns.second));
  // Signing works on a copy, so tx stays unsigned and can be used for the next key. As the copy
  // starts without signatures, index 0 below is the one just made. The signatures can be joined
  // later because the signed content in this mode does not include the other signers' signatures.
  auto copy = env.Decode(env.JSON(tx));
  EXPECT_FALSE(framework::client::tx::Sign(nullptr, f, key, *copy, true));
  return copy->GetSignaturesV2().value()[0];
}

std::string WithSigs(Env& env, x::auth::tx::Wrapper& tx, const std::vector<sg::SignatureV2>& sigs) {
  auto copy = env.Decode(env.JSON(tx));
  // The list is stored in the order given, which is how the wrong order reaches the command.
  EXPECT_FALSE(copy->SetSignatures(sigs));
  return env.Write("tx.json", env.JSON(*copy));
}

testing::Run Validate(Env& env, const std::string& file, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"validate-signatures", file};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunCmd(GetValidateSignaturesCommand(), env.ctx, args);
}

// Has to match the command's line exactly, the three tabs included.
std::string SigLine(size_t i, const std::string& addr, const std::string& verdict) {
  return "  " + std::to_string(i) + ": " + addr + "\t\t\t[" + verdict + "]\n";
}

TEST(ValidateSignaturesCmd, Reports) {
  Env env;
  auto tx = TwoSigners(env);
  const std::string a = env.addr["alice"].String(), b = env.addr["bob"].String();
  const std::string signers = "Signers:\n  0: " + a + "\n  1: " + b + "\n\nSignatures:\n";
  const std::string kMismatch = "ERROR: signature does not match its respective signer";
  const auto sa = SigOf(env, "alice", *tx), sb = SigOf(env, "bob", *tx);
  // With --offline the account number and sequence flags are required. Zeros differ from the
  // table's 4 and 11 for alice, yet the complete offline case passes, because no signature is
  // verified there.
  const std::vector<std::string> offline = {"--offline", "--account-number", "0", "--sequence", "0"};
  struct Case {
    std::string name;
    std::vector<sg::SignatureV2> sigs;
    bool offline;
    std::string report;
    bool ok;
    int lookups;  // account lookups
  };
  // Lookups happen only while counts and positions still agree. In "one too many", 3 signatures
  // against 2 signers fail the count before the loop, so the first two are listed as OK with 0
  // lookups. "complete online" makes one lookup per signature, hence 2.
  const std::vector<Case> cases = {
      {"unsigned", {}, false, signers + "\n", false, 0},
      {"only the first signer", {sa}, false, signers + SigLine(0, a, "OK") + "\n", false, 0},
      {"wrong order", {sb, sa}, false, signers + SigLine(0, b, kMismatch) + SigLine(1, a, kMismatch) + "\n", false, 0},
      {"one too many", {sa, sb, sa}, false,
       signers + SigLine(0, a, "OK") + SigLine(1, b, "OK") + SigLine(2, a, kMismatch) + "\n", false, 0},
      {"complete offline", {sa, sb}, true, signers + SigLine(0, a, "OK") + SigLine(1, b, "OK") + "\n", true, 0},
      {"complete online", {sa, sb}, false, signers + SigLine(0, a, "OK") + SigLine(1, b, "OK") + "\n", true, 2},
  };
  for (const Case& c : cases) {
    // Making sa and sb already counted two lookups, and the earlier cases may have added more.
    env.accounts->lookups = 0;
    auto r = Validate(env, WithSigs(env, *tx, c.sigs), c.offline ? offline : std::vector<std::string>{});
    EXPECT_EQ(r.out, c.report) << c.name;
    EXPECT_EQ(r.err ? r.err.Message() : "", c.ok ? "" : "signatures validation failed") << c.name;
    EXPECT_EQ(env.accounts->lookups, c.lookups) << c.name;
    EXPECT_EQ(r.errText, "") << c.name;
  }
}

TEST(ValidateSignaturesCmd, AStaleSequenceStopsTheReport) {
  Env env;
  auto tx = TwoSigners(env);
  const std::string a = env.addr["alice"].String(), b = env.addr["bob"].String();
  // Bob's account stands at 21, so his signature over 20 fails. Alice's is verified and listed
  // first, and the report then ends without a line for bob or the final blank line.
  auto r = Validate(env, WithSigs(env, *tx, {SigOf(env, "alice", *tx), SigOf(env, "bob", *tx, 20)}));
  EXPECT_EQ(r.err.Message(), "signatures validation failed");
  EXPECT_EQ(r.out, "Signers:\n  0: " + a + "\n  1: " + b + "\n\nSignatures:\n" + SigLine(0, a, "OK"));
  EXPECT_EQ(r.errText.rfind("failed to verify signature: ", 0), 0u) << r.errText;
  EXPECT_NE(r.errText.back(), '\n');

  // An account the node does not know.
  env.ctx.AccountRetriever = std::make_shared<testing::TableRetriever>();
  // SigOf still reads the filled table in env.accounts, while the command gets the empty one
  // through env.ctx. Signing therefore works and the command's first lookup, for alice, fails.
  auto lost = Validate(env, WithSigs(env, *tx, {SigOf(env, "alice", *tx), SigOf(env, "bob", *tx)}));
  EXPECT_EQ(lost.err.Message(), "signatures validation failed");
  EXPECT_EQ(lost.errText, "failed to get account: " + a + "\n");
}

TEST(ValidateSignaturesCmd, AMultisignatureIsCheckedAsAWhole) {
  Env env;
  auto tx = env.Unsigned("multi");
  const std::string file = env.Write("u.json", env.JSON(*tx));
  std::vector<std::string> sig_files;
  for (const std::string member : {"alice", "bob"}) {
    auto s = RunCmd(GetSignCommand(), env.ctx, {"sign", file, "--from", member, "--multisig", "multi"});
    ASSERT_FALSE(s.err) << s.err.Message();
    sig_files.push_back(env.Write(member + ".sig", s.out));
  }
  auto m = RunCmd(GetMultiSignCommand(), env.ctx, {"multi-sign", file, "multi", sig_files[0], sig_files[1]});
  ASSERT_FALSE(m.err) << m.err.Message();
  // The transaction has one signer, multi, so the check uses that account's number 9 and sequence
  // 40 and not those of alice or bob.
  auto r = Validate(env, env.Write("signed.json", m.out));
  EXPECT_FALSE(r.err) << r.err.Message() << r.errText;
  EXPECT_NE(r.out.find(SigLine(0, env.addr["multi"].String(), "OK")), std::string::npos) << r.out;
  // The missing flags are reported although the file is also unsigned, so this refusal comes
  // before the signature report.
  auto refused = Validate(env, file, {"--offline"});
  EXPECT_EQ(refused.err.Message(), "required flag(s) \"account-number\", \"sequence\" not set");
}

}  // namespace
}  // namespace framework::x::auth::client::cli
