/*
 * Runs multi-sign and multisign-batch as whole commands on an Env that supplies keys, files and a
 * client context. Member signatures come from the real sign command through MemberSig, are written
 * to files and passed to MultiSign or MultiSignBatch, and the output is decoded again by MultiOf
 * and Bits. The shared account "multi" has the members alice, bob and carol in that order, number
 * 9 and sequence 40, and signatures must be made for these numbers to verify. Batch runs also need
 * their flag bound in the global Settings, which BoundFlag does for the length of one run.
 */
#include "framework/x/auth/client/cli/cli.h"

#include "framework/x/auth/client/testing.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/cli/settings.h"
#include "framework/crypto/multisig/multisig.h"

namespace framework::x::auth::client::cli {
namespace {

using testing::Env;
using testing::Lines;
using testing::RunCmd;
namespace sg = types::tx::signing;

// A member's signature of the multisignature account's transaction, as
// `sign --multisig` makes it: legacy JSON for the account's numbers.
std::string MemberSig(Env& env, const std::string& member, const std::string& tx_json, uint64_t sequence = 40) {
  // Signing offline takes the number and sequence from the flags, so a test can make a signature
  // for a sequence the account does not have. The result ends with a newline, which MakeBatch uses
  // to build files of one signature per line.
  auto r = RunCmd(GetSignCommand(), env.ctx,
                  {"sign", env.Write(member + "-tx.json", tx_json), "--from", member, "--multisig", "multi",
                   "--offline", "--account-number", "9", "--sequence", std::to_string(sequence)});
  EXPECT_FALSE(r.err) << r.err.Message();
  return r.out;
}

// RunCmd expects the command's name as the first argument, so the tests pass only what follows it.
testing::Run MultiSign(Env& env, std::vector<std::string> args) {
  args.insert(args.begin(), "multi-sign");
  return RunCmd(GetMultiSignCommand(), env.ctx, args);
}

// Expects the multisignature to be the transaction's only signature. The cast gives null for a
// plain signature. The returned pointer shares ownership, so the data outlives the decoded
// transaction.
std::shared_ptr<const sg::MultiSignatureData> MultiOf(Env& env, const std::string& json) {
  auto tx = env.Decode(json);
  auto sigs = tx->GetSignaturesV2().value();
  EXPECT_EQ(sigs.size(), 1u);
  EXPECT_TRUE(sigs[0].PubKey->Equals(*env.keys["multi"].PubKey));
  return std::dynamic_pointer_cast<const sg::MultiSignatureData>(sigs[0].Data);
}

// Three positions, one for each member of "multi": {true, false, true} means alice and carol have
// signed and bob has not.
std::vector<bool> Bits(const sg::MultiSignatureData& d) {
  std::vector<bool> out;
  for (int i = 0; i < 3; ++i) out.push_back(crypto::multisig::GetIndex(d.BitArray, i));
  return out;
}

// The position of a signature must come from the member's place in the key and not from the order
// of the files, so both orders have to give identical output.
TEST(MultiSignCmd, MembersArePlacedByKeyPosition) {
  Env env;
  const std::string tx = env.JSON(*env.Unsigned("multi"));
  const std::string alice = env.Write("alice.sig", MemberSig(env, "alice", tx));
  const std::string carol = env.Write("carol.sig", MemberSig(env, "carol", tx));
  const std::string file = env.Write("tx.json", tx);
  auto forward = MultiSign(env, {file, "multi", alice, carol});
  auto backward = MultiSign(env, {file, "multi", carol, alice});
  ASSERT_FALSE(forward.err) << forward.err.Message();
  ASSERT_FALSE(backward.err) << backward.err.Message();
  EXPECT_EQ(forward.out, backward.out);
  auto data = MultiOf(env, forward.out);
  EXPECT_EQ(Bits(*data), (std::vector<bool>{true, false, true}));
  // Only filled positions have an entry, so three positions with two filled hold two signatures.
  ASSERT_EQ(data->Signatures.size(), 2u);
  // The whole multisignature verifies for the account's number 9.
  EXPECT_FALSE(testing::VerifySignatures(*env.cfg, *env.Decode(forward.out), 9));

  // The same member twice: one entry, the later.
  const std::string alice2 = env.Write("alice2.sig", MemberSig(env, "alice", tx));
  auto twice = MultiSign(env, {file, "multi", alice, alice2});
  ASSERT_FALSE(twice.err) << twice.err.Message();
  auto one = MultiOf(env, twice.out);
  EXPECT_EQ(Bits(*one), (std::vector<bool>{true, false, false}));
  const auto later = env.cfg->UnmarshalSignatureJSON(Env::Read(alice2)).value();
  // With alice as the only signer, her entry is at index 0. It is compared with the second file,
  // since the later signature replaces the earlier.
  EXPECT_EQ(static_cast<const sg::SingleSignatureData&>(*one->Signatures[0]).Signature,
            static_cast<const sg::SingleSignatureData&>(*later[0].Data).Signature);
}

// One member's signature is enough for the command to produce a result, as it does not require a
// minimum count.
TEST(MultiSignCmd, BelowThresholdSignatureOnlyAndReplacedSignatures) {
  Env env;
  const std::string tx = env.JSON(*env.Unsigned("multi"));
  const std::string bob = env.Write("bob.sig", MemberSig(env, "bob", tx));
  // The input already carries a signature, which the multisignature replaces.
  auto signed_by_alice = RunCmd(GetSignCommand(), env.ctx,
                                {"sign", env.Write("t.json", tx), "--from", "alice", "--multisig", "multi"});
  ASSERT_FALSE(signed_by_alice.err);
  auto pre = env.Decode(tx);
  // Puts alice's signature on the input transaction. If it were merged, the bits below would show
  // alice next to bob.
  ASSERT_FALSE(pre->SetSignatures(env.cfg->UnmarshalSignatureJSON(signed_by_alice.out).value()));
  const std::string file = env.Write("tx.json", env.JSON(*pre));
  auto r = MultiSign(env, {file, "multi", bob});
  ASSERT_FALSE(r.err) << r.err.Message();
  auto data = MultiOf(env, r.out);
  EXPECT_EQ(Bits(*data), (std::vector<bool>{false, true, false}));
  // The output is then signature JSON and not a transaction, so it is decoded with
  // UnmarshalSignatureJSON.
  auto only = MultiSign(env, {file, "multi", bob, "--signature-only"});
  ASSERT_FALSE(only.err) << only.err.Message();
  auto sigs = env.cfg->UnmarshalSignatureJSON(only.out);
  ASSERT_TRUE(sigs.has_value()) << only.out;
  ASSERT_EQ(sigs->size(), 1u);
  EXPECT_TRUE((*sigs)[0].PubKey->Equals(*env.keys["multi"].PubKey));
  // No sequence was passed to this online run, so the 40 was looked up from the account.
  EXPECT_EQ((*sigs)[0].Sequence, 40u);
  EXPECT_NE(std::dynamic_pointer_cast<const sg::MultiSignatureData>((*sigs)[0].Data), nullptr);
}

// The sequence is part of what a member signs, so a signature for 39 cannot verify while the
// account is at 40. The skip flag lets the same file through.
TEST(MultiSignCmd, VerificationAndItsSkip) {
  Env env;
  const std::string tx = env.JSON(*env.Unsigned("multi"));
  // Made for sequence 39, the account stands at 40.
  const std::string stale = env.Write("stale.sig", MemberSig(env, "alice", tx, 39));
  const std::string file = env.Write("tx.json", tx);
  auto refused = MultiSign(env, {file, "multi", stale});
  const std::string alice_addr = env.addr["alice"].String();
  // A result of 0 from rfind with start 0 means the message begins with this text. The cause that
  // follows it is left open.
  EXPECT_EQ(refused.err.Message().rfind("couldn't verify signature for address " + alice_addr + " ", 0), 0u)
      << refused.err.Message();
  EXPECT_EQ(refused.out, "");
  auto skipped = MultiSign(env, {file, "multi", stale, "--skip-signature-verification"});
  ASSERT_FALSE(skipped.err) << skipped.err.Message();
  EXPECT_EQ(Bits(*MultiOf(env, skipped.out)), (std::vector<bool>{true, false, false}));

}

// The start of each message shows which step refused, so the cases also pin the order of the
// checks.
TEST(MultiSignCmd, Refusals) {
  Env env;
  const std::string tx = env.JSON(*env.Unsigned("multi"));
  const std::string alice = env.Write("alice.sig", MemberSig(env, "alice", tx));
  const std::string file = env.Write("tx.json", tx);
  // dave is in the keyring but is not a member of "multi".
  ASSERT_TRUE(env.kr->NewAccount("dave", testing::kMnemonic, "", "m/44'/118'/0'/0/9", *crypto::keyring::Secp256k1Algo())
                  .has_value());
  // Signed on the account's behalf by a key outside it.
  auto dave_tx = env.Unsigned("multi");
  // Number, sequence and chain id match the account, so the key is the only thing wrong with this
  // signature.
  const Factory f = Factory{}.WithKeybase(env.kr).WithTxConfig(env.cfg).WithChainID(testing::kChainID)
                        .WithAccountNumber(9).WithSequence(40);
  ASSERT_FALSE(SignTxWithSignerAddress(f, env.ctx, env.addr["multi"], "dave", *dave_tx, true, true));
  struct { std::string out; } dave{env.cfg->MarshalSignatureJSON(dave_tx->GetSignaturesV2().value()).value()};
  const std::string dave_sig = env.Write("dave.sig", dave.out);
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the message's start
    bool no_chain = false;
  };
  // In the dave case verification is skipped, so the refusal has to come from placing the
  // signature among the members. The offline case gives neither number nor sequence.
  const std::vector<Case> cases = {
      {{file, "multi"}, "requires at least 3 arg(s), only received 2"},
      {{file, "nobody", alice}, "failed to convert address field to address: "},
      {{file, "alice", alice}, "alice is not a multisig key"},
      {{file, "multi", alice, "--offline"}, "account-number and sequence must be set in offline mode"},
      {{file, "multi", alice}, "set the chain id with either the --chain-id flag or config file", true},
      {{file, "multi", dave_sig, "--skip-signature-verification"}, "provided key "},
      {{file, "multi", "/nonexistent/sig.json"}, "open /nonexistent/sig.json: "},
  };
  for (const Case& c : cases) {
    // A copy for each case, so clearing the chain id does not reach the cases after it.
    framework::client::Context ctx = env.ctx;
    if (c.no_chain) ctx.ChainID.clear();
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "multi-sign");
    auto r = RunCmd(GetMultiSignCommand(), ctx, args);
    EXPECT_EQ(r.err.Message().rfind(c.err, 0), 0u) << c.err << " <> " << r.err.Message();
    EXPECT_EQ(r.out, "");
  }
  // An output document is left alone when the command fails before it.
  const std::string doc = env.Write("doc.json", "kept");
  // alice's record is not a multisignature key, so the command stops before setOutputFile would
  // empty the document.
  auto r = MultiSign(env, {file, "alice", alice, "--output-document", doc});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(Env::Read(doc), "kept");
}

