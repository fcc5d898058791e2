// The AutoCLI adapter over a memory keyring.
#include "framework/crypto/keyring/autocli.h"

#include <gtest/gtest.h>

#include "framework/crypto/keyring/keystore.h"

namespace framework::crypto::keyring {
namespace {

namespace api = x::tx::signing;

TEST(AutoCLIKeyring, ReadsAndSignsByName) {
  std::shared_ptr<Keyring> kr = NewInMemory();
  // Sixty-four '5' digits are the hex of 32 bytes of 0x55, the length of a secp256k1 private key.
  // ImportPrivKeyHex returns an error, so false means success.
  ASSERT_FALSE(kr->ImportPrivKeyHex("b", std::string(64, '5'), "secp256k1"));
  ASSERT_TRUE(kr->SaveOfflineKey("a", keys::NewPrivKey(keys::kSecp256k1, core::Bytes(32, '\x06'))->PubKey()));
  auto cli = NewAutoCLIKeyring(kr);
  // "b" was stored before "a", so this expects the names sorted rather than in order of insertion.
  EXPECT_EQ(cli->List().value(), (std::vector<std::string>{"a", "b"}));
  auto b = kr->Key("b").value();
  EXPECT_TRUE(cli->GetPubKey("b").value()->Equals(*b.PubKey));
  EXPECT_EQ(cli->LookupAddressByKeyName("b").value(), b.PubKey->Address());
  EXPECT_EQ(cli->GetPubKey("c").error().Message(), "c.info: key not found");

  auto sig = cli->Sign("b", "msg", api::SignMode::kDirect);
  ASSERT_TRUE(sig) << sig.error().Message();
  EXPECT_TRUE(b.PubKey->VerifySignature("msg", *sig));
  EXPECT_EQ(cli->Sign("a", "msg", api::SignMode::kDirect).error().Message(), "cannot sign with offline keys");
  // No framework counterpart: refused before signing.
  EXPECT_EQ(cli->Sign("b", "msg", api::SignMode::kEIP191).error().Message(), "unsupported sign mode SIGN_MODE_EIP_191");
  // With both the name and the mode bad, the lookup error is the one reported: the record is
  // fetched before the mode is judged.
  EXPECT_EQ(cli->Sign("z", "msg", api::SignMode::kEIP191).error().Message(), "z.info: key not found");
}

}  // namespace
}  // namespace framework::crypto::keyring
