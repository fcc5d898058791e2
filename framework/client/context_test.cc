/*
 * Exercises the client context record and the helpers built on it: storage on a command tree,
 * keyring choice, signer lookup, printing and prompt checks. Contexts are values, so a With...
 * call returns a changed copy and the tests chain such calls, then read plain fields. Copies still
 * share what they point to, namely the input reader and the config reader. FakeKeyring counts
 * lookups, string streams catch output, and ShortBuf makes writes fail once its room is used up.
 */
#include "framework/client/context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "framework/cli/settings.h"
#include "framework/client/cmd.h"
#include "framework/client/prompt.h"
#include "framework/client/testutil.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/types/address.h"
#include "framework/types/dec_coin.h"
#include "halvoro/tx/v1beta1/service.pb.h"

namespace framework::client {
namespace {

using testutil::FakeKeyring;

TEST(ClientContext, SettersCopyAndStoreEvenEmptyValues) {
  Context base;
  base.HomeDir = "/home/q";
  base.ChainID = "demo";
  base.BroadcastMode = "sync";
  base.KeyringDefaultKeyName = "main";

  // An empty argument has two meanings here: WithHomeDir keeps the directory already set, while
  // the chain ID and key name setters overwrite with the empty string.
  EXPECT_EQ(base.WithHomeDir("").HomeDir, "/home/q");
  EXPECT_EQ(base.WithHomeDir("/other").HomeDir, "/other");
  EXPECT_EQ(base.WithChainID("").ChainID, "");
  EXPECT_EQ(base.WithKeyringDefaultKeyName("").KeyringDefaultKeyName, "");
  // The modes are stored as given; the broadcast checks them.
  EXPECT_EQ(base.WithBroadcastMode("block").BroadcastMode, "block");
  EXPECT_EQ(base.WithSignModeStr("nonsense").SignModeStr, "nonsense");
  const Context changed = base.WithChainID("x").WithHeight(7).WithSimulation(true).WithAux(true).WithLedgerHasProtobuf(
      true);
  EXPECT_EQ(changed.ChainID, "x");
  EXPECT_EQ(changed.Height, 7);
  EXPECT_TRUE(changed.Simulate && changed.IsAux && changed.LedgerHasProtobuf);
  // The record the copies came from is untouched.
  EXPECT_EQ(base.ChainID, "demo");
  EXPECT_EQ(base.Height, 0);
  EXPECT_FALSE(base.Simulate || base.IsAux || base.LedgerHasProtobuf);

  int hooked = 0;
  const Context hook = base.WithPreprocessTxHook(
      [&hooked](const std::string&, crypto::keyring::KeyType, x::auth::tx::TxBuilder&) {
        ++hooked;
        return errors::Error();
      });
  EXPECT_TRUE(hook.PreprocessTxHook);
  EXPECT_FALSE(base.PreprocessTxHook);
  EXPECT_EQ(base.WithKeyringOptions([](crypto::keyring::Options&) {}, [](crypto::keyring::Options&) {})
                .KeyringOptions.size(),
            2u);
  EXPECT_TRUE(hook.WithKeyringOptions().KeyringOptions.empty());
}

TEST(ClientContext, StoredRecordIsSharedByTheExecutionAndCopiedOut) {
  cli::Command root;
  root.Use = "Quorvaned";
  cli::Command& child = root.AddCommand(std::make_unique<cli::Command>());
  child.Use = "child";
  Context c;
  c.ChainID = "first";
  SetCmdClientContext(root, c);
  // This write through the child replaces what the root stored, because both commands reach one
  // record; that is why the root then reads "second".
  SetCmdClientContext(child, c.WithChainID("second"));
  EXPECT_EQ(GetClientContextFromCmd(root).ChainID, "second");
  // A setter on the copy a command read leaves the stored record alone.
  Context copy = GetClientContextFromCmd(child);
  copy = copy.WithChainID("third");
  EXPECT_EQ(GetClientContextFromCmd(child).ChainID, "second");

  // A command on which no record was set still yields a context. It has no node, so GetNode fails
  // with the offline message, yet its command context falls back to a non-null one.
  cli::Command lone;
  const Context empty = GetClientContextFromCmd(lone);
  auto node = empty.GetNode();
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().Message(), "no RPC client is defined in offline mode");
  EXPECT_NE(empty.GetCmdContextWithFallback(), nullptr);
}

// A buffering reader may take more from the stream than the line asked for. If each copy wrapped
// the stream anew, "second" would be stuck in the first reader's buffer and the copy would find no
// input left.
TEST(ClientContext, InputIsOneBufferForEveryCopy) {
  std::istringstream typed("first\nsecond\n");
  const Context c = Context{}.WithInput(&typed);
  ASSERT_NE(c.Input, nullptr);
  EXPECT_NE(c.Input, &typed);
  const Context copy = c.WithChainID("x");
  std::string line;
  ASSERT_TRUE(std::getline(*c.Input, line));
  EXPECT_EQ(line, "first");
  // The first read took both lines into the buffer; the copy reads on from it.
  ASSERT_TRUE(std::getline(*copy.Input, line));
  EXPECT_EQ(line, "second");
  // A reader WithInput made is kept, not wrapped again.
  EXPECT_EQ(c.WithInput(c.Input).Input, c.Input);
}

TEST(ClientContext, ConfigReaderLooksUpThePrefixedEnvironment) {
  ASSERT_EQ(setenv("QUORVANE_CHAIN_ID", "from-env", 1), 0);
  // This name is spelled after the test program itself, which supplies the prefix when none is
  // given, so renaming the binary breaks the last lookup.
  ASSERT_EQ(setenv("QV_CLIENT_TEST_KEYRING_BACKEND", "test", 1), 0);
  const Context c = Context{}.WithConfigReader("Quorvane");
  ASSERT_TRUE(c.ConfigReader);
  EXPECT_EQ(c.ConfigReader->EnvName("chain-id"), "QUORVANE_CHAIN_ID");
  EXPECT_EQ(c.ConfigReader->Get("chain-id").value_or(""), "from-env");
  // Each call makes a new reader; copies share theirs.
  EXPECT_NE(c.WithConfigReader("Quorvane").ConfigReader, c.ConfigReader);
  EXPECT_EQ(c.WithChainID("x").ConfigReader, c.ConfigReader);
  // No prefix: the program's own name.
  const Context unnamed = Context{}.WithConfigReader("");
  EXPECT_EQ(unnamed.ConfigReader->Get("keyring-backend").value_or(""), "test");
  unsetenv("QUORVANE_CHAIN_ID");
  unsetenv("QV_CLIENT_TEST_KEYRING_BACKEND");
}

TEST(ClientContext, DryRunOpensAMemoryKeyringWhateverIsAsked) {
  Context c;
  c.KeyringServiceName = "halvoro";
  c.KeyringDir = ::testing::TempDir() + "/no-such-keyring-dir";
  c.Simulate = true;
  for (const char* backend : {"file", "os", "test"}) {
    auto kr = NewKeyringFromBackend(c, backend);
    ASSERT_TRUE(kr) << backend << ": " << kr.error().Message();
    EXPECT_EQ((*kr)->Backend(), "memory") << backend;
  }
  c.Simulate = false;
  // Once Simulate is off the backend name decides again, and an unknown one is an error.
  EXPECT_FALSE(NewKeyringFromBackend(c, "nosuch"));
}

TEST(ClientContext, GetFromFieldsResolvesTheSigner) {
  const types::AccAddress alice(core::Bytes(20, '\x01'));
  auto ring = std::make_shared<FakeKeyring>();
  // Storing alice as kOffline tells the two sources apart: a signer found in the keyring has that
  // type, while one built from a bare address comes back as kLocal with no name.
  ring->Add("alice", alice.Bytes(), crypto::keyring::KeyType::kOffline);
  // One row per way to name a signer. Simulation accepts only an address and leaves the keyring
  // alone; generate-only takes an address directly but looks a name up; in normal mode a name or
  // an address costs one lookup. No signer at all is a success with an empty name.
  struct Case {
    const char* what;
    bool simulate, generate_only, use_ring;
    std::string default_key, from;
    std::string error;  // empty: success
    std::string name;
    bool address;  // the result is alice
    int lookups;
    std::string notice;
  } cases[] = {
      {"no signer at all", false, false, true, "", "", "", "", false, 0, ""},
      {"default key", false, false, true, "alice", "", "", "alice", true, 1,
       "No key name or address provided; using the default key: alice\n"},
      {"by name", false, false, true, "", "alice", "", "alice", true, 1, ""},
      {"by address", false, false, true, "", alice.String(), "", "alice", true, 1, ""},
      {"unknown name", false, false, true, "", "bob", "bob.info: key not found", "", false, 1, ""},
      {"simulation with an address", true, false, false, "", alice.String(), "", "", true, 0, ""},
      {"simulation with a name", true, false, true, "", "alice",
       "a valid bech32 address must be provided in simulation mode: ", "", false, 0, ""},
      {"generate-only with an address", false, true, false, "", alice.String(), "", "", true, 0, ""},
      {"generate-only with a name", false, true, true, "", "alice", "", "alice", true, 1, ""},
      {"no keyring", false, false, false, "", "alice", "no keyring is set", "", false, 0, ""},
  };
  for (const Case& c : cases) {
    ring->lookups = 0;
    Context ctx;
    ctx.Simulate = c.simulate;
    ctx.GenerateOnly = c.generate_only;
    ctx.KeyringDefaultKeyName = c.default_key;
    std::ostringstream notices;
    auto got = GetFromFields(ctx, c.use_ring ? ring : nullptr, c.from, notices);
    EXPECT_EQ(ring->lookups, c.lookups) << c.what;
    EXPECT_EQ(notices.str(), c.notice) << c.what;
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().Message().substr(0, c.error.size()), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    EXPECT_EQ(got->Name, c.name) << c.what;
    EXPECT_EQ(got->Address == alice, c.address) << c.what;
    EXPECT_EQ(got->Type, c.name.empty() ? crypto::keyring::KeyType::kLocal : crypto::keyring::KeyType::kOffline)
        << c.what;
  }
}

// Takes writes of up to `room` bytes in all, then fails.
class ShortBuf final : public std::streambuf {
 public:
  explicit ShortBuf(size_t room) : room_(room) {}
  const std::string& str() const { return got_; }

