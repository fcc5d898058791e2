// `keys add` then `keys show` over the memory and the local-network keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "framework/client/keys/keys.h"
#include "framework/crypto/keyring/keystore.h"

namespace framework::client::keys {
namespace {

namespace fs = std::filesystem;
// The shared seed phrase of the tests. In BIP-39 the last word carries the checksum, so "about"
// cannot be swapped for another "abandon" without making the phrase invalid.
const std::string kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// The bech32 text of the key at m/44'/118'/0'/0/0 of kAbandon, computed with
// an independent Python BIP-32 and bech32 implementation.
const std::string kAddr = "halvoro19rl4cm2hmr8afy4kldpxz3fka4jguq0axndf06";
// The same address bytes, in hexadecimal and under the validator-operator
// prefix (Python bech32 reference encoder).
const std::string kAddrHex = "28ff5c6d57d8cfd492b6fb42614536ed648e01fd";
const std::string kValAddr = "halvorovaloper19rl4cm2hmr8afy4kldpxz3fka4jguq0a9lapk8";
// Text output wraps this JSON in single quotes. JSON output nests it as a string inside JSON,
// which is why the expectation in KeysAddThenShow spells it out again with escaped quotes.
const std::string kPubJSON = "{\"@type\":\"/halvoro.crypto.secp256k1.PubKey\",\"key\":\"Ak9OKtmcNNYLm6YoPJQxqEGK+GcyEpYfl6d7Y3f80Fti\"}";

// What one run leaves behind. The two streams are kept apart because a mnemonic belongs on the
// error stream and must not leak into the result.
struct Outcome {
  errors::Error err;
  std::string out, errout;
};

// Builds a fresh command tree per call, so flags parsed in one run cannot leak into the next; what
// does carry over lives in env, namely the keyring and the input stream. The subcommand name is
// put in front, so {"alice", "-a"} with add false runs as "show alice -a".
Outcome Exec(std::shared_ptr<Env> env, bool add, std::vector<std::string> args) {
  auto root = Commands(env);
  std::ostringstream out, err;
  root->SetOut(&out);
  root->SetErr(&err);
  args.insert(args.begin(), add ? "add" : "show");
  Outcome r;
  r.err = root->ExecuteArgs(args);
  r.out = out.str();
  r.errout = err.str();
  return r;
}

TEST(Keyring, KeysAddThenShow) {
  // mkdtemp overwrites the X characters in place, so it needs a writable buffer, not a temporary
  // string.
  std::string tmpl = (fs::temp_directory_path() / "keysXXXXXX").string();
  std::string dir = ::mkdtemp(tmpl.data());
  // Both passes make their own Env and keyring, so "alice" is a new name at the start of either
  // one and no overwrite question comes up.
  for (std::string backend : {"memory", "test"}) {
    auto env = std::make_shared<Env>();
    env->Keyring = std::shared_ptr<crypto::keyring::Keyring>(std::move(*crypto::keyring::New("Quorvaned", backend, dir)));
    std::istringstream in(kAbandon + "\n");
    // Input is a plain pointer to a local stream, which has to outlive the runs that read it. The
    // single line is used up by the --recover run; the adds of bob and carol must get by without
    // any input.
    env->Input = &in;

    // Recovered: the known address, and the words are never printed.
    Outcome add = Exec(env, true, {"alice", "--recover", "--output", "json"});
    ASSERT_FALSE(add.err) << add.err.Message();
    EXPECT_EQ(add.out, "{\"name\":\"alice\",\"type\":\"local\",\"address\":\"" + kAddr + "\",\"pubkey\":" +
                           "\"{\\\"@type\\\":\\\"/halvoro.crypto.secp256k1.PubKey\\\",\\\"key\\\":\\\"Ak9OKtmcNNYLm6YoPJQxqEGK+GcyEpYfl6d7Y3f80Fti\\\"}\"}\n");
    EXPECT_EQ(add.out.find("abandon"), std::string::npos);
    EXPECT_EQ(add.errout.find("abandon"), std::string::npos);

    Outcome show = Exec(env, false, {"alice", "-a"});
    ASSERT_FALSE(show.err) << show.err.Message();
    EXPECT_EQ(show.out, kAddr + "\n");
    // The same argument slot takes a name or an address. Here the address leads back to alice, and
    // without -a the whole record is printed as a YAML list item followed by a blank line.
    Outcome by_addr = Exec(env, false, {kAddr});
    ASSERT_FALSE(by_addr.err) << by_addr.err.Message();
    EXPECT_EQ(by_addr.out, "- address: " + kAddr + "\n  name: alice\n  pubkey: '" + kPubJSON + "'\n  type: local\n\n");

    // A new key: its words go to the error stream once, in text output.
    Outcome fresh = Exec(env, true, {"bob"});
    ASSERT_FALSE(fresh.err) << fresh.err.Message();
    EXPECT_NE(fresh.errout.find("**Important** write this mnemonic phrase"), std::string::npos);
    EXPECT_NE(fresh.out.find("name: bob"), std::string::npos);
    // With --no-backup the word must be missing from the JSON altogether, both as a field name and
    // as part of a message.
    Outcome hidden = Exec(env, true, {"carol", "--no-backup", "--output", "json"});
    EXPECT_EQ(hidden.out.find("mnemonic"), std::string::npos);

    // Overwrite refused on "n"; a dry run stores nothing.
    std::istringstream no("n\n");
    env->Input = &no;
    // The name alice is taken by now, so add asks before replacing it and reads the "n" from the
    // stream set just above.
    EXPECT_EQ(Exec(env, true, {"alice"}).err.Message(), "aborted");
    EXPECT_FALSE(Exec(env, true, {"dave", "--dry-run"}).err);
    EXPECT_FALSE(env->Keyring->Key("dave").has_value());

    // A single space is not empty as typed; it becomes so by the trimming, and the check has to
    // come after that.
    EXPECT_EQ(Exec(env, true, {" "}).err.Message(), "the provided name is invalid or empty after trimming whitespace");
    EXPECT_EQ(Exec(env, true, {"eve", "--key-type", "sr25519"}).err.Message(), "sr25519: unsupported signing algo");
    std::istringstream bad("abandon abandon\n");
    env->Input = &bad;
    // Two words are no valid BIP-39 length, so the phrase is turned down before a key is derived.
    EXPECT_EQ(Exec(env, true, {"eve", "--recover"}).err.Message(), "invalid mnemonic");
    // Refused before anything is stored.
    EXPECT_EQ(Exec(env, true, {"frank", "--output", "yaml"}).err.Message(), "invalid output format yaml");
    EXPECT_FALSE(env->Keyring->Key("frank").has_value());
    // The name lookup comes first, and the argument is then tried as an address. The message
    // therefore reports the second failure: "nobody" has 6 characters, too few for bech32.
    EXPECT_EQ(Exec(env, false, {"nobody"}).err.Message(),
              "nobody is not a valid name or address: decoding bech32 failed: invalid bech32 string length 6");
  }
  fs::remove_all(dir);
}

// `show` of what is neither a key's name nor the address of a key: the
// argument, then the lookup's own error. The last case is an address entry
// that names alice, who holds another key now.
TEST(Keyring, KeysShowOfNoKey) {
  auto store = crypto::keyring::NewMemoryStore();
  // The pointer is taken before the store moves into the keystore, which owns it from then on. It
  // stays usable while env holds the keyring, and it lets the test write an entry behind the
  // keyring's back.
  crypto::keyring::Store* raw = store.get();
  auto env = std::make_shared<Env>();
  env->Keyring = crypto::keyring::NewKeystore(std::move(store), "memory");
  // The path ends in 1, not 0, so alice's address differs from kAddr although the mnemonic is the
  // same.
  ASSERT_TRUE(env->Keyring->NewAccount("alice", kAbandon, "", "m/44'/118'/0'/0/1", *crypto::keyring::Secp256k1Algo()).has_value());
  // An address entry is keyed by the address in hex plus ".address" and holds the key of the
  // record it belongs to. This one sends kAddr to alice, so the lookup must compare the found
  // record's address with the one asked for.
  ASSERT_FALSE(raw->Set(kAddrHex + ".address", "alice.info"));
  struct Case {
    std::string arg, inner;
    bool not_found;
  };
  // The cases get one step further each time: the first fails to decode, the second decodes but
  // has the wrong prefix, the third is a good address and fails in the store.
  const Case cases[] = {
      {"nobody", "decoding bech32 failed: invalid bech32 string length 6", false},
      {kValAddr, "invalid Bech32 prefix; expected halvoro, got halvorovaloper", false},
      {kAddr, "Invalid key: key with address " + kAddr + " not found: key not found", true},
  };
  for (const auto& c : cases) {
    Outcome show = Exec(env, false, {c.arg});
    ASSERT_TRUE(show.err) << c.arg << " answered " << show.out;
    EXPECT_EQ(show.err.Message(), c.arg + " is not a valid name or address: " + c.inner);
    // The sentinel has to survive the wrapping in the last case and must be absent in the first
    // two, where the store's answer is not what is reported.
    EXPECT_EQ(errors::Is(show.err, crypto::keyring::ErrKeyNotFound()), c.not_found) << c.arg;
    EXPECT_EQ(show.out.find("name: alice"), std::string::npos) << c.arg;
  }
}

TEST(Keyring, KeysList) {
  auto env = std::make_shared<Env>();
  env->Keyring = std::shared_ptr<crypto::keyring::Keyring>(crypto::keyring::NewInMemory());
  // Runs list on its own command tree and returns the standard output; a run that fails marks the
  // test as failed but still returns what was printed.
  auto list = [&](std::vector<std::string> args) {
    auto root = Commands(env);
    std::ostringstream out;
    root->SetOut(&out);
    args.insert(args.begin(), "list");
    EXPECT_FALSE(root->ExecuteArgs(args));
    return out.str();
  };
  // An empty keyring answers differently per form: a sentence in text, an empty array without a
  // line feed in JSON, and nothing at all for names only.
  EXPECT_EQ(list({}), "No records were found in keyring\n");
  EXPECT_EQ(list({"--output", "json"}), "[]");
  EXPECT_EQ(list({"-n", "--output", "json"}), "");
  // bob is stored before alice, so the expectations below show that the listing goes by name and
  // not by order of creation.
  ASSERT_TRUE(env->Keyring->NewAccount("bob", kAbandon, "", "m/44'/118'/0'/0/1", *crypto::keyring::Secp256k1Algo()).has_value());
  ASSERT_TRUE(env->Keyring->NewAccount("alice", kAbandon, "", "m/44'/118'/0'/0/0", *crypto::keyring::Secp256k1Algo()).has_value());
  EXPECT_EQ(list({"-n"}), "alice\nbob\n");
  const std::string json = list({"--output", "json"});
  EXPECT_TRUE(json.starts_with("[{\"name\":\"alice\",\"type\":\"local\",\"address\":\"" + kAddr + "\"")) << json;
  // The separator without spaces shows that both records sit in one array.
  EXPECT_NE(json.find("},{\"name\":\"bob\""), std::string::npos);
  EXPECT_TRUE(list({}).starts_with("- address: " + kAddr + "\n  name: alice\n"));
}

}  // namespace
}  // namespace framework::client::keys
