/*
 * Runs sign and sign-batch as a user would, on transaction files written to a temporary directory,
 * with a test keyring and a fake source of account numbers. The printed JSON is decoded again and
 * checked for its signatures, sequences, gas, fees and messages, and output from one run is often
 * the input of the next. Which numbers were used shows in the sequence: offline runs pass 7, the
 * chain has 11 for alice and 40 for the multisignature account. The last test covers the texts and
 * flags of the whole group of transaction commands.
 */
#include "framework/x/auth/client/cli/cli.h"

#include "framework/x/auth/client/testing.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "framework/version/version.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::x::auth::client::cli {
namespace {

using testing::Env;
using testing::Lines;
using testing::RunCmd;
namespace sg = types::tx::signing;

// Account number 3 and sequence 7 differ from alice's numbers on the fake chain, 4 and 11, so a
// result shows whether the flags or the chain were used.
const std::vector<std::string> kOffline7 = {"--offline", "--account-number", "3", "--sequence", "7"};

// The first list is taken by value and extended, so the shared constants passed as the second stay
// unchanged.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

testing::Run Sign(Env& env, std::vector<std::string> args) {
  args.insert(args.begin(), "sign");
  return RunCmd(GetSignCommand(), env.ctx, args);
}

testing::Run SignBatch(Env& env, std::vector<std::string> args) {
  args.insert(args.begin(), "sign-batch");
  return RunCmd(GetSignBatchCommand(), env.ctx, args);
}

// Reads the sequence of signature i. Text that does not decode gives 0, so the expected values in
// these tests are all above 0.
uint64_t SequenceOf(Env& env, const std::string& json, int i = 0) {
  auto tx = env.Decode(json);
  return tx ? tx->GetSignaturesV2().value().at(i).Sequence : 0;
}

TEST(SignCmd, AppendOrOverwriteAndWhatIsPrinted) {
  Env env;
  const std::string file = env.Write("tx.json", env.JSON(*env.Unsigned("alice")));
  auto first = Sign(env, With({file, "--from", "alice"}, kOffline7));
  ASSERT_FALSE(first.err) << first.err.Message();
  ASSERT_EQ(first.out.back(), '\n');
  // The printed line is written back unchanged, which shows that the output of sign is valid input
  // for sign.
  const std::string once = env.Write("once.json", first.out);

  auto twice = Sign(env, With({once, "--from", "alice", "--sign-mode", "lodex-json"},
                              {"--offline", "--account-number", "3", "--sequence", "8"}));
  ASSERT_FALSE(twice.err) << twice.err.Message();
  auto two = env.Decode(Lines(twice.out)[0]);
  // Without --overwrite the signature for sequence 8 joins the one for sequence 7, although both
  // come from the same key.
  ASSERT_EQ(two->GetSignaturesV2()->size(), 2u);
  EXPECT_EQ(SequenceOf(env, Lines(twice.out)[0], 1), 8u);  // the new one last

  auto over = Sign(env, With({env.Write("twice.json", twice.out), "--from", "alice", "--overwrite"}, kOffline7));
  ASSERT_FALSE(over.err) << over.err.Message();
  // The input carried two signatures; --overwrite leaves just the new one.
  EXPECT_EQ(env.Decode(Lines(over.out)[0])->GetSignaturesV2()->size(), 1u);

  // Every signature of the transaction, not just the new one.
  auto sigs = Sign(env, With({once, "--from", "alice", "--signature-only", "--sign-mode", "lodex-json"},
                             {"--offline", "--account-number", "3", "--sequence", "8"}));
  ASSERT_FALSE(sigs.err) << sigs.err.Message();
  auto decoded = env.cfg->UnmarshalSignatureJSON(sigs.out);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  // One signature from the input and one made by this run.
  EXPECT_EQ(decoded->size(), 2u);
}

// No numbers are passed, so sequence 11 can only have come from the fake chain. The signature must
// also verify with the chain's account number 4, where runs with kOffline7 verify with 3.
TEST(SignCmd, OnlineTakesTheChainsNumbers) {
  Env env;
  auto r = Sign(env, {env.Write("tx.json", env.JSON(*env.Unsigned("alice"))), "--from", "alice"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(SequenceOf(env, r.out), 11u);
  EXPECT_FALSE(testing::VerifySignatures(*env.cfg, *env.Decode(r.out), 4));
}

// The transaction is to be signed by the multisignature account, and bob is one of its members.
// His key makes the signature, but the sequence is the account's.
TEST(SignCmd, MultisigSignsForTheAccountAndPrintsTheSignature) {
  Env env;
  const std::string file = env.Write("tx.json", env.JSON(*env.Unsigned("multi")));
  auto r = Sign(env, {file, "--from", "bob", "--multisig", "multi"});
  ASSERT_FALSE(r.err) << r.err.Message();
  // Without --signature-only the output still decodes as a list of signatures, because --multisig
  // switches to that form in sign.
  auto sigs = env.cfg->UnmarshalSignatureJSON(r.out);
  ASSERT_TRUE(sigs.has_value()) << r.out;
  ASSERT_EQ(sigs->size(), 1u);
  EXPECT_TRUE((*sigs)[0].PubKey->Equals(*env.keys["bob"].PubKey));
  EXPECT_EQ((*sigs)[0].Sequence, 40u);  // the multisignature account's

  // A refused run; err is the start of the expected message, so text that follows from deeper
  // layers is not pinned.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{file, "--from", "bob", "--multisig", "alice"}, "alice is not a multisig key"},
      {{file, "--from", "bob", "--multisig", "nobody"}, "error getting account from keybase: "},
      // The context resolves "from" first.
      {{file, "--from", "nobody"}, "failed to convert address field to address: "},
  };
  for (const Case& c : cases) {
    auto f = Sign(env, c.args);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(f.err.Message().rfind(c.err, 0), 0u) << f.err.Message();
    EXPECT_EQ(f.out, "");
  }
  // A key outside the multisignature key.
  ASSERT_TRUE(env.kr->NewAccount("dave", testing::kMnemonic, "", "m/44'/118'/0'/0/9", *crypto::keyring::Secp256k1Algo())
                  .has_value());
  // The key exists in the keyring, so both look-ups succeed and the refusal comes from the
  // membership check.
  EXPECT_EQ(Sign(env, {file, "--from", "dave", "--multisig", "multi"}).err.Message(),
            "signing key is not a part of multisig key");
}

TEST(SignCmd, OfflineWithoutTheSequenceIsRefusedBeforeTheFileIsRead) {
  Env env;
  // The file does not exist, so an error about the flag and not about the file shows which check
  // comes first.
  auto r = Sign(env, {"/nonexistent/tx.json", "--from", "alice", "--offline", "--account-number", "3"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "required flag(s) \"sequence\" not set");
  auto wrong = Sign(env, {"a", "b"});
  EXPECT_EQ(wrong.err.Message(), "accepts 1 arg(s), received 2");
}

TEST(SignCmd, OutputDocumentAndTheSignerCheck) {
  Env env;
  const std::string doc = (env.dir / "signed.json").string();
  const std::string file = env.Write("tx.json", env.JSON(*env.Unsigned("alice")));
  auto r = Sign(env, With({file, "--from", "alice", "--output-document", doc}, kOffline7));
  ASSERT_FALSE(r.err) << r.err.Message();
  // With a document given, nothing goes to standard output.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(SequenceOf(env, Env::Read(doc)), 7u);
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  // A new document gets mode 0644 less the bits of the process umask: 022 leaves 0644, 077 leaves
  // 0600. The umask can be read only by setting it, so the lambda sets 0 and at once puts the old
  // value back.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  // The transaction names alice as its signer, so bob's key is refused even though it is in the
  // keyring.
  auto bob = Sign(env, With({file, "--from", "bob"}, kOffline7));
  EXPECT_EQ(bob.err.Message(), "tx intended signer does not match the given signer: bob");
}

// ---- sign-batch ----

std::string Batch(Env& env, const std::vector<std::unique_ptr<x::auth::tx::Wrapper>>& txs) {
  std::string out;
  // One transaction per line, the last one ended by a newline too, which is the form sign-batch
  // reads.
  for (const auto& t : txs) out += env.JSON(*t) + "\n";
  return out;
}

std::vector<std::unique_ptr<x::auth::tx::Wrapper>> Three(Env& env, const std::string& from) {
  std::vector<std::unique_ptr<x::auth::tx::Wrapper>> v;
  // The amounts 1, 2 and 3 make the transactions differ, so their order can be told apart.
  for (int i = 1; i <= 3; ++i) v.push_back(env.Unsigned(from, "carol", 200000, "", std::to_string(i)));
  return v;
}

TEST(SignBatchCmd, CountsTheSequenceOffline) {
  Env env;
  const std::string file = env.Write("batch.json", Batch(env, Three(env, "alice")));
  auto r = SignBatch(env, With({file, "--from", "alice"}, kOffline7));
  ASSERT_FALSE(r.err) << r.err.Message();
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The three lines carry 7, 8 and 9.
    EXPECT_EQ(SequenceOf(env, lines[i]), 7 + i);
    EXPECT_FALSE(testing::VerifySignatures(*env.cfg, *env.Decode(lines[i]), 3));
  }
  // Offline, the account source must not be asked at all, not even for a single look-up.
  EXPECT_EQ(env.accounts->lookups, 0);
  // Online: from the chain's sequence 11 on.
  auto online = SignBatch(env, {file, "--from", "alice"});
  ASSERT_FALSE(online.err) << online.err.Message();
  // The third line, so 11 plus 2.
  EXPECT_EQ(SequenceOf(env, Lines(online.out)[2]), 13u);
}

// Online, each signing for the multisignature account reads its sequence afresh. Nothing is
// broadcast between the lines, so all three carry 40, unlike the counted 11, 12 and 13 of a single
// key.
TEST(SignBatchCmd, OnlineMultisigTakesTheAccountsSequenceEachTime) {
  Env env;
  const std::string file = env.Write("batch.json", Batch(env, Three(env, "multi")));
  auto whole = SignBatch(env, {file, "--from", "alice", "--multisig", "multi"});
  ASSERT_FALSE(whole.err) << whole.err.Message();
  const auto lines = Lines(whole.out);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_EQ(SequenceOf(env, l), 40u);  // whole transactions, no counting
  auto sigs = SignBatch(env, {file, "--from", "alice", "--multisig", "multi", "--signature-only"});
  ASSERT_FALSE(sigs.err) << sigs.err.Message();
  for (const auto& l : Lines(sigs.out)) {
    auto s = env.cfg->UnmarshalSignatureJSON(l);
    ASSERT_TRUE(s.has_value()) << l;
    EXPECT_EQ((*s)[0].Sequence, 40u);
  }
}

TEST(SignBatchCmd, AppendMergesIntoOneTransaction) {
  Env env;
  std::vector<std::unique_ptr<x::auth::tx::Wrapper>> txs;
  // Gas 80, fee 5stake and amount 1; the next one has gas 120, two fee coins and amount 2. The
  // sums below are 200 gas and 12stake beside 2atom.
  txs.push_back(env.Unsigned("alice", "bob", 80, "5stake", "1"));
  // Set so that the memo check below can show it does not survive the merge; --note supplies the
  // memo instead.
  txs.back()->SetMemo("dropped");
  txs.push_back(env.Unsigned("alice", "carol", 120, "7stake,2atom", "2"));
  const std::string file = env.Write("batch.json", Batch(env, txs));
  auto r = SignBatch(env, With({file, "--from", "alice", "--append", "--note", "merged"}, kOffline7));
  ASSERT_FALSE(r.err) << r.err.Message();
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  auto tx = env.Decode(lines[0]);
  EXPECT_EQ(tx->GetGas(), 200u);
  EXPECT_EQ(tx->GetFee().String(), "2atom,12stake");
  EXPECT_EQ(tx->GetMemo(), "merged");
  auto msgs = tx->GetMsgs().value();
  ASSERT_EQ(msgs.size(), 2u);
  // The amounts identify the messages: the order of the input lines is kept.
  EXPECT_EQ(static_cast<const testpb::MsgSend&>(*msgs[0]).amount(0).amount(), "1");
  EXPECT_EQ(static_cast<const testpb::MsgSend&>(*msgs[1]).amount(0).amount(), "2");
  // The merged transaction must verify as one, so the memo, gas and fee were in place before it
  // was signed.
  EXPECT_FALSE(testing::VerifySignatures(*env.cfg, *tx, 3));
}

// The first transaction already asks for the largest 64-bit gas. Adding 2 would wrap around to 1,
// and the command must refuse that instead of signing it.
TEST(SignBatchCmd, AppendRefusesAGasSumPastTheLimit) {
  Env env;
  std::vector<std::unique_ptr<x::auth::tx::Wrapper>> txs;
  txs.push_back(env.Unsigned("alice", "bob", 18446744073709551615ull));
  txs.push_back(env.Unsigned("alice", "bob", 2));
  const std::string file = env.Write("batch.json", Batch(env, txs));
  auto r = SignBatch(env, With({file, "--from", "alice", "--append"}, kOffline7));
  EXPECT_EQ(r.err.Message(), "total gas of the merged transaction overflows");
  // The sum is checked while the input is read, so no merged transaction has been signed or
  // printed yet.
  EXPECT_EQ(r.out, "");
  // The largest sum still fits.
  txs[1] = env.Unsigned("alice", "bob", 0);
  auto fits = SignBatch(env, With({env.Write("fits.json", Batch(env, txs)), "--from", "alice", "--append"}, kOffline7));
  ASSERT_FALSE(fits.err) << fits.err.Message();
  // Adding 0 leaves the total exactly at the limit, which is still accepted.
  EXPECT_EQ(env.Decode(Lines(fits.out)[0])->GetGas(), 18446744073709551615ull);
}

TEST(SignBatchCmd, ABadLineEndsTheBatchAfterTheLinesBeforeIt) {
  Env env;
  auto txs = Three(env, "alice");
  // The third line is a good transaction, placed there to show that reading stops at the bad one
  // and does not skip it.
  const std::string file = env.Write("batch.json", env.JSON(*txs[0]) + "\nnot a transaction\n" + env.JSON(*txs[2]));
  auto r = SignBatch(env, With({file, "--from", "alice"}, kOffline7));
  ASSERT_TRUE(r.err);
  // The first line was printed before the bad one was reached and stays in the output although the
  // command fails.
  EXPECT_EQ(Lines(r.out).size(), 1u);
  EXPECT_EQ(SequenceOf(env, Lines(r.out)[0]), 7u);
  // In append mode the merged transaction of the good lines is printed.
  auto merged = SignBatch(env, With({file, "--from", "alice", "--append"}, kOffline7));
  ASSERT_TRUE(merged.err);
  // The one line is the merged transaction; the error comes after it and not in its place.
  EXPECT_EQ(Lines(merged.out).size(), 1u);
  // A line past the limit is an error too, not a silent end.
  const std::string longer = env.Write("long.json", env.JSON(*txs[0]) + "\n" + std::string(70000, ' ') + "\n");
  auto too_long = SignBatch(env, With({longer, "--from", "alice"}, kOffline7));
  // 70000 spaces exceed the limit of 65536 bytes. The message counts lines from 1, and the long
  // line is the second.
  EXPECT_EQ(too_long.err.Message(), "batch line 2 is longer than 65536 bytes");
  EXPECT_EQ(Lines(too_long.out).size(), 1u);
}

TEST(SignBatchCmd, EmptyInputAndTheOutputDocument) {
  Env env;
  auto empty = SignBatch(env, With({env.Write("empty.json", ""), "--from", "alice"}, kOffline7));
  // No transactions means nothing to sign, which is a success with no output.
  EXPECT_FALSE(empty.err) << empty.err.Message();
  EXPECT_EQ(empty.out, "");
  // The document is emptied before the input fails.
  const std::string doc = env.Write("out.json", "old content");
  auto unreadable =
      SignBatch(env, With({"/nonexistent/batch.json", "--from", "alice", "--output-document", doc}, kOffline7));
  ASSERT_TRUE(unreadable.err);
  // The old content is gone although nothing was signed, since the document is opened before the
  // inputs are.
  EXPECT_EQ(Env::Read(doc), "");
  const std::string file = env.Write("batch.json", Batch(env, Three(env, "alice")));
  auto written = SignBatch(env, With({file, "--from", "alice", "--output-document", doc}, kOffline7));
  ASSERT_FALSE(written.err) << written.err.Message();
  EXPECT_EQ(written.out, "");
  // The document now holds this run's three lines and nothing else.
  EXPECT_EQ(Lines(Env::Read(doc)).size(), 3u);
}

// Opening the output empties it, so an output that is also an input would lose its transactions
// before they were read. The command must notice this by the file itself and not by the spelling
// of its path.
TEST(SignBatchCmd, RefusesAnOutputDocumentThatIsAnInput) {
  Env env;
  const std::string content = Batch(env, Three(env, "alice"));
  const std::string file = env.Write("txs.json", content);
  const std::string other = env.Write("other.json", content);
  // A hard link is a second name for the same file, with no path text in common beyond the
  // directory.
  std::filesystem::create_hard_link(file, env.dir / "link.json");
  for (const std::string& doc : {file, env.dir.string() + "/./txs.json", (env.dir / "link.json").string()}) {
    // The clashing file is the second input, so a check of just the first one would not pass this
    // test.
    auto r = SignBatch(env, With({other, file, "--from", "alice", "--output-document", doc}, kOffline7));
    EXPECT_EQ(r.err.Message(), "output document " + doc + " is also an input file");
    // The unchanged content shows that the refusal came before the document was opened.
    EXPECT_EQ(Env::Read(file), content) << doc;
  }
  // A different file with the same content is written.
  auto ok = SignBatch(env, With({file, "--from", "alice", "--output-document", other}, kOffline7));
  ASSERT_FALSE(ok.err) << ok.err.Message();
  // Here the document is not among the inputs, so its old content may be replaced by the signed
  // lines.
  EXPECT_EQ(Lines(Env::Read(other)).size(), 3u);
}

}  // namespace
}  // namespace framework::x::auth::client::cli

