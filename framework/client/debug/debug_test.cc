#include "framework/client/debug/debug.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/codec/legacy/legacy.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/types/errors.h"

namespace framework::client::debug {
namespace {

// testdata/make_vectors.py
constexpr char kEdHex[] = "8FCA9D6D1F80947FD5E9A05309259746F5F72541121766D5F921339DD061174A";
constexpr char kEdB64[] = "j8qdbR+AlH/V6aBTCSWXRvX3JUESF2bV+SEzndBhF0o=";
constexpr char kEdAddress[] = "AEA14E73D51CFA56D3016C69E660ACB2B866D06A";
constexpr char kEdJSON[] = R"({"type":"olvenar/PubKeyEd25519","value":"j8qdbR+AlH/V6aBTCSWXRvX3JUESF2bV+SEzndBhF0o="})";
constexpr char kEdAcc[] = "halvoropub167uhtjeq3l9f6mglsz28l40f5pfsjfvhgm6lwf2pzgtkd40eyyeem5rpza9qpvrx2w";
constexpr char kEdVal[] = "halvorovaloperpub167uhtjeq3l9f6mglsz28l40f5pfsjfvhgm6lwf2pzgtkd40eyyeem5rpza9qeryenn";
constexpr char kEdCons[] = "halvorovalconspub167uhtjeq3l9f6mglsz28l40f5pfsjfvhgm6lwf2pzgtkd40eyyeem5rpza9q5frlum";
constexpr char kSecpHex[] = "028FCA9D6D1F80947FD5E9A05309259746F5F72541121766D5F921339DD061174A";
constexpr char kSecpAddress[] = "B908A530AC7FAF693D175617B31A758C315DA009";
constexpr char kSecpJSON[] = R"({"type":"olvenar/PubKeySecp256k1","value":"Ao/KnW0fgJR/1emgUwkll0b19yVBEhdm1fkhM53QYRdK"})";
constexpr char kSecpAcc[] =
    "halvoropub1flgm66ppq28u48tdr7qfgl74axs9xzf9jar0tae9gyfpwek4lysn88wsvyt5590u99a";
constexpr char kSecpVal[] =
    "halvorovaloperpub1flgm66ppq28u48tdr7qfgl74axs9xzf9jar0tae9gyfpwek4lysn88wsvyt55pa0gnn";
constexpr char kAddrList[] = "[0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19]";
constexpr char kAddrAcc[] = "halvoro1qqqsyqcyq5rqwzqfpg9scrgwpugpzysne93wpk";
constexpr char kAddrVal[] = "halvorovaloper1qqqsyqcyq5rqwzqfpg9scrgwpugpzysn6fpxct";
constexpr char kAddrCon[] = "halvorovalcons1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnw6j652";

class DebugCmds : public ::testing::Test {
 protected:
  std::string out;
  std::string stdoutText;

