/*
 * Runs commands through small in-memory trees and checks the Context they read, the errors they
 * return and which stream each text lands on. Tree drives ValidateCmd under a command group; TxCmd
 * stores a Context at its root, runs a transaction command and keeps what GetClientTxContext
 * returned. A fake keyring supplies local and Ledger keys. The node test skips execution and hands
 * parsed flags straight to ReadPersistentCommandFlags, and the last test pins the names, types and
 * defaults of the transaction flags.
 */
#include "framework/client/cmd.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "framework/client/flags/flags.h"
#include "framework/client/testutil.h"
#include "framework/client/zarv_rpc.h"

namespace framework::client {
namespace {

using testutil::FakeKeyring;

// A group "tx" with two sub-commands, run through the root.
struct Tree {
  cli::Command root;
  // Borrowed: the command belongs to root once AddCommand has taken the unique_ptr.
  cli::Command* group = nullptr;
  std::ostringstream out;
  Tree() {
    root.Use = "Quorvaned";
    auto g = std::make_unique<cli::Command>();
    g->Use = "tx";
    g->Short = "Transactions subcommands";
    g->RunE = ValidateCmd;
    // ValidateCmd has to see the raw words. This group declares no flags, so "--output" must reach
    // it unparsed.
    g->DisableFlagParsing = true;
    for (const char* name : {"send", "multi-send"}) {
      auto c = std::make_unique<cli::Command>();
      c->Use = name;
      c->RunE = [](cli::Command&, const std::vector<std::string>&) { return errors::Error(); };
      g->AddCommand(std::move(c));
    }
    group = &root.AddCommand(std::move(g));
    // The root keeps a pointer to this object's stream, so a Tree has to stay where it was built.
    root.SetOut(&out);
    root.SetErr(&out);
    root.SilenceErrors = root.SilenceUsage = true;
  }
};

TEST(ClientCmd, ValidateCmdReportsTheFirstWordThatIsNoFlagValue) {
  // The cases cover the scan's rules: a help flag wins even after an unknown word, a flag without
  // "=" takes the next word as its value, and one with "=" does not, so "--output=json foo bar"
  // reports foo, the first free word. "sen" and "multi-sendx" are close enough to a sub-command to
  // bring a suggestion.
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the help is shown
  } cases[] = {
      {{}, ""},
      {{"foo", "-h"}, ""},
      {{"--help"}, ""},
      {{"--output", "json"}, ""},
      {{"foo"}, "unknown command \"foo\" for \"tx\""},
      {{"--from", "x", "foo"}, "unknown command \"foo\" for \"tx\""},
      {{"--output=json", "foo", "bar"}, "unknown command \"foo\" for \"tx\""},
      {{"sen"}, "unknown command \"sen\" for \"tx\"\n\nDid you mean this?\n\tsend\n"},
      {{"multi-sendx"}, "unknown command \"multi-sendx\" for \"tx\"\n\nDid you mean this?\n\tmulti-send\n"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, since the output stream would otherwise still hold the help of
    // an earlier one.
    Tree t;
    std::vector<std::string> argv = {"tx"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    errors::Error err = t.root.ExecuteArgs(argv);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
      // The group's Short text serves as the mark that the help was printed.
      EXPECT_NE(t.out.str().find("Transactions subcommands"), std::string::npos) << t.out.str();
    } else {
      ASSERT_TRUE(err) << c.args.size();
      EXPECT_EQ(err.Message(), c.error);
    }
  }
}

// A transaction command whose run keeps the context it read.
constexpr const char* kPrintedTx = "{\"body\":{\"messages\":[]}}\n";

// The command's action captures this, so the object must not move after construction. Chaining Run
// onto a temporary works because Run returns a copy of got, and the temporary lives until the
// statement ends.
struct TxCmd {
  cli::Command root;
  // Starts as a failure, so a command that was never reached cannot pass for one that read its
  // flags.
  errors::Result<Context> got = errors::Fail(errors::New("not run"));
  std::ostringstream out;
  // Kept apart from out so that a test can prove notices stay off the command's output.
  std::ostringstream err;
  explicit TxCmd(Context stored) {
    root.Use = "Quorvaned";
    auto c = std::make_unique<cli::Command>();
    c->Use = "send";
    flags::AddTxFlagsToCmd(*c);
    c->RunE = [this](cli::Command& cmd, const std::vector<std::string>&) {
      got = GetClientTxContext(cmd);
      // What a --generate-only run prints: one JSON document, which must
      // stay the whole output so that a file of it decodes.
      if (got) return got->WithOutput(&cmd.OutOrStdout()).PrintRaw(R"({"body":{"messages":[]}})");
      // A failed read is not returned as the command's error: Run expects the execution to
      // succeed, and the tests inspect the failure through got.
      return errors::Error();
    };
    root.AddCommand(std::move(c));
    // Stored on the root, yet read by the sub-command during the run.
    SetCmdClientContext(root, std::move(stored));
    root.SetOut(&out);
    root.SetErr(&err);
  }
  errors::Result<Context> Run(std::vector<std::string> args) {
    args.insert(args.begin(), "send");
    EXPECT_FALSE(root.ExecuteArgs(args));
    return got;
  }
};

TEST(ClientCmd, TxContextReadsTheTransactionFlags) {
  const types::AccAddress alice(core::Bytes(20, '\x01'));
  auto ring = std::make_shared<FakeKeyring>();
  ring->Add("alice", alice.Bytes());
  ring->Add("nano", core::Bytes(20, '\x02'), crypto::keyring::KeyType::kLedger);
  Context stored;
  stored.Keyring = ring;
  stored.ChainID = "stored-chain";

  // "demo" replaces "stored-chain" because the flag is given. Output and broadcast mode are not
  // given, but their fields are empty, so the defaults "json" and "sync" are taken.
  auto by_name = TxCmd(stored).Run({"--from", "alice", "--chain-id", "demo", "-y", "--fee-granter", alice.String()});
  ASSERT_TRUE(by_name) << by_name.error().Message();
  EXPECT_EQ(by_name->FromAddress, alice);
  EXPECT_EQ(by_name->FromName, "alice");
  EXPECT_EQ(by_name->ChainID, "demo");
  EXPECT_EQ(by_name->OutputFormat, "json");
  EXPECT_EQ(by_name->BroadcastMode, "sync");
  EXPECT_TRUE(by_name->SkipConfirm);
  EXPECT_EQ(by_name->FeeGranter, alice);

  // The address is looked up in the keyring, which is how the name comes back although none was
  // typed.
  auto by_address = TxCmd(stored).Run({"--from", alice.String()});
  ASSERT_TRUE(by_address);
  EXPECT_EQ(by_address->FromName, "alice");

  // Held in a variable, unlike the runs above, because its two streams are read after the run.
  TxCmd ledger(stored);
  auto nano = ledger.Run({"--from", "nano"});
  ASSERT_TRUE(nano);
  EXPECT_EQ(nano->SignModeStr, "lodex-json");
  EXPECT_EQ(ledger.out.str(), kPrintedTx);
  EXPECT_EQ(ledger.err.str(), "Default sign-mode 'direct' not supported by Ledger, using sign-mode 'lodex-json'.\n");

  // Generate-only with an address needs no keyring; a name does.
  Context bare;
  auto offline = TxCmd(bare).Run({"--from", alice.String(), "--generate-only"});
  ASSERT_TRUE(offline) << offline.error().Message();
  EXPECT_EQ(offline->FromAddress, alice);
  EXPECT_TRUE(offline->GenerateOnly);
  // The address was taken as it is, without a key record, so there is no name to report.
  EXPECT_EQ(offline->FromName, "");

  // The two fields show both sides of the aux rule: --output was given and stays "text", while the
  // sign mode was not and becomes "direct-aux". With no signer and no default key, resolving
  // --from is no error.
  auto aux = TxCmd(bare).Run({"--aux", "--output", "text"});
  ASSERT_TRUE(aux);
  EXPECT_EQ(aux->OutputFormat, "text");
  EXPECT_EQ(aux->SignModeStr, "direct-aux");
}

TEST(ClientCmd, TxContextErrors) {
  auto ring = std::make_shared<FakeKeyring>();
  Context stored;
  stored.Keyring = ring;
  // The wrapping differs by source: signer errors carry the "failed to convert" prefix, while a
  // bad --fee-payer and flag group conflicts come back bare. "bob" fails under --generate-only
  // because a name still needs the keyring, and under --dry-run because an address is demanded.
  // The --unordered case with --sequence also gives --timeout-duration, so that the pair required
  // together is complete and the exclusive pair is what fails.
  struct Case {
    Context ctx;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {stored, {"--from", "bob"}, "failed to convert address field to address: bob.info: key not found"},
      // No keyring stored: the flag's default backend ("os"), which does not
      // hold bob.
      {Context{}, {"--from", "bob", "--generate-only"},
       "failed to convert address field to address: bob.info: key not found"},
      {Context{}, {"--from", "bob", "--dry-run"},
       "failed to convert address field to address: a valid bech32 address must be provided in simulation mode: "
       "decoding bech32 failed: invalid bech32 string length 3"},
      {stored, {"--fee-payer", "nobody"}, "decoding bech32 failed: invalid bech32 string length 6"},
      {stored, {"--timeout-height", "5", "--timeout-duration", "5s"},
       "if any flags in the group [timeout-height timeout-duration] are set none of the others can be; "
       "[timeout-duration timeout-height] were all set"},
      {stored, {"--unordered", "--sequence", "2", "--timeout-duration", "1s"},
       "if any flags in the group [unordered sequence] are set none of the others can be; [sequence unordered] "
       "were all set"},
      {stored, {"--unordered"},
       "if any flags in the group [unordered timeout-duration] are set they must all be set; missing "
       "[timeout-duration]"},
  };
  for (const Case& c : cases) {
    auto got = TxCmd(c.ctx).Run(c.args);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

// A command that talks to a node gets an engine RPC client for --node
// (and the ACI query way over it) unless one is wired in already; one
// without the flag gets none.
TEST(ClientCmd, TheNodeFlagGivesTheRPCClient) {
  struct Case {
    std::string name;
    bool hasFlag;
    std::vector<std::string> args;
    // Whether the Context handed in already has a client and a node address.
    bool wired;
  };
  const std::vector<Case> cases = {
      {"flag given", true, {"--node", "tcp://127.0.0.1:1"}, false},
      {"flag default", true, {}, false},
      // A given node replaces the client client.toml made; without it the
      // client stays.
      {"already wired", true, {"--node", "tcp://127.0.0.1:1"}, true},
      {"already wired, no flag given", true, {}, true},
      {"no flag", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli::Command cmd;
    cmd.Use = "q";
    if (c.hasFlag) cmd.Flags().String(flags::kFlagNode, "", "tcp://localhost:26657", "node");
    // No command is executed here, so the flags are parsed by hand; this is what marks --node as
    // given.
    auto parsed = cli::ParseFlags(
        c.args, [&](std::string_view n) { return cmd.Flags().Lookup(n); },
        [&](std::string_view n) { return cmd.Flags().ShorthandLookup(n); });
    ASSERT_TRUE(parsed);
    Context in;
    if (c.wired) {
      Context other;
      // A first reading is the means of getting a real client to hand in. NodeURI is then filled
      // as well, because over an empty field the flag's default would count and replace that
      // client.
      auto first = ReadPersistentCommandFlags(cmd, other);
      ASSERT_TRUE(first);
      in.Client = first->Client;
      in.NodeURI = "tcp://127.0.0.1:2";
    }
    auto out = ReadPersistentCommandFlags(cmd, in);
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(out->Client != nullptr, c.hasFlag);
    if (c.wired) {
      // Compares the pointers: the same client must come back when no flag was given, and a
      // different one when --node was.
      EXPECT_EQ(out->Client == in.Client, c.args.empty());
    }
    if (c.hasFlag && !c.args.empty()) {
      // The ACI query goes to the node given: nothing listens on port 1.
      EXPECT_FALSE(out->Client->ACIQueryWithOptions(core::Background(), "/app/version", {}, {}));
    }
  }
}

TEST(ClientCmd, DefaultKeyAndStoredContext) {
  auto ring = std::make_shared<FakeKeyring>();
  ring->Add("main", core::Bytes(20, '\x07'));
  Context stored;
  stored.Keyring = ring;
  stored.KeyringDefaultKeyName = "main";
  TxCmd t(stored);
  // No --from at all: the empty flag falls back to KeyringDefaultKeyName, which the keyring
  // resolves by name.
  auto got = t.Run({});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->FromName, "main");
  // The notice is no part of the command's output.
  EXPECT_EQ(t.out.str(), kPrintedTx);
  EXPECT_EQ(t.err.str(), "No key name or address provided; using the default key: main\n");
  // The stored record is a copy: what a command reads is not stored back.
  EXPECT_EQ(GetClientContextFromCmd(t.root).FromName, "");
  // A command on which nothing was stored yields an empty Context, not an error.
  cli::Command lone;
  EXPECT_FALSE(GetClientContextFromCmd(lone).Keyring);
}

TEST(ClientFlags, TransactionFlagDefaults) {
  cli::Command cmd;
  cmd.Use = "send";
  // Defined before AddTxFlagsToCmd runs, to show that a flag the command already has is kept and
  // not defined twice.
  cmd.Flags().String("from", "", "", "the command's own");
  flags::AddTxFlagsToCmd(cmd);
  EXPECT_EQ(cmd.Flags().Lookup("from")->Usage, "the command's own");
  struct Want {
    const char* name;
    const char* shorthand;
    const char* type;
    const char* def;
  } want[] = {
      {"output", "o", "string", "json"},     {"account-number", "a", "uint", "0"}, {"sequence", "s", "uint", "0"},
      {"gas-adjustment", "", "float64", "1"}, {"broadcast-mode", "b", "string", "sync"},
      {"yes", "y", "bool", "false"},          {"timeout-duration", "", "duration", "0s"},
      {"node", "", "string", "tcp://localhost:26657"}, {"keyring-backend", "", "string", "os"},
      {"gas", "", "string", ""},              {"tip", "", "string", ""},
  };
  for (const Want& w : want) {
    const cli::Flag* f = cmd.Flags().Lookup(w.name);
    ASSERT_NE(f, nullptr) << w.name;
    EXPECT_EQ(f->Shorthand, w.shorthand) << w.name;
    EXPECT_EQ(f->Value->Type(), w.type) << w.name;
    // DefValue is the default as text whatever the flag's type, so a float64 of one reads "1" and
    // a zero duration "0s".
    EXPECT_EQ(f->DefValue, w.def) << w.name;
  }
  EXPECT_EQ(cmd.Flags().Lookup("gas")->Usage,
            "gas limit to set per-transaction; set to \"auto\" to calculate sufficient gas automatically. Note: "
            "\"auto\" option doesn't always report accurate results. Set a valid coin value to adjust the result. "
            "Can be used instead of \"fees\". (default 200000)");
  EXPECT_EQ(cmd.Flags().Sorted().size(), 27u);  // 25 transaction flags ("from" the command's own), 2 keyring flags
  // Set returns an error object, so false here means the value was accepted.
  EXPECT_FALSE(cmd.Flags().Set("gas-adjustment", "1.5"));
  EXPECT_EQ(cmd.Flags().Set("gas-adjustment", "x").Message(),
            "invalid argument \"x\" for \"--gas-adjustment\" flag: strconv.ParseFloat: parsing \"x\": invalid syntax");
}

}  // namespace
}  // namespace framework::client
