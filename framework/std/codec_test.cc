/*
 * Checks the standard registrations against a real interface registry and a real legacy codec. The
 * first test compares the complete lists of interfaces and implementations, then unpacks values
 * through them; the second looks up sample names and tries to register taken ones again. Since the
 * lists are compared whole, a key type added to the registrations must be added here too.
 */
#include "framework/std/codec.h"

#include <gtest/gtest.h>

#include "framework/codec/codec.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/tx/signing/resolvers.h"
#include "halvoro/crypto/secp256k1/keys.pb.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::std_ {
namespace {

// Builds a new registry on every call, so registrations do not carry over between users. The two
// address codecs differ only in their prefix, one for accounts and one for validators.
std::shared_ptr<codec::types::InterfaceRegistry> NewRegistry() {
  codec::types::InterfaceRegistryOptions o;
  o.ProtoFiles = &x::tx::signing::GlobalFiles();
  o.SigningOptions.AddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
  o.SigningOptions.ValidatorAddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
  return codec::types::NewInterfaceRegistryWithOptions(std::move(o)).value();
}

TEST(StdRegistrations, InterfacesResolveEachNameAndImplementation) {
  auto reg = NewRegistry();
  RegisterInterfaces(*reg);

  // The expected order is by name, not by registration: the crypto interfaces precede the tx ones
  // though they are registered after them.
  EXPECT_EQ(reg->ListAllInterfaces(),
            (std::vector<std::string>{"halvoro.base.v1beta1.Msg", "halvoro.crypto.PrivKey", "halvoro.crypto.PubKey",
                                      "halvoro.tx.v1beta1.MsgResponse", "halvoro.tx.v1beta1.Tx",
                                      "halvoro.tx.v1beta1.TxExtensionOptionI"}));
  // Compares addresses: the registry must return the same interface object, not an equal one.
  EXPECT_EQ(reg->FindInterface("halvoro.base.v1beta1.Msg"), &types::tx::MsgInterface());
  EXPECT_EQ(reg->FindInterface("halvoro.tx.v1beta1.Tx"), &types::tx::HasMsgsInterface());
  EXPECT_EQ(reg->FindInterface("halvoro.crypto.PubKey"), &crypto::keys::PubKeyInterface());

  struct Case {
    const char* iface;
    std::vector<std::string> impls;
  } cases[] = {
      {"halvoro.base.v1beta1.Msg", {}},
      {"halvoro.tx.v1beta1.MsgResponse", {}},
      {"halvoro.tx.v1beta1.TxExtensionOptionI", {}},
      {"halvoro.tx.v1beta1.Tx", {"/halvoro.tx.v1beta1.Tx"}},
      {"halvoro.crypto.PubKey",
       {"/halvoro.crypto.ed25519.PubKey", "/halvoro.crypto.mldsa65.PubKey", "/halvoro.crypto.multisig.LegacyLodexPubKey",
        "/halvoro.crypto.secp256k1.PubKey", "/halvoro.crypto.secp256k1eth.PubKey", "/halvoro.crypto.secp256r1.PubKey"}},
      {"halvoro.crypto.PrivKey",
       {"/halvoro.crypto.ed25519.PrivKey", "/halvoro.crypto.mldsa65.PrivKey", "/halvoro.crypto.secp256k1.PrivKey",
        "/halvoro.crypto.secp256k1eth.PrivKey"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reg->ListImplementations(c.iface), c.impls) << c.iface;
    // Being listed is not enough; each type URL must also resolve. The empty cases skip this loop.
    for (const auto& url : c.impls) EXPECT_TRUE(reg->Resolve(url).has_value()) << url;
  }

  // A packed key unpacks through its interface to the key object.
  auto pk = std::make_shared<halvoro::crypto::secp256k1::PubKey>();
  // A compressed secp256k1 key is 33 bytes: the prefix 0x02 and 32 bytes of x coordinate.
  pk->set_key(std::string(1, '\x02') + std::string(32, '\x07'));
  codec::types::Any any;
  any.TypeUrl = "/halvoro.crypto.secp256k1.PubKey";
  any.Value = pk->SerializeAsString();
  // UnpackAny returns an error that tests true on failure, so false here means success.
  ASSERT_FALSE(reg->UnpackAny(any, "halvoro.crypto.PubKey"));
  // Unpacking leaves the decoded object in the Any's cache; the cast gives null if it is not a
  // PubKey.
  EXPECT_NE(std::dynamic_pointer_cast<const crypto::keys::PubKey>(any.GetCachedValue()), nullptr);
  // The message interface takes any message; the transaction one only Tx.
  auto tx = codec::types::NewAnyWithValue(std::make_shared<halvoro::tx::v1beta1::Tx>()).value();
  EXPECT_FALSE(reg->UnpackAny(tx, "halvoro.tx.v1beta1.Tx"));
  // Built from the URL and bytes alone, because `any` already holds a cached key from the
  // unpacking above.
  codec::types::Any key_as_tx;
  key_as_tx.TypeUrl = any.TypeUrl;
  key_as_tx.Value = any.Value;
  // The key's URL is registered, but under the PubKey interface, so asking for it as a Tx must
  // fail.
  EXPECT_TRUE(reg->UnpackAny(key_as_tx, "halvoro.tx.v1beta1.Tx"));
}

TEST(StdRegistrations, LegacyLodexCodecGetsInterfacesKeysAndEvidence) {
  codec::LegacyLodex cdc;
  RegisterLegacyLodexCodec(cdc);
  // A sample from two of the registration steps: public and private keys from the crypto one, and
  // the evidence type.
  for (const char* name : {"olvenar/PubKeySecp256k1", "olvenar/PubKeyMultisigThreshold", "olvenar/PrivKeyEd25519",
                           "olvenar/DuplicateVoteEvidence"}) {
    EXPECT_NE(cdc.Lodex->FindByName(name), nullptr) << name;
  }
  // The two core interface names are taken.
  EXPECT_ANY_THROW(cdc.RegisterInterface(codec::kMsgInterface));
  // The throw shows that RegisterLegacyLodexCodec had already registered the name.
  EXPECT_ANY_THROW(cdc.RegisterInterface(codec::kTxInterface));
}

}  // namespace
}  // namespace framework::std_