  errors::Error run(const std::vector<std::string>& args) {
    static const std::shared_ptr<codec::types::InterfaceRegistry> registry = [] {
      auto r = codec::types::NewInterfaceRegistry();
      crypto::codec::RegisterInterfaces(*r);
      return r;
    }();
    cli::Command root;
    root.Use = "root";
    root.SilenceErrors = true;
    root.SilenceUsage = true;
    client::Context ctx;
    ctx.Codec = codec::ProtoCodec(registry);
    ctx.InterfaceRegistry = registry;
    client::SetCmdClientContext(root, ctx);
    root.AddCommand(Cmd());
    std::ostringstream o, e;
    root.SetOut(&o);
    root.SetErr(&e);
    // raw-bytes writes to the process's standard output.
    std::ostringstream so;
    std::streambuf* saved = std::cout.rdbuf(so.rdbuf());
    errors::Error err = root.ExecuteArgs(args);
    std::cout.rdbuf(saved);
    out = o.str();
    stdoutText = so.str();
    return err;
  }
};

TEST_F(DebugCmds, SevenCommandsWithTheirTexts) {
  auto c = Cmd();
  EXPECT_EQ(c->Use, "debug");
  EXPECT_EQ(c->Short, "Tool for helping with debugging your application");
  std::vector<std::string> uses;
  for (const auto& sub : c->Commands()) uses.push_back(sub->Use);
  EXPECT_EQ(uses, (std::vector<std::string>{"codec", "pubkey [pubkey]", "pubkey-raw [pubkey] -t [{ed25519, secp256k1}]",
                                            "addr [address]", "raw-bytes <raw-bytes>", "prefixes"}));
  const auto pubkeyRaw = PubkeyRawCmd();  // the flag lives in the command
  const cli::Flag* t = pubkeyRaw->Flags().Lookup("type");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Shorthand, "t");
  EXPECT_EQ(t->DefValue, "ed25519");
  EXPECT_EQ(RawBytesCmd()->Example.substr(RawBytesCmd()->Example.find(' ')),
            " debug raw-bytes '[72 101 108 108 111 44 32 112 108 97 121 103 114 111 117 110 100]'");
  // Argument counts are checked before the action.
  errors::Error err = run({"debug", "addr"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "accepts 1 arg(s), received 0");
  err = run({"debug", "pubkey-raw", "a", "b"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "accepts 1 arg(s), received 2");
}

TEST_F(DebugCmds, PubkeyRawReadingsAndTypes) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the whole output, or the error
    bool fails = false;
  };
  const std::string edLines = std::string("Parsed key as ed25519\nAddress: ") + kEdAddress + "\nJSON (base64): " + kEdJSON +
                              "\nBech32 Acc: " + kEdAcc + "\nBech32 Validator Operator: " + kEdVal +
                              "\nBech32 Validator Consensus: " + kEdCons + "\n";
  const std::string edFull = std::string("Hex: ") + kEdHex + "\n" + edLines;
  const std::string secpLines = std::string("Parsed key as secp256k1\nAddress: ") + kSecpAddress +
                                "\nJSON (base64): " + kSecpJSON + "\nBech32 Acc: " + kSecpAcc +
                                "\nBech32 Validator Operator: " + kSecpVal + "\n";
  const std::vector<Case> cases = {
      {{kEdHex}, edFull},
      {{kEdB64}, edFull},
      {{kEdAcc}, edFull},
      {{kEdCons}, edFull},
      {{"--type", "ED25519", kEdHex}, edFull},
      // 33 bytes are secp256k1 whatever the type; no Hex line, an empty consensus form.
      {{kSecpHex}, secpLines + "Bech32 Validator Consensus: \n"},
      {{"-t", "SECP256K1", kSecpHex}, secpLines},
      // A legacy ed25519 text read under the secp256k1 type: no Hex line, no consensus line.
      {{"-t", "secp256k1", kEdAcc}, edLines.substr(0, edLines.find("Bech32 Validator Consensus"))},
      {{"-t", "secp256k1", kEdHex},
       std::string("pubkey '") + kEdHex + "' invalid; expected hex, base64, or bech32 of correct size", true},
      {{"-t", "sr25519", kEdHex}, "invalid pubkey type, expected oneof ed25519 or secp256k1: invalid type", true},
      {{"abcd"}, "pubkey 'abcd' invalid; expected hex, base64, or bech32 of correct size", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"debug", "pubkey-raw"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    errors::Error err = run(args);
    if (c.fails) {
      ASSERT_TRUE(err) << c.args.back();
      EXPECT_EQ(err.Message(), c.want);
      if (c.want.starts_with("invalid pubkey type")) {
        EXPECT_TRUE(errors::Is(err, types::ErrInvalidType));
      }
      continue;
    }
    ASSERT_FALSE(err) << c.args.back() << ": " << err.Message();
    EXPECT_EQ(out, c.want) << c.args.back();
  }
}

TEST_F(DebugCmds, PubkeyFromProtoJSON) {
  ASSERT_FALSE(run({"debug", "pubkey", std::string(R"({"@type":"/halvoro.crypto.ed25519.PubKey","key":")") + kEdB64 + "\"}"}));
  EXPECT_EQ(out, std::string("Address: ") + kEdAddress + "\nPubKey Hex: " +
                     "8fca9d6d1f80947fd5e9a05309259746f5f72541121766d5f921339dd061174a\n");
  EXPECT_TRUE(run({"debug", "pubkey", "{not json"}));
}

TEST_F(DebugCmds, AddrDecodersInOrder) {
  const std::string forms = std::string("Address: ") + kAddrList +
                            "\nAddress (hex): 000102030405060708090A0B0C0D0E0F10111213\nBech32 Acc: " + kAddrAcc +
                            "\nBech32 Val: " + kAddrVal + "\nBech32 Con: " + kAddrCon + "\n";
  for (const std::string& in : {std::string("000102030405060708090a0b0c0d0e0f10111213"), std::string(kAddrAcc),
                                std::string(kAddrVal), std::string(kAddrCon)}) {
    ASSERT_FALSE(run({"debug", "addr", in})) << in;
    EXPECT_EQ(out, forms) << in;
  }
  // An empty argument is empty hex.
  ASSERT_FALSE(run({"debug", "addr", ""}));
  EXPECT_EQ(out, "Address: []\nAddress (hex): \nBech32 Acc: \nBech32 Val: \nBech32 Con: \n");
  errors::Error err = run({"debug", "addr", "nothing"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("expected hex or bech32. Got errors: hex: encoding/hex: invalid byte: U+006E 'n', "
                                        "bech32 acc: "))
      << err.Message();
  EXPECT_NE(err.Message().find(", bech32 val: "), std::string::npos);
  EXPECT_NE(err.Message().find(", bech32 con: "), std::string::npos);
  auto parsed = parseAddress("nothing");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().Message(), err.Message());
}

TEST_F(DebugCmds, RawBytesSignedEightBit) {
  struct Case {
    std::string in, want, err;
  };
  const std::vector<Case> cases = {
      {"[72 101 108 108 111]", "48656C6C6F\n", ""},
      {"[-1 0]", "FF00\n", ""},
      {"[[-128 127]]", "807F\n", ""},
      {"5", "05\n", ""},
      {"[10 21 13 255]", "", "strconv.ParseInt: parsing \"255\": value out of range"},
      {"[]", "", "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"[1  2]", "", "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"[0x10]", "", "strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {"[-129]", "", "strconv.ParseInt: parsing \"-129\": value out of range"},
  };
  for (const auto& c : cases) {
    errors::Error err = run({"debug", "raw-bytes", c.in});
    if (!c.err.empty()) {
      ASSERT_TRUE(err) << c.in;
      EXPECT_EQ(err.Message(), c.err);
      continue;
    }
    ASSERT_FALSE(err) << c.in << ": " << err.Message();
    EXPECT_EQ(stdoutText, c.want) << c.in;
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(DebugCmds, PrefixesAndCodecListings) {
  ASSERT_FALSE(run({"debug", "prefixes"}));
  EXPECT_EQ(out, "Bech32 Acc: halvoro\nBech32 Val: halvorovaloper\nBech32 Con: halvorovalcons\n");
  ASSERT_FALSE(run({"debug", "codec", "list-interfaces"}));
  EXPECT_NE(out.find("halvoro.crypto.PubKey\n"), std::string::npos) << out;
  ASSERT_FALSE(run({"debug", "codec", "list-implementations", "halvoro.crypto.PubKey"}));
  EXPECT_NE(out.find("/halvoro.crypto.ed25519.PubKey\n"), std::string::npos) << out;
  ASSERT_FALSE(run({"debug", "codec", "list-implementations", "no.such.Interface"}));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace framework::client::debug
