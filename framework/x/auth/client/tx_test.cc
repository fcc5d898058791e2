/*
 * Tests signing and transaction reading against the keyring, configuration and account table that
 * Env provides. The signing tests start from OfflineFactory, whose numbers 3 and 7 differ from
 * those the account table returns, so the sequence in a signature tells which source was used. The
 * batch tests make lines with Sends, where the amount identifies the transaction, and run the
 * scanner to its end with Drain. An errors::Error converts to true when it holds an error, so
 * ASSERT_FALSE around a signing call means that it succeeded.
 */
#include "framework/x/auth/client/tx.h"

#include "framework/x/auth/client/testing.h"

#include <gtest/gtest.h>

#include "framework/types/errors.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::x::auth::client {
namespace {

using testing::Env;
using SignMode = framework::client::tx::SignMode;

Factory OfflineFactory(const Env& env, uint64_t number = 3, uint64_t sequence = 7) {
  return Factory{}
      .WithKeybase(env.kr)
      .WithTxConfig(env.cfg)
      .WithChainID(testing::kChainID)
      .WithAccountNumber(number)
      .WithSequence(sequence);
}

// Reads the mode from the single-signature form of signer i's mode info. The index must be below
// signer_infos_size(), which the callers establish first.
SignMode ModeOf(const x::auth::tx::Wrapper& b, int i) {
  return static_cast<SignMode>(b.GetProtoTx().auth_info().signer_infos(i).mode_info().single().mode());
}

TEST(ClientTxFiles, SignTxChoosesTheModeByKeyType) {
  Env env;
  // A device key: its record holds the public key only.
  auto ledger = crypto::keyring::NewLedgerRecord(
      "ledger", std::dynamic_pointer_cast<const crypto::keys::PubKey>(env.keys["carol"].PubKey), {44, 118, 0, false, 0});
  ASSERT_TRUE(ledger.has_value());
  // Under another name the same public key: the test keyring keeps one
  // record per address, so carol's goes first.
  ASSERT_FALSE(env.kr->Delete("carol"));
  ASSERT_TRUE(env.kr->SaveRecord(*ledger).has_value());
  struct Case {
    std::string key;
    std::string signer;
    SignMode factory_mode;
    SignMode used;
  };
  // The key named in `key` signs a transaction whose signer is `signer`. They differ only for the
  // ledger record, which carries carol's public key and therefore her address.
  const std::vector<Case> cases = {
      {"alice", "alice", SignMode::SIGN_MODE_UNSPECIFIED, SignMode::SIGN_MODE_DIRECT},
      {"multi", "multi", SignMode::SIGN_MODE_UNSPECIFIED, SignMode::SIGN_MODE_LEGACY_LODEX_JSON},
      {"ledger", "carol", SignMode::SIGN_MODE_UNSPECIFIED, SignMode::SIGN_MODE_LEGACY_LODEX_JSON},
      {"multi", "multi", SignMode::SIGN_MODE_DIRECT, SignMode::SIGN_MODE_DIRECT},
      {"alice", "alice", SignMode::SIGN_MODE_LEGACY_LODEX_JSON, SignMode::SIGN_MODE_LEGACY_LODEX_JSON},
  };
  for (const Case& c : cases) {
    auto b = env.Unsigned(c.signer);
    // Multi and ledger keys cannot sign here; the placeholder the signing
    // leaves shows the mode it chose.
    (void)SignTx(OfflineFactory(env).WithSignMode(c.factory_mode), env.ctx, c.key, *b, true, true);
    ASSERT_EQ(b->GetProtoTx().auth_info().signer_infos_size(), 1) << c.key;
    EXPECT_EQ(ModeOf(*b, 0), c.used) << c.key << " " << c.factory_mode;
  }
}

TEST(ClientTxFiles, SignTxRefusesANonSignerBeforeAnyLookup) {
  Env env;
  auto b = env.Unsigned("alice");
  // Offline is false on purpose: a signer check placed after the account lookup would make the
  // lookup count below 1 instead of 0.
  const auto err = SignTx(OfflineFactory(env), env.ctx, "bob", *b, false, true);
  EXPECT_EQ(err.Message(), "tx intended signer does not match the given signer: bob");
  EXPECT_TRUE(errors::Is(err, types::ErrorInvalidSigner));
  EXPECT_EQ(env.accounts->lookups, 0);
  EXPECT_TRUE(b->GetProtoTx().signatures().empty());
  // A name the keyring lacks: its own error.
  EXPECT_FALSE(SignTx(OfflineFactory(env), env.ctx, "nobody", *b, false, true).Message().empty());
}

TEST(ClientTxFiles, OfflineUsesTheFactoryOnlineTheChain) {
  Env env;
  auto b = env.Unsigned("alice");
  // Offline, the factory's 3 and 7 go into the signature, which then verifies under account number
  // 3.
  ASSERT_FALSE(SignTx(OfflineFactory(env, 3, 7), env.ctx, "alice", *b, true, true));
  EXPECT_EQ(env.accounts->lookups, 0);
  EXPECT_EQ(b->GetSignaturesV2().value()[0].Sequence, 7u);
  EXPECT_FALSE(testing::VerifySignatures(*env.cfg, *b, 3));

  // The same factory online: 3 and 7 give way to the chain's 4 and 11. Overwrite is true, so this
  // signature takes the place of the first one.
  ASSERT_FALSE(SignTx(OfflineFactory(env, 3, 7), env.ctx, "alice", *b, false, true));
  EXPECT_EQ(b->GetSignaturesV2().value()[0].Sequence, 11u);
  EXPECT_FALSE(testing::VerifySignatures(*env.cfg, *b, 4));
  // Appended, not replaced, without overwrite.
  ASSERT_FALSE(SignTx(OfflineFactory(env, 3, 7).WithSignMode(SignMode::SIGN_MODE_LEGACY_LODEX_JSON), env.ctx,
                      "alice", *b, true, false));
  EXPECT_EQ(b->GetProtoTx().signatures_size(), 2);
  // A failed lookup signs nothing.
  auto unknown = env.Unsigned("alice");
  // An empty account table makes the lookup fail. SignTx returns that error before it reaches
  // Sign, so the builder keeps no signature.
  env.ctx.AccountRetriever = std::make_shared<testing::TableRetriever>();
  auto lost = SignTx(OfflineFactory(env), env.ctx, "alice", *unknown, false, true);
  EXPECT_NE(lost.Message().find("not found"), std::string::npos) << lost.Message();
  EXPECT_TRUE(unknown->GetProtoTx().signatures().empty());
}

TEST(ClientTxFiles, SignerAddressTakesTheMultisigAccountsNumbers) {
  Env env;
  auto b = env.Unsigned("multi");
  // The key is alice's but the address is the multisignature account's, so the sequence must come
  // out as 40 and not as her own 11.
  ASSERT_FALSE(SignTxWithSignerAddress(OfflineFactory(env), env.ctx, env.addr["multi"], "alice", *b, false, true));
  auto sigs = b->GetSignaturesV2().value();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].Sequence, 40u);
  EXPECT_EQ(ModeOf(*b, 0), SignMode::SIGN_MODE_LEGACY_LODEX_JSON);
  EXPECT_TRUE(sigs[0].PubKey->Equals(*env.keys["alice"].PubKey));
  // The multisignature account's number 9, not alice's 4.
  EXPECT_FALSE(testing::VerifySignatures(*env.cfg, *b, 9));
  // The account number is part of what is signed, so the same signature fails under alice's number
  // 4.
  EXPECT_TRUE(testing::VerifySignatures(*env.cfg, *b, 4));
}