// ---- multisign-batch ----

struct SigBatch {
  // One transaction per line, in the order the signature files must follow.
  std::string txs;                       // the batch file
  std::map<std::string, std::string> sigs;  // member -> its signature file
};

// Three multisignature transactions, and alice's and carol's signatures
// of each for sequences first, first + step, first + 2 step.
SigBatch MakeBatch(Env& env, uint64_t first, uint64_t step) {
  // With first 40, a step of 1 signs for 40, 41 and 42, while a step of 0 signs all three for 40,
  // as --no-auto-increment needs.
  SigBatch b;
  std::vector<std::string> txs;
  // The counter goes into each transaction, so the three differ and a signature cannot pass for
  // the wrong one by having the same content.
  for (int i = 1; i <= 3; ++i) txs.push_back(env.JSON(*env.Unsigned("multi", "bob", 200000, "", std::to_string(i))));
  for (const auto& t : txs) b.txs += t + "\n";
  for (const std::string member : {"alice", "carol"}) {
    std::string lines;
    // MemberSig's output already ends its line, so plain joining gives one signature per line.
    for (int i = 0; i < 3; ++i) lines += MemberSig(env, member, txs[i], first + step * i);
    b.sigs[member] = lines;
  }
  return b;
}

// Binds the flag as the root's pre-run would, for the command's run.
class BoundFlag {
 public:
  // Settings refers to a flag of this command, so the binding must not remain in use after the
  // command is gone.
  BoundFlag(framework::cli::Command& cmd) {
    framework::cli::Settings::Global().BindFlag("no-auto-increment", cmd.Flags().Lookup("no-auto-increment"));
  }
  // Points Settings at a substitute flag with the value false, so a later test does not inherit
  // this run's setting.
  ~BoundFlag() {
    // Created once and not deleted, because Settings goes on referring to it after this object has
    // ended.
    static framework::cli::FlagSet* idle = [] {
      auto* f = new framework::cli::FlagSet();
      f->Bool("no-auto-increment", "", false, "");
      return f;
    }();
    framework::cli::Settings::Global().BindFlag("no-auto-increment", idle->Lookup("no-auto-increment"));
  }
};