 protected:
  // All or nothing: a write longer than the room left stores no byte and returns 0, which the
  // stream turns into a failed state. With room 3, a write of 7 leaves str() empty; with room 7 it
  // fits and the next byte fails.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (static_cast<size_t>(n) > room_) return 0;
    room_ -= static_cast<size_t>(n);
    got_.append(s, static_cast<size_t>(n));
    return n;
  }
  // No put area is set up, so single characters arrive here and go through xsputn to count against
  // the same room. An eof argument carries no character to store and is answered with success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  size_t room_;
  std::string got_;
};

TEST(ClientPrinting, OnlyTextIsYAMLEveryOtherFormatJSONWithOneLineBreak) {
  // zeta precedes alpha here, which shows that JSON output keeps the given order while YAML output
  // sorts the keys. The string "1" keeps its quotes in YAML, or it would read back as a number.
  const std::string json = R"({"zeta":"1","alpha":{"b":2,"a":[1,2]}})";
  struct Case {
    const char* format;
    std::string want;
  } cases[] = {
      {"text", "alpha:\n  a:\n  - 1\n  - 2\n  b: 2\nzeta: \"1\"\n"},
      {"json", json + "\n"},
      {"", json + "\n"},
      {"JSON", json + "\n"},
      {"Text", json + "\n"},
      {"yaml", json + "\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    Context ctx = Context{}.WithOutput(&out).WithOutputFormat(c.format);
    // An Error tests true when it holds a failure, so EXPECT_FALSE asserts success.
    EXPECT_FALSE(ctx.PrintRaw(json)) << c.format;
    EXPECT_EQ(out.str(), c.want) << c.format;
  }
  // Bytes and strings pass as they are.
  std::ostringstream out;
  const Context text = Context{}.WithOutput(&out).WithOutputFormat("text");
  EXPECT_FALSE(text.PrintBytes("{\"a\":1}"));
  EXPECT_FALSE(text.PrintString("no break"));
  EXPECT_EQ(out.str(), "{\"a\":1}no break");
}

TEST(ClientPrinting, ProtoAndFailures) {
  halvoro::tx::v1beta1::BroadcastTxRequest req;
  // Bytes fields print as base64: 01 02 gives the bits 000000 010000 0010, padded to "AQI=". The
  // enum prints by name.
  req.set_tx_bytes(std::string("\x01\x02", 2));
  req.set_mode(halvoro::tx::v1beta1::BROADCAST_MODE_SYNC);
  std::ostringstream out;
  EXPECT_FALSE(Context{}.WithOutput(&out).PrintProto(req));
  EXPECT_EQ(out.str(), "{\"tx_bytes\":\"AQI=\",\"mode\":\"BROADCAST_MODE_SYNC\"}\n");

  // Bad JSON under "text" is refused before anything is written.
  std::ostringstream none;
  EXPECT_TRUE(Context{}.WithOutput(&none).WithOutputFormat("text").PrintRaw("{\"a\":"));
  EXPECT_EQ(none.str(), "");

  // A failed write is reported and no line break follows it.
  ShortBuf buf(3);
  std::ostream short_out(&buf);
  EXPECT_TRUE(Context{}.WithOutput(&short_out).PrintRaw("{\"a\":1}"));
  EXPECT_EQ(buf.str(), "");
  // Seven bytes take the JSON exactly and leave no room for the line break. The call must report a
  // failure although the whole value is already out.
  ShortBuf exact(7);
  std::ostream exact_out(&exact);
  EXPECT_TRUE(Context{}.WithOutput(&exact_out).PrintRaw("{\"a\":1}"));
  EXPECT_EQ(exact.str(), "{\"a\":1}");
}

TEST(ClientPrompts, Validators) {
  EXPECT_EQ(ValidatePromptNotEmpty("").Message(), "input cannot be empty");
  // A single space counts as input: the text is not trimmed before the check.
  EXPECT_FALSE(ValidatePromptNotEmpty(" "));

  const core::Bytes raw(20, '\x05');
  for (const std::string& ok :
       {types::AccAddress(raw).String(), types::ValAddress(raw).String(), types::ConsAddress(raw).String()}) {
    EXPECT_FALSE(ValidatePromptAddress(ok)) << ok;
  }
  const errors::Error bad = ValidatePromptAddress("notanaddress");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Message().rfind("invalid address: ", 0), 0u) << bad.Message();
  EXPECT_EQ(bad.Message(), "invalid address: " + types::ConsAddressFromBech32("notanaddress").error().Message());

  EXPECT_FALSE(ValidatePromptCoins("10stake,5atom"));
  for (const char* text : {"stake", "10", "-1stake"}) {
    const errors::Error err = ValidatePromptCoins(text);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(err.Message(), "invalid coins: " + types::ParseCoinsNormalized(text).error().Message()) << text;
  }
}

// The rows follow one rule: a space goes before each capital from the third character on, counted
// in characters and not bytes. In "ABCDef" the C and D are third and fourth, giving "AB C Def"; in
// "aB" the capital is second and stays.
TEST(ClientPrompts, CamelCaseToString) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"MsgSend", "Msg Send"},
      {"ABCDef", "AB C Def"},
      {"aB", "aB"},
      {"", ""},
      {"a", "a"},
      {"aBC", "aB C"},
      {"Amount", "Amount"},
      {"voteOption", "vote Option"},
      {"\xC3\xA9t\xC3\x89tat", "\xC3\xA9t \xC3\x89tat"},  // étÉtat: a non-ASCII capital splits too
      {"x1Y2", "x1 Y2"},
  };
  for (const Case& c : cases) EXPECT_EQ(CamelCaseToString(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace framework::client