TEST(ClientTxFiles, ReadTxFromFileTakesOnlyTheExactDashAsStandardInput) {
  Env env;
  auto alice = env.Unsigned("alice");
  // Bob's transaction differs from alice's, so the JSON shows which of the two sources was read.
  auto bob = env.Unsigned("bob", "alice");
  std::istringstream in(env.JSON(*alice));
  env.ctx.Input = &in;
  std::filesystem::create_directory(env.dir / "sub");
  // A file whose last path component is "-". The full name is longer than the bare dash, so it
  // must be opened as a file.
  const std::string dash = env.Write("sub/-", env.JSON(*bob));
  auto from_stdin = ReadTxFromFile(env.ctx, "-");
  ASSERT_TRUE(from_stdin.has_value()) << from_stdin.error().Message();
  EXPECT_EQ(env.JSON(**from_stdin), env.JSON(*alice));
  auto from_file = ReadTxFromFile(env.ctx, dash);
  ASSERT_TRUE(from_file.has_value()) << from_file.error().Message();
  EXPECT_EQ(env.JSON(**from_file), env.JSON(*bob));
  EXPECT_FALSE(ReadTxFromFile(env.ctx, (env.dir / "missing.json").string()).has_value());
  EXPECT_FALSE(ReadTxFromFile(env.ctx, env.Write("bad.json", "{not json")).has_value());
}

// The JSON of sends of 1, 2, 3... stake from alice, one per line.
std::vector<std::string> Sends(Env& env, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(env.JSON(*env.Unsigned("alice", "bob", 200000, "", std::to_string(i))));
  return out;
}

// The amounts of the batch's transactions, and its error.
std::pair<std::vector<std::string>, std::string> Drain(BatchScanner& s) {
  std::vector<std::string> amounts;
  while (s.Scan()) {
    auto msgs = s.Tx()->GetMsgs().value();
    amounts.push_back(msgs.empty() ? "none" : static_cast<const testpb::MsgSend&>(*msgs[0]).amount(0).amount());
  }
  return {amounts, s.UnmarshalErr() ? s.UnmarshalErr().Message() : ""};
}

