// Key creation over a recording in-memory keyring.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/crypto/keys/keys.h"
#include "framework/testutil/sims/keys.h"

namespace framework::testutil::sims {
namespace {

namespace kr = ::framework::crypto::keyring;

// Keys from a fixed secret per name; records every call.
class MemKeyring final : public kr::Keyring {
 public:
  // The transparent comparator std::less<> lets find take a string_view without building a string.
  std::map<std::string, kr::Record, std::less<>> records;
  // Holds the calls that change the keyring, in order. Key and KeyByAddress add nothing, so an
  // empty list means that nothing was deleted or created.
  std::vector<std::string> calls;
  bool failDelete = false;

  errors::Result<kr::Record> Key(std::string_view uid) const override {
    auto it = records.find(uid);
    if (it == records.end()) return errors::Fail(errors::Newf("{}.info: key not found", uid));
    return it->second;
  }
  errors::Result<kr::Record> KeyByAddress(const types::AccAddress&) const override {
    return errors::Fail(errors::New("unused"));
  }
  errors::Error Delete(std::string_view uid) override {
    calls.push_back("delete " + std::string(uid));
    // The attempt is already in calls at this point, but the record stays.
    if (failDelete) return errors::New("locked");
    records.erase(std::string(uid));
    return {};
  }
  errors::Result<kr::Record> NewAccount(std::string_view uid, std::string_view mnemonic, std::string_view pass,
                                        std::string_view path, const kr::SignatureAlgo& algo) override {
    // The brackets make an empty mnemonic or passphrase visible as [].
    calls.push_back(fmt::format("account {} [{}] [{}] {} {}", uid, mnemonic, pass, path, algo.Name()));
    return Store(uid, mnemonic);
  }
  errors::Result<std::pair<kr::Record, std::string>> NewMnemonic(std::string_view uid, kr::Language lang,
                                                                 std::string_view path, std::string_view pass,
                                                                 const kr::SignatureAlgo& algo) override {
    calls.push_back(fmt::format("mnemonic {} {} [{}] {} {}", uid, static_cast<int>(lang), pass, path, algo.Name()));
    return std::pair<kr::Record, std::string>(Store(uid, "fresh words"), "fresh words");
  }

 private:
  // Builds a repeatable private key from the first 32 bytes of the secret, padded with 0x01:
  // "fresh words" fills 11 bytes and leaves 21 of padding. The nonzero padding keeps the key valid
  // even for an empty secret. Secrets that share their first 32 bytes give the same key.
  kr::Record Store(std::string_view uid, std::string_view secret) {
    std::string key(32, '\x01');
    for (size_t i = 0; i < secret.size() && i < 32; ++i) key[i] = secret[i];
    kr::Record r{std::string(uid), crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, key)->PubKey()};
    records[std::string(uid)] = r;
    return r;
  }
};

// The steps share one keyring and depend on their order: the first stores "val", which the later
// ones find as an existing name.
TEST(SimManager, GenerateSaveCoinKey) {
  MemKeyring kb;
  // New seed words, returned with the address of the stored key.
  auto made = GenerateSaveCoinKey(kb, "val", "", false, "secp256k1");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_EQ(made->second, "fresh words");
  EXPECT_EQ(made->first, *kb.records.at("val").GetAddress());
  // The 1 is the numeric value of Language::kEnglish, and [] is the empty passphrase.
  EXPECT_EQ(kb.calls, std::vector<std::string>{"mnemonic val 1 [] m/44'/118'/0'/0/0 secp256k1"});

  // An existing name without overwrite: refused, the keyring untouched.
  kb.calls.clear();
  auto again = GenerateSaveCoinKey(kb, "val", "other words", false, "secp256k1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "key already exists, overwrite is disabled");
  EXPECT_TRUE(kb.calls.empty());

  // With overwrite: deleted first, then made from the given words.
  auto over = GenerateSaveCoinKey(kb, "val", "other words", true, "secp256k1");
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->second, "other words");
  EXPECT_EQ(kb.calls, (std::vector<std::string>{"delete val", "account val [other words] [] m/44'/118'/0'/0/0 secp256k1"}));
  // "other words" and "fresh words" differ within the first 32 bytes, so the stored key and its
  // address change.
  EXPECT_NE(over->first, made->first);

  // "val" still exists, so overwriting reaches Delete, which now fails. The message checked below
  // is the outer one, without the cause "locked".
  kb.failDelete = true;
  auto locked = GenerateSaveCoinKey(kb, "val", "", true, "secp256k1");
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().Message(), "failed to overwrite key");
}

}  // namespace
}  // namespace framework::testutil::sims
