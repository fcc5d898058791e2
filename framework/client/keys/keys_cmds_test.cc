// The keys group's commands run in process over a memory keyring, every
// question answered from piped input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/client/keys/keys.h"
#include "framework/client/keys/qrcode.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/ledger/fake_device_test.h"
#include "framework/crypto/ledger/ledger.h"
#include "framework/types/config.h"

namespace framework::client::keys {
namespace {

namespace fs = std::filesystem;
namespace kr = ::framework::crypto::keyring;

// The last word carries the checksum, which is why it differs from the others.
const std::string kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// A BIP-39 reference vector (the "legal winner" one).
const std::string kLegal = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// Addresses of kAbandon at m/44'/118'/0'/0/0 (independent Python BIP-32 and
// bech32, as in keys_test.cc).
const std::string kAddr = "halvoro19rl4cm2hmr8afy4kldpxz3fka4jguq0axndf06";
// The 20 address bytes of kAddr as 40 hex digits, in the upper case that parse prints.
const std::string kAddrHex = "28FF5C6D57D8CFD492B6FB42614536ED648E01FD";
// The same 20 bytes as kAddr in the operator form, so one key serves to test both.
const std::string kValAddr = "halvorovaloper19rl4cm2hmr8afy4kldpxz3fka4jguq0a9lapk8";
// The public key behind kAddr. Its 33 bytes make exactly 44 base64 characters without padding, the
// length that key_of below relies on.
const std::string kPubB64 = "Ak9OKtmcNNYLm6YoPJQxqEGK+GcyEpYfl6d7Y3f80Fti";

// The two streams are kept apart because tests check which one a text went to: results belong in
// out, questions and notes in errout.
struct Outcome {
  errors::Error err;
  std::string out, errout;
};

// The keyring lives as long as the fixture, while each Run builds a new command group. Stored keys
// thus carry over from one run to the next and parsed flags do not.
struct Fixture {
  std::shared_ptr<Env> env = std::make_shared<Env>();
  explicit Fixture(std::unique_ptr<kr::Keyring> k = kr::NewInMemory()) { env->Keyring = std::move(k); }
  // The lines of input answer the command's questions in order. With the default empty input, the
  // first question meets the end of input and fails.
  Outcome Run(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    env->Input = &in;
    auto group = Commands(env);
    std::ostringstream out, err;
    group->SetOut(&out);
    group->SetErr(&err);
    // Braces evaluate their elements from left to right, so the command has finished before the
    // two streams are read. Moving the calls into ordinary function arguments would lose that
    // order.
    Outcome r{group->ExecuteArgs(args), out.str(), err.str()};
    // The stream is a local of this call, so the pointer must not outlast it.
    env->Input = nullptr;
    return r;
  }
  // Stores a key directly, without the add command. The mnemonic is fixed and the path alone tells
  // the keys apart; the path ending in 0/0 gives kAddr. A failure is not handled, so use names and
  // paths that are still free.
  kr::Record Add(const std::string& name, const std::string& path) {
    return *env->Keyring->NewAccount(name, kAbandon, "", path, *kr::Secp256k1Algo());
  }
};

// The group is only built and inspected, never run, so an Env without a keyring is enough.
TEST(KeysGroup, CommandsInOrderWithPersistentFlags) {
  auto group = Commands(std::make_shared<Env>());
  std::vector<std::string> names;
  for (const auto& c : group->Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"mnemonic", "add", "export", "import", "import-hex", "list",
                                             "list-key-types", "show", "delete", "rename", "parse", "migrate"}));
  for (const char* f : {"output", "keyring-dir", "keyring-backend"})
    EXPECT_NE(group->PersistentFlags().Lookup(f), nullptr) << f;
  EXPECT_EQ(group->PersistentFlags().Lookup("output")->DefValue, "text");
  EXPECT_NE(group->Long.find("    test        Stores keys insecurely to disk."), std::string::npos);
}