namespace framework::x::auth::client::cli {
namespace {

TEST(SignCmd, TheTxGroupsCommandsTheirTextsAndFlags) {
  const std::string app = framework::version::NewInfo().AppName;
  // What one command is expected to show. The long text is pinned by its start and end only, and
  // the flags listed are those whose default matters here.
  struct Case {
    std::unique_ptr<Command> cmd;
    std::string use, short_text, long_start, long_end;
    std::vector<std::string> aliases;
    std::vector<std::pair<std::string, std::string>> flags;  // name, default
    bool output_hidden;
  };
  // A case owns its command through a unique_ptr and so cannot be copied; the cases are pushed one
  // by one because a braced list would have to copy them.
  std::vector<Case> cases;
  cases.push_back({GetSignCommand(), "sign [file]", "Sign a transaction generated offline",
                   "Sign a transaction created with the --generate-only flag.\n", "via the 'multisign' command.\n", {},
                   {{"multisig", ""}, {"overwrite", "false"}, {"signature-only", "false"}, {"output-document", ""}},
                   false});
  cases.push_back({GetSignBatchCommand(), "sign-batch [file] ([file2]...)", "Sign transaction batch files",
                   "Sign batch files of transactions generated with --generate-only.\n",
                   "account key. It implies --signature-only.\n", {},
                   {{"append", "false"}, {"signature-only", "false"}}, false});
  cases.push_back({GetMultiSignCommand(), "multi-sign [file] [name] [[signature]...]",
                   "Generate multisig signatures for transactions generated offline",
                   "Sign transactions created with the --generate-only flag that require multisig signatures.\n",
                   "The SIGN_MODE_DIRECT sign mode is not supported.'", {"multisign"},
                   {{"skip-signature-verification", "false"}, {"signature-only", "false"}}, true});
  cases.push_back({GetMultiSignBatchCmd(), "multisign-batch [file] [name] [[signature-file]...]",
                   "Assemble multisig transactions in batch from batch signatures",
                   "Assemble a batch of multisig transactions generated by batch sign command.\n",
                   "The SIGN_MODE_DIRECT sign mode is not supported.'", {"multi-sign-batch"},
                   {{"no-auto-increment", "false"}, {"multisig", ""}}, true});
  cases.push_back({GetValidateSignaturesCommand(), "validate-signatures [file]", "validate transactions signatures",
                   "Print the addresses that must sign the transaction", "with a full node.\n", {}, {}, false});
  cases.push_back({GetBroadcastCommand(), "broadcast [file_path]", "Broadcast transactions generated offline",
                   "Broadcast transactions created with the --generate-only\n", "$ <appd> tx broadcast ./mytxn.json",
                   {}, {}, false});
  cases.push_back({GetEncodeCommand(), "encode [file]", "Encode transactions generated offline",
                   "Encode transactions created", "the command reads from standard input.", {}, {}, true});
  cases.push_back({GetDecodeCommand(), "decode [protobuf-byte-string]", "Decode a binary encoded transaction string",
                   "", "", {}, {{"hex", "false"}}, true});
  cases.push_back({GetSimulateCmd(), "simulate /path/to/unsigned-tx.json --from keyname",
                   "Simulate the gas usage of a transaction", "Simulate whether a transaction will be successful:\n",
                   "necessary for simulation.", {}, {}, false});
  for (const Case& c : cases) {
    EXPECT_EQ(c.cmd->Use, c.use);
    EXPECT_EQ(c.cmd->Short, c.short_text) << c.use;
    EXPECT_EQ(c.cmd->Long.rfind(c.long_start, 0), 0u) << c.use << "\n" << c.cmd->Long;
    EXPECT_TRUE(c.cmd->Long.ends_with(c.long_end)) << c.use << "\n" << c.cmd->Long;
    EXPECT_EQ(c.cmd->Aliases, c.aliases) << c.use;
    // The message with the command and flag name is needed, since one loop covers nine commands.
    for (const auto& [name, def] : c.flags) {
      const framework::cli::Flag* f = c.cmd->Flags().Lookup(name);
      // Stops the test on an unknown flag, as the next line dereferences the pointer.
      ASSERT_NE(f, nullptr) << c.use << " " << name;
      EXPECT_EQ(f->DefValue, def) << c.use << " " << name;
    }
    // The transaction flags follow the command's own.
    for (const char* tx_flag : {"from", "offline", "account-number", "sequence", "chain-id", "keyring-backend"}) {
      EXPECT_NE(c.cmd->Flags().Lookup(tx_flag), nullptr) << c.use << " " << tx_flag;
    }
    EXPECT_EQ(c.cmd->Flags().Lookup("output")->Hidden, c.output_hidden) << c.use;
  }
  EXPECT_EQ(GetDecodeCommand()->Flags().Lookup("hex")->Shorthand, "x");
  EXPECT_NE(GetMultiSignCommand()->Long.find("$ " + app + " tx multisign transaction.json"), std::string::npos);
  // The help must show a backslash and the letter n, not an actual line break.
  EXPECT_NE(GetSignBatchCommand()->Long.find("delimited by '\\n'.\n"), std::string::npos);
  EXPECT_NE(GetSignBatchCommand()->Long.find("ignored and \n"), std::string::npos);
}

}  // namespace
}  // namespace framework::x::auth::client::cli