testing::Run MultiSignBatch(Env& env, std::vector<std::string> args) {
  args.insert(args.begin(), "multisign-batch");
  auto cmd = GetMultiSignBatchCmd();
  // Binds while cmd still owns the command. BoundFlag uses the command only in its constructor, so
  // moving cmd away on the next line does not affect it.
  BoundFlag bound(*cmd);
  return RunCmd(std::move(cmd), env.ctx, args);
}

// Both modes use transactions signed to match: sequences 40, 41 and 42 by default, and 40 three
// times with the flag. A wrong count would already fail when the member signatures are verified.
TEST(MultiSignCmd, BatchCountsTheSequenceUnlessTold) {
  Env env;
  for (const bool no_increment : {false, true}) {
    const SigBatch b = MakeBatch(env, 40, no_increment ? 0 : 1);
    const std::string txs = env.Write("txs.json", b.txs);
    const std::string a = env.Write("a.sig", b.sigs.at("alice")), c = env.Write("c.sig", b.sigs.at("carol"));
    std::vector<std::string> args = {txs, "multi", a, c};
    if (no_increment) args.push_back("--no-auto-increment");
    auto r = MultiSignBatch(env, args);
    ASSERT_FALSE(r.err) << r.err.Message();
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      auto tx = env.Decode(lines[i]);
      EXPECT_EQ(tx->GetSignaturesV2().value()[0].Sequence, no_increment ? 40u : 40 + i);
      EXPECT_EQ(Bits(*MultiOf(env, lines[i])), (std::vector<bool>{true, false, true}));
      EXPECT_FALSE(testing::VerifySignatures(*env.cfg, *tx, 9)) << i;
    }
  }
}