TEST(KeysAddCmd, Ways) {
  Fixture fx;
  fx.Add("a", "m/44'/118'/0'/0/0");
  fx.Add("b", "m/44'/118'/0'/0/1");
  // Sorted by address unless nosort; the listed order otherwise.
  ASSERT_FALSE(fx.Run({"add", "m1", "--multisig", "a,b", "--multisig-threshold", "2"}).err);
  // The order here is b, a, from a repeated flag. The value "ignored" is no valid key, so success
  // shows that --pubkey is not read when --multisig is given.
  ASSERT_FALSE(fx.Run({"add", "m2", "--multisig", "b", "--multisig", "a", "--nosort", "--pubkey", "ignored"}).err);
  const std::string pa = fx.Run({"show", "a", "-p"}).out, pb = fx.Run({"show", "b", "-p"}).out;
  const std::string m1 = fx.Run({"show", "m1", "-p"}).out, m2 = fx.Run({"show", "m2", "-p"}).out;
  // The expected order is computed from the addresses, so the test does not assume which of the
  // two keys sorts first.
  const bool a_first = fx.env->Keyring->Key("a")->PubKey->Address() < fx.env->Keyring->Key("b")->PubKey->Address();
  // Skips the 7 characters of the "key":" marker and takes the 44 base64 characters of the key.
  auto key_of = [](const std::string& s) { return s.substr(s.find("\"key\":\"") + 7, 44); };
  // Both keys appear in the multisig's JSON, so comparing their positions reveals the order in
  // which they were joined.
  EXPECT_EQ(m1.find(key_of(pa)) < m1.find(key_of(pb)), a_first) << m1;
  EXPECT_LT(m2.find(key_of(pb)), m2.find(key_of(pa))) << m2;
  EXPECT_NE(m1.find("\"threshold\":2"), std::string::npos) << m1;
  EXPECT_EQ(fx.env->Keyring->Key("m1")->Type, kr::KeyType::kMulti);

  // JSON and base64 public keys make offline records of the same address
  // (in a keyring without that address).
  Fixture off;
  const std::string json = "{\"@type\":\"/halvoro.crypto.secp256k1.PubKey\",\"key\":\"" + kPubB64 + "\"}";
  Outcome pj = off.Run({"add", "pj", "--pubkey", json, "-o", "json"});
  ASSERT_FALSE(pj.err) << pj.err.Message();
  EXPECT_NE(pj.out.find("\"type\":\"offline\",\"address\":\"" + kAddr + "\""), std::string::npos) << pj.out;
  // The next step adds a key with the same address under another name, so this record has to go
  // first.
  ASSERT_FALSE(off.env->Keyring->Delete("pj"));
  Outcome pb64 = off.Run({"add", "p64", "--pubkey-base64", kPubB64, "-o", "json"});
  ASSERT_FALSE(pb64.err) << pb64.err.Message();
  EXPECT_NE(pb64.out.find("\"address\":\"" + kAddr + "\""), std::string::npos) << pb64.out;

  // Recovered from piped input: stored, the words never printed; algo is
  // another name of key-type.
  Fixture r;
  Outcome rec = r.Run({"add", "k", "--recover", "--algo", "secp256k1"}, kAbandon + "\n");
  ASSERT_FALSE(rec.err) << rec.err.Message();
  EXPECT_NE(rec.out.find("address: " + kAddr), std::string::npos);
  // Both streams are searched together, so the words would be noticed on either.
  EXPECT_EQ((rec.out + rec.errout).find("abandon"), std::string::npos);
  // Interactive: an empty mnemonic answer generates and shows one; a
  // passphrase is asked twice.
  Outcome gen = r.Run({"add", "g", "-i"}, "\n\n");
  ASSERT_FALSE(gen.err) << gen.err.Message();
  // This notice goes with a newly made mnemonic, which the user has to write down. It is expected
  // on the error stream, away from the record.
  EXPECT_NE(gen.errout.find("**Important**"), std::string::npos);
  // Three answers are read: the mnemonic, the passphrase and its repeat. The mismatch stores
  // nothing, so the name h is still free for the next run.
  EXPECT_EQ(r.Run({"add", "h", "-i"}, kAbandon + "\npw\nother\n").err.Message(), "passphrases don't match");
  Outcome pw = r.Run({"add", "h", "-i", "-o", "json"}, kAbandon + "\npw\npw\n");
  ASSERT_FALSE(pw.err) << pw.err.Message();
  EXPECT_EQ(pw.out.find(kAddr), std::string::npos) << "a passphrase changes the key";
  // In interactive mode the JSON holds the mnemonic even though the user typed it, unlike the
  // --recover run above.
  EXPECT_NE(pw.out.find("\"mnemonic\":\"" + kAbandon + "\""), std::string::npos);
  // A dry run asks nothing and stores nothing, even with a multisig list.
  Outcome dry = r.Run({"add", "k", "--dry-run", "--multisig", "nobody"});
  ASSERT_FALSE(dry.err) << dry.err.Message();
  // The name k was taken before the dry run. Its old address shows that the key was not replaced,
  // and the run's success without input shows that no overwrite question was asked.
  EXPECT_EQ(r.env->Keyring->Key("k")->GetAddress()->String(), kAddr);
}