TEST(BatchScanner, LinesAndTheirEnds) {
  Env env;
  const auto t = Sends(env, 3);
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> amounts;
    bool fails;
  };
  // A bad line stops the batch but keeps what came before it: the blank third line gives amounts 1
  // and 2, and the good line after it is not reached. Empty input holds no line and is no error,
  // while a lone line end holds one empty line, which does not decode.
  const std::vector<Case> cases = {
      {"three lines", t[0] + "\n" + t[1] + "\n" + t[2] + "\n", {"1", "2", "3"}, false},
      {"no final line end", t[0] + "\n" + t[1], {"1", "2"}, false},
      {"one \\r dropped", t[0] + "\r\n" + t[1] + "\r\n", {"1", "2"}, false},
      {"blank third line", t[0] + "\n" + t[1] + "\n\n" + t[2] + "\n", {"1", "2"}, true},
      {"empty input", "", {}, false},
      {"only a line end", "\n", {}, true},
      {"not a transaction second", t[0] + "\nnot json\n" + t[2], {"1"}, true},
  };
  for (const Case& c : cases) {
    BatchScanner s(env.cfg, std::make_unique<std::istringstream>(c.input));
    auto [amounts, err] = Drain(s);
    EXPECT_EQ(amounts, c.amounts) << c.name;
    EXPECT_EQ(!err.empty(), c.fails) << c.name << ": " << err;
    // Over: no more lines, and the first error stays.
    EXPECT_FALSE(s.Scan()) << c.name;
    EXPECT_EQ(s.UnmarshalErr() ? s.UnmarshalErr().Message() : "", err) << c.name;
  }
}

TEST(BatchScanner, ALineOverTheLimitEndsTheBatchWithAnError) {
  Env env;
  const auto t = Sends(env, 1);
  // A send whose memo pads the line to exactly the limit with its line end.
  auto padded = [&](size_t total) {
    auto b = env.Unsigned("alice");
    b->SetMemo("");
    const size_t base = env.JSON(*b).size();
    b->SetMemo(std::string(total - 1 - base, 'm'));
    std::string j = env.JSON(*b);
    EXPECT_EQ(j.size() + 1, total);
    return j;
  };
  {
    // The long line sits between two short ones, so a count of 3 shows that scanning went on past
    // it. The last line has no line end and still counts.
    BatchScanner s(env.cfg, std::make_unique<std::istringstream>(t[0] + "\n" + padded(65536) + "\n" + t[0]));
    auto [amounts, err] = Drain(s);
    EXPECT_EQ(amounts.size(), 3u);
    EXPECT_EQ(err, "");
  }
  {
    // One byte more: with 65535 bytes held, the next is not a line end and the scanner stops. The
    // short line after it is not read, which leaves one amount.
    BatchScanner s(env.cfg, std::make_unique<std::istringstream>(t[0] + "\n" + padded(65537) + "\n" + t[0]));
    auto [amounts, err] = Drain(s);
    EXPECT_EQ(amounts.size(), 1u);
    EXPECT_EQ(err, "batch line 2 is longer than 65536 bytes");
  }
}

TEST(ClientTxFiles, ReadTxsFromInputMergesFilesWithoutASeparator) {
  Env env;
  const auto t = Sends(env, 3);
  // The second transaction's line split across two files.
  const size_t half = t[1].size() / 2;
  const std::string a = env.Write("a.json", t[0] + "\n" + t[1].substr(0, half));
  const std::string b = env.Write("b.json", t[1].substr(half) + "\n" + t[2] + "\n");
  const std::string c = env.Write("c.json", t[2] + "\n");
  EXPECT_EQ(ReadTxsFromInput(env.cfg, {}).error().Message(), "no file name provided");
  {
    // a's last line runs into b's first: one line.
    auto [amounts, err] = Drain(**ReadTxsFromInput(env.cfg, {a, b}));
    EXPECT_EQ(amounts, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(err, "");
    // Apart, neither half decodes.
    auto [alone, alone_err] = Drain(**ReadTxsFromInput(env.cfg, {a}));
    EXPECT_EQ(alone, std::vector<std::string>{"1"});
    EXPECT_FALSE(alone_err.empty());
  }
  {
    // Repeated names are read again each time, and a path with "/./" reaches the same file. The
    // file ends with a line end, so the three copies stay separate lines.
    auto [amounts, err] = Drain(**ReadTxsFromInput(env.cfg, {c, c, env.dir.string() + "/./c.json"}));
    EXPECT_EQ(amounts, (std::vector<std::string>{"3", "3", "3"}));
    EXPECT_EQ(err, "");
  }
  {
    // "-" first: standard input alone, the missing file never read.
    std::istringstream in(t[1] + "\n");
    auto s = ReadTxsFromInput(env.cfg, {"-", "/nonexistent/file"}, &in);
    ASSERT_TRUE(s.has_value());
    auto [amounts, err] = Drain(**s);
    EXPECT_EQ(amounts, std::vector<std::string>{"2"});
  }
  // One unreadable file fails the whole call: the transaction in the first file is not returned
  // either.
  auto missing = ReadTxsFromInput(env.cfg, {a, "/nonexistent/file"});
  ASSERT_FALSE(missing.has_value());
  // rfind with position 0 tests for a prefix, which leaves the system's own reason text open.
  EXPECT_EQ(missing.error().Message().rfind("couldn't read /nonexistent/file: ", 0), 0u) << missing.error().Message();
}

}  // namespace
}  // namespace framework::x::auth::client