// Covers how signature lines are split and how they are matched to transactions by position.
TEST(MultiSignCmd, BatchSignatureFilesAndTheirEnds) {
  Env env;
  const SigBatch b = MakeBatch(env, 40, 1);
  const std::string txs = env.Write("txs.json", b.txs);
  std::string alice = b.sigs.at("alice");
  ASSERT_EQ(alice.back(), '\n');
  const std::string with_end = env.Write("with.sig", alice);
  const std::string without_end = env.Write("without.sig", alice.substr(0, alice.size() - 1));
  auto a = MultiSignBatch(env, {txs, "multi", with_end});
  auto b2 = MultiSignBatch(env, {txs, "multi", without_end});
  ASSERT_FALSE(a.err) << a.err.Message();
  EXPECT_EQ(a.out, b2.out);
  EXPECT_EQ(Lines(a.out).size(), 3u);

  // Only one of the two final newlines is dropped, which leaves an empty fourth line that does not
  // decode.
  auto doubled = MultiSignBatch(env, {txs, "multi", env.Write("double.sig", alice + "\n")});
  ASSERT_TRUE(doubled.err);
  EXPECT_EQ(doubled.out, "");  // the signature files are read before any output

  // Two signatures for three transactions: the third has none.
  const auto two = Lines(alice);
  const std::string short_file = env.Write("short.sig", two[0] + "\n" + two[1] + "\n");
  auto missing = MultiSignBatch(env, {txs, "multi", short_file});
  EXPECT_EQ(missing.err.Message(), "signature file " + short_file + " holds no signature for transaction 2");
  // Transactions 0 and 1 were printed before the missing signature for index 2 was noticed.
  EXPECT_EQ(Lines(missing.out).size(), 2u);

  // A wrong signature names the file's signatures, one per line.
  const std::string swapped = env.Write("swapped.sig", two[1] + "\n" + two[0] + "\n" + two[1] + "\n");
  // Transaction 0 is checked for sequence 40 but meets the signature made for 41, so the run fails
  // on the first transaction with nothing printed.
  auto bad = MultiSignBatch(env, {txs, "multi", swapped});
  EXPECT_EQ(bad.err.Message().rfind("couldn't verify signature: ", 0), 0u) << bad.err.Message();
  EXPECT_NE(bad.err.Message().find(two[1] + "\n" + two[0] + "\n" + two[1]), std::string::npos) << bad.err.Message();
  EXPECT_EQ(bad.out, "");

  auto not_multi = MultiSignBatch(env, {txs, "alice", with_end});
  EXPECT_EQ(not_multi.err.Message(), "alice is not a multisig key");
}

// The scan ends at once without an error, so the loop body does not run. The signature file is
// still read beforehand.
TEST(MultiSignCmd, BatchOfflineOverAnEmptyFilePrintsNothing) {
  Env env;
  const SigBatch b = MakeBatch(env, 40, 1);
  auto r = MultiSignBatch(env, {env.Write("empty.json", ""), "multi", env.Write("a.sig", b.sigs.at("alice")),
                                "--offline", "--account-number", "9", "--sequence", "40"});
  EXPECT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.out, "");
  // x.sig is not written: the pre-run refuses the missing flags before a signature file would be
  // opened.
  auto refused = MultiSignBatch(env, {env.Write("e.json", ""), "multi", "x.sig", "--offline"});
  EXPECT_EQ(refused.err.Message(), "required flag(s) \"account-number\", \"sequence\" not set");
}

}  // namespace
}  // namespace framework::x::auth::client::cli