// Each row must fail with its exact message and leave no key x behind. The later part covers
// recovery from a file and an overwrite that fails half way.
TEST(KeysAddCmd, Failures) {
  Fixture fx;
  fx.Add("a", "m/44'/118'/0'/0/0");
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::string dir = fs::temp_directory_path() / ("keysadd" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // command reads it. The line feed at its end is the point of this file.
  std::ofstream(dir + "/nl") << kLegal << "\n";
  struct Case {
    std::vector<std::string> args;
    std::string input, message;
  };
  const Case cases[] = {
      {{"add", " "}, "", "the provided name is invalid or empty after trimming whitespace"},
      {{"add", "x", "--key-type", "sr25519"}, "", "sr25519: unsupported signing algo"},
      {{"add", "a"}, "n\n", "aborted"},
      {{"add", "x", "--multisig", "a,a"}, "", "duplicate multisig keys: a"},
      {{"add", "x", "--multisig", "a", "--multisig-threshold", "2"}, "", "threshold k of n multisignature: 1 < 2"},
      {{"add", "x", "--multisig", "a", "--multisig-threshold", "0"}, "", "threshold must be a positive integer"},
      {{"add", "x", "--pubkey", "{}", "--pubkey-base64", "AA=="},
       "",
       "flags pubkey and pubkey-base64 cannot be used simultaneously"},
      {{"add", "x", "--ledger", "--hd-path", "m/44'/118'/0'/0/0"}, "", "cannot set custom bip32 path with ledger"},
      {{"add", "x", "--recover"}, "abandon abandon\n", "invalid mnemonic"},
      {{"add", "x", "--recover"}, "", "EOF"},
      {{"add", "x", "--output", "yaml"}, "", "invalid output format yaml"},
      {{"add", "x", "--ledger"}, "", "failed to generate ledger key"},
  };
  for (const auto& c : cases) {
    Outcome o = fx.Run(c.args, c.input);
    EXPECT_EQ(o.err.Message(), c.message) << c.args[1] << " " << c.args.back();
    // Checked after each row, so a key stored by mistake is reported at the row that caused it and
    // does not disturb the ones after it.
    EXPECT_FALSE(fx.env->Keyring->Key("x").has_value()) << "stored on failure: " << c.message;
  }
  // The file's line break passes the word test and fails in the derivation.
  Outcome nl = fx.Run({"add", "x", "--recover", "--source", dir + "/nl"});
  EXPECT_TRUE(nl.err);
  EXPECT_FALSE(fx.env->Keyring->Key("x").has_value());
  // The same words without the line feed are accepted, which pins the failure above on the line
  // break alone.
  std::ofstream(dir + "/ok") << kLegal;
  EXPECT_FALSE(fx.Run({"add", "x", "--recover", "--source", dir + "/ok"}).err);
  // An overwrite whose new mnemonic fails keeps the old key.
  EXPECT_TRUE(fx.Run({"add", "a", "--recover", "--source", dir + "/nl"}, "y\n").err);
  // Done before the assertions that can leave the test early, so the directory is removed even
  // when they fail.
  fs::remove_all(dir);
  auto kept = fx.env->Keyring->Key("a");
  ASSERT_TRUE(kept) << "the old key is gone: " << kept.error().Message();
  auto addr = kept->GetAddress();
  ASSERT_TRUE(addr) << addr.error().Message();
  // The address must still be the one from kAbandon: the answer y allowed the overwrite, but the
  // new mnemonic could not be derived.
  EXPECT_EQ(addr->String(), kAddr);
}

// A store that fails its n-th write (Set or Remove) once armed.
class FailingStore : public kr::Store {
 public:
  explicit FailingStore(std::unique_ptr<kr::Store> s) : s_(std::move(s)) {}
  errors::Result<core::Bytes> Get(std::string_view k) const override { return s_->Get(k); }
  // A failed write never reaches the wrapped store, so it changes nothing there.
  errors::Error Set(std::string_view k, core::BytesView d) override { return Fail() ? Err() : s_->Set(k, d); }
  errors::Error Remove(std::string_view k) override { return Fail() ? Err() : s_->Remove(k); }
  errors::Result<std::vector<std::string>> Keys() const override { return s_->Keys(); }
  errors::Result<std::unique_ptr<Lock>> LockWrites() override { return s_->LockWrites(); }
  // Counting starts only once this is above 0, so keys added before that do not use up any of the
  // n.
  int fail_at = 0;  // 0: never
  int calls = 0;

 private:
  // Exactly one write fails. With fail_at 3 the first two pass, the third fails and the fourth
  // passes again, so a command that tries to restore the old key is able to.
  bool Fail() { return fail_at > 0 && ++calls == fail_at; }
  static errors::Error Err() { return errors::New("disk full"); }
  std::unique_ptr<kr::Store> s_;
};

// Overwrites a key again and again, each time with a different write failing. Whatever the moment
// of failure, the name must still lead to the old key or to the new one.
TEST(KeysAddCmd, OverwriteNeverLosesTheKey) {
  std::string new_addr;
  {
    // A separate keyring supplies the address that kLegal gives through the add command, so the
    // expected value uses the same default path as the overwrite.
    Fixture probe;
    ASSERT_FALSE(probe.Run({"add", "n", "--recover"}, kLegal + "\n").err);
    new_addr = probe.env->Keyring->Key("n")->GetAddress()->String();
  }
  bool failed_once = false;
  // The bound is meant to exceed the number of writes in one overwrite. Once n is past the last
  // write nothing fails, and the run must end with the new key.
  for (int n = 1; n <= 12; ++n) {
    auto store = std::make_unique<FailingStore>(kr::NewMemoryStore());
    // Taken before the store is moved into the keystore. It stays usable because fx keeps the
    // keystore alive to the end of the loop body.
    FailingStore* raw = store.get();
    Fixture fx(kr::NewKeystore(std::move(store), "memory"));
    fx.Add("alice", "m/44'/118'/0'/0/0");
    // Armed only after alice is stored, so n counts the writes of the overwrite alone.
    raw->fail_at = n;
    raw->calls = 0;
    // The first line agrees to the overwrite and the second is the new mnemonic.
    Outcome o = fx.Run({"add", "alice", "--recover"}, "y\n" + kLegal + "\n");
    failed_once = failed_once || static_cast<bool>(o.err);
    // Disarmed so that the lookup below cannot run into the failure itself.
    raw->fail_at = 0;
    auto r = fx.env->Keyring->Key("alice");
    ASSERT_TRUE(r.has_value()) << "no key left when write " << n << " failed";
    const std::string a = r->GetAddress()->String();
    EXPECT_TRUE(a == kAddr || a == new_addr) << n << ": " << a;
    // Success must mean the new key is in place, so a command that hides a failed write and keeps
    // the old key is caught here.
    if (!o.err) {
      EXPECT_EQ(a, new_addr) << n;
    }
  }
  // Makes sure the loop met at least one failing write; otherwise the checks above would have
  // proved nothing about failures.
  EXPECT_TRUE(failed_once);
}

TEST(KeysShowCmd, Views) {
  Fixture fx;
  fx.Add("a", "m/44'/118'/0'/0/0");
  fx.Add("b", "m/44'/118'/0'/0/1");
  // The argument is an address and not a name, so this goes through the second lookup in fetchKey.
  EXPECT_EQ(fx.Run({"show", kAddr, "-a"}).out, kAddr + "\n");
  EXPECT_EQ(fx.Run({"show", "a", "-a", "--bech", "val"}).out, kValAddr + "\n");
  Outcome two = fx.Run({"show", "b", "a", "--multisig-threshold", "2", "-o", "json"});
  ASSERT_FALSE(two.err) << two.err.Message();
  // The name is empty because the joined record is made for display and never stored.
  EXPECT_TRUE(two.out.starts_with("{\"name\":\"\",\"type\":\"multi\",\"address\":\"halvoro1")) << two.out;
  // The run succeeds: the same key counts twice and the default threshold of 1 is met.
  Outcome dup = fx.Run({"show", "a", "a"});
  ASSERT_FALSE(dup.err);
  EXPECT_EQ(dup.errout, "WARNING: duplicate keys found: a.\n\n");
  Outcome qr = fx.Run({"show", "a", "-a", "--qrcode"});
  EXPECT_TRUE(qr.out.ends_with("\n" + kAddr + "\n"));
  // The drawing comes first and the plain address follows on its own line, so the address can
  // still be read without a scanner.
  EXPECT_EQ(qr.out, *QRCodeText(kAddr) + kAddr + "\n");
  // The full block is one of the characters the drawing is made of, so its absence shows that -p
  // ignores --qrcode.
  EXPECT_EQ(fx.Run({"show", "a", "-p", "--qrcode"}).out.find("\u2588"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    std::string message, out;
  };
  // The out member is a prefix of the expected output. In the last three rows it is not empty,
  // because the record or key is printed before the device step refuses: "{" opens a public key's
  // JSON and "- address" the text list.
  const Case cases[] = {
      {{"show", "a", "-a", "-p"}, "cannot use both --address and --pubkey at once", ""},
      {{"show", "a", "-a", "-o", "text"}, "cannot use --output with --address or --pubkey", ""},
      {{"show", "a", "--bech", "xyz"}, "invalid Bech32 prefix encoding provided: xyz", ""},
      {{"show", "a", "b", "--multisig-threshold", "3"}, "threshold k of n multisignature: 2 < 3", ""},
      {{"show", "a", "-o", "yaml"}, "invalid output format yaml", ""},
      {{"show", "a", "-d", "-p"}, "the device flag (-d) can only be used for addresses not pubkeys", "{"},
      {{"show", "a", "-d", "--bech", "val"}, "the device flag (-d) can only be used for accounts", "- address"},
      {{"show", "a", "-d"},
       "the device flag (-d) can only be used for accounts stored in devices",
       "- address: " + kAddr},
  };
  for (const auto& c : cases) {
    Outcome o = fx.Run(c.args);
    EXPECT_EQ(o.err.Message(), c.message);
    EXPECT_TRUE(o.out.starts_with(c.out)) << c.message << ": " << o.out;
  }
}

// Device references through the stand-in device: any key type stores a
// secp256k1 reference, and -d checks the address on the device after the
// record is printed.
TEST(KeysShowCmd, DeviceChecks) {
  namespace ledger = crypto::ledger;
  // The test keeps its own share of the device's state, so it can swap the secret later while the
  // commands use the same device.
  auto device = std::make_shared<ledger::testing::FakeDeviceState>();
  ledger::SetDiscoverLedger(ledger::testing::FakeDiscovery(device));
  Fixture fx;
  Outcome add = fx.Run({"add", "dev", "--ledger", "--key-type", "ml_dsa_65", "--index", "3", "-o", "json"});
  ASSERT_FALSE(add.err) << add.err.Message();
  EXPECT_NE(add.out.find("\"type\":\"ledger\""), std::string::npos) << add.out;
  auto r = fx.env->Keyring->Key("dev");
  EXPECT_EQ(r->PubKey->Type(), "secp256k1");
  // The value of --index ends up as the last part of the path.
  EXPECT_EQ(r->GetPath()->String(), "m/44'/118'/0'/0/3");
  Outcome shown = fx.Run({"show", "dev", "-d", "-a"});
  EXPECT_FALSE(shown.err) << shown.err.Message();
  // When the device agrees, -d adds nothing to standard output, so only the address line is
  // expected.
  EXPECT_EQ(shown.out, r->GetAddress()->String() + "\n");
  // With another secret the device derives another key at the same path, which no longer matches
  // the public key stored in the record.
  device->secret = core::Bytes(32, '\x09');
  Outcome other = fx.Run({"show", "dev", "-d"});
  EXPECT_EQ(other.err.Message(),
            "the key's pubkey does not match with the one retrieved from Ledger. Check that the HD path and device are "
            "the correct ones");
  // The record is on standard output although the command failed, as the device is asked only
  // after printing.
  EXPECT_TRUE(other.out.starts_with("- address: ")) << other.out;
  ledger::ResetOptions();
}

TEST(KeysListCmd, Forms) {
  Fixture fx;
  EXPECT_EQ(fx.Run({"list"}).out, "No records were found in keyring\n");
  // The array has no line feed after it, unlike the text form.
  EXPECT_EQ(fx.Run({"list", "-o", "json"}).out, "[]");
  // The keyring is still empty here, so this also shows that the format is checked before the
  // records are looked at.
  EXPECT_EQ(fx.Run({"list", "-o", "yaml"}).err.Message(), "invalid output format yaml");
  fx.Add("a", "m/44'/118'/0'/0/0");
  EXPECT_EQ(fx.Run({"list", "-n"}).out, "a\n");
  // The text form lists the members by alphabet and not in the order of the JSON. The public key
  // is one quoted string of JSON, and an extra line feed closes the list.
  EXPECT_EQ(fx.Run({"list"}).out,
            "- address: " + kAddr +
                "\n  name: a\n  pubkey: '{\"@type\":\"/halvoro.crypto.secp256k1.PubKey\",\"key\":\"" + kPubB64 +
                "\"}'\n  type: local\n\n");
}

TEST(KeysOtherCmds, DeleteRename) {
  Fixture fx;
  fx.Add("a", "m/44'/118'/0'/0/0");
  fx.Add("b", "m/44'/118'/0'/0/1");
  // Only one answer is given for two names: a missing key is reported without a question, so the y
  // goes to a.
  Outcome d = fx.Run({"delete", "nobody", "a"}, "y\n");
  ASSERT_FALSE(d.err);
  EXPECT_EQ(d.errout, "key nobody not found\nKey deleted forever (uh oh!)\n");
  EXPECT_FALSE(fx.env->Keyring->Key("a").has_value());
  // Saying no is a normal outcome and gives no error; only the key that is still there shows what
  // happened.
  EXPECT_FALSE(fx.Run({"delete", "b"}, "n\n").err);
  EXPECT_TRUE(fx.env->Keyring->Key("b").has_value());
  EXPECT_EQ(fx.Run({"rename", "b", "  "}).err.Message(),
            "the new name cannot be empty or consist solely of whitespace");
  // As with delete, a refusal gives no error and leaves the key under its old name.
  Outcome refused = fx.Run({"rename", "b", "c"}, "n\n");
  EXPECT_FALSE(refused.err);
  EXPECT_TRUE(fx.env->Keyring->Key("b").has_value());
  // No input is supplied, so a question asked in spite of -y would end in an error.
  Outcome ok = fx.Run({"rename", "b", "c", "-y"});
  ASSERT_FALSE(ok.err) << ok.err.Message();
  EXPECT_EQ(ok.errout, "Key was successfully renamed from b to c\n");
  EXPECT_TRUE(fx.env->Keyring->Key("c").has_value());
}

TEST(KeysOtherCmds, ExportImport) {
  Fixture fx;
  fx.Add("a", "m/44'/118'/0'/0/0");
  EXPECT_EQ(fx.Run({"export", "a", "--unsafe"}).err.Message(),
            "the flags unsafe and unarmored-hex must be used together");
  Outcome hex = fx.Run({"export", "a", "--unsafe", "--unarmored-hex", "-y"});
  ASSERT_FALSE(hex.err) << hex.err.Message();
  // A 32-byte private key makes 64 hex digits, and the line feed is the 65th character.
  ASSERT_EQ(hex.out.size(), 65u);
  // The first character that is not a lower-case hex digit stands at index 64, so everything
  // before it is part of the key.
  EXPECT_EQ(hex.out.find_first_not_of("0123456789abcdef"), 64u);
  EXPECT_EQ(fx.Run({"export", "a", "--unsafe", "--unarmored-hex"}, "n\n").out, "");
  // The password "short" has 5 characters, below the minimum of 8 that the message states.
  EXPECT_EQ(fx.Run({"export", "a"}, "short\n").err.Message(), "password must be at least 8 characters");
  // import-hex reads the key from the input when no argument holds it.
  Fixture other;
  // The export is fed back unchanged, line feed included, so import-hex has to cope with what
  // export prints. The same address below proves the round trip.
  ASSERT_FALSE(other.Run({"import-hex", "h"}, hex.out).err);
  EXPECT_EQ(other.env->Keyring->Key("h")->GetAddress()->String(), kAddr);
  EXPECT_EQ(other.Run({"import-hex", " ", "00"}).err.Message(),
            "the provided name is invalid or empty after trimming whitespace");
}

TEST(KeysOtherCmds, MnemonicParseKeyTypes) {
  Fixture fx;
  // These lengths sit on both sides of the limit: at 6 bits a character, 43 characters hold 258
  // bits and 42 only 252, against the 256 needed.
  const std::string e42(42, 'x'), e43(43, 'x');
  EXPECT_EQ(fx.Run({"mnemonic", "--unsafe-entropy"}, e42 + "\n").err.Message(),
            "256-bits is 43 characters in Base-64, and 100 in Base-6. You entered 42, and probably want more");
  // The first line is the entropy and the second confirms it.
  Outcome m1 = fx.Run({"mnemonic", "--unsafe-entropy"}, e43 + "\ny\n");
  ASSERT_FALSE(m1.err) << m1.err.Message();
  // The same entropy has to give the same words, and -y takes the place of the second answer.
  EXPECT_EQ(m1.out, fx.Run({"mnemonic", "--unsafe-entropy", "-y"}, e43 + "\n").out);
  // 24 words have 23 spaces between them: 256 bits and 8 checksum bits make 264, at 11 bits a
  // word.
  EXPECT_EQ(std::count(m1.out.begin(), m1.out.end(), ' '), 23);
  EXPECT_EQ(fx.Run({"mnemonic", "--unsafe-entropy"}, e43 + "\nn\n").out, "");

  types::GetConfig().Seal();
  EXPECT_EQ(fx.Run({"parse", kAddr}).out, "bytes: " + kAddrHex + "\nhuman: halvoro\n\n");
  Outcome hex = fx.Run({"parse", kAddrHex, "-o", "json"});
  // Given hex, parse prints the same bytes under each prefix, with the account address first and
  // the account public key form next.
  EXPECT_TRUE(hex.out.starts_with("{\"formats\":[\"" + kAddr + "\",\"halvoropub1")) << hex.out;
  // The comma at the start and the joined text check the order as well: the operator address comes
  // directly before the operator public key form.
  EXPECT_NE(hex.out.find(",\"" + kValAddr + "\",\"halvorovaloperpub1"), std::string::npos);
  EXPECT_NE(hex.out.find("\"halvorovalcons1"), std::string::npos);
  EXPECT_EQ(fx.Run({"parse", " "}).err.Message(), "couldn't parse empty input");
  EXPECT_EQ(fx.Run({"parse", "xyz"}).err.Message(), "couldn't find valid bech32 nor hex data");
  EXPECT_EQ(fx.Run({"list-key-types"}).out, "Supported key types/algos:\n\"secp256k1,ml_dsa_65\"\n");
  EXPECT_EQ(fx.Run({"migrate"}).out, "Keys migration has been successfully executed.\n");
}

// The drawing of a fixed address equals the committed one, and read back as
// an image it decodes with zbarimg to that address.
TEST(KeysQRCode, GoldenAndDecodes) {
  const std::string golden_path = std::string(QV_KEYS_TESTDATA) + "/qr_halvoro19rl4.txt";
  std::ifstream g(golden_path);
  const std::string golden((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as an empty string, so this reports the path instead of a
  // confusing difference below.
  ASSERT_FALSE(golden.empty()) << golden_path;
  auto drawing = QRCodeText(kAddr);
  ASSERT_TRUE(drawing.has_value());
  EXPECT_EQ(*drawing, golden);

  // Back into modules: a blank half is dark.
  std::vector<std::vector<bool>> rows;
  std::istringstream lines(*drawing);
  for (std::string line; std::getline(lines, line);) {
    std::vector<bool> top, bottom;
    for (size_t i = 0; i < line.size();) {
      // A space is 1 byte, while each block character takes 3 bytes in UTF-8, so the step through
      // the line depends on which one comes next.
      const std::string ch = line[i] == ' ' ? " " : line.substr(i, 3);
      i += ch.size();
      // A lower half block leaves the upper half blank, so the top module is dark; the upper half
      // block in the next line is the reverse. A full block is light in both.
      top.push_back(ch == " " || ch == "\u2584");
      bottom.push_back(ch == " " || ch == "\u2580");
    }
    // One line of text holds two rows of modules, so the image has twice as many rows as the
    // drawing has lines.
    rows.push_back(top);
    rows.push_back(bottom);
  }
  const std::string pbm = fs::temp_directory_path() / ("qr" + std::to_string(::getpid()) + ".pbm");
  {
    // Each module becomes a square of 8 by 8 pixels, large enough for a scanner to read; a row of
    // 10 modules would be 80 pixels wide.
    constexpr int kScale = 8;
    // The enclosing braces close the file before zbarimg opens it, so that no part of the image is
    // still in a buffer.
    std::ofstream f(pbm);
    // P1 is the plain text form of PBM, with the width before the height and 1 for black.
    f << "P1\n" << rows[0].size() * kScale << " " << rows.size() * kScale << "\n";
    for (const auto& row : rows)
      for (int s = 0; s < kScale; ++s) {
        for (bool dark : row)
          for (int t = 0; t < kScale; ++t) f << (dark ? "1 " : "0 ");
        f << "\n";
      }
  }
  // With --raw only the decoded text is printed, without the name of the code type. The tool has
  // to be installed, or the exit status checked below is not 0.
  std::FILE* p = ::popen(("zbarimg --raw -q " + pbm + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string decoded;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) decoded.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  // The line feed at the end is added by zbarimg and is not part of the code.
  EXPECT_EQ(decoded, kAddr + "\n");
  fs::remove(pbm);
}

}  // namespace
}  // namespace framework::client::keys
