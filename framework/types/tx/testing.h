// Test support: a registry over every compiled-in file with "halvoro"
// bech32 addresses, the test messages as Msg, and the key types.
#ifndef FRAMEWORK_TYPES_TX_TESTING_H_
#define FRAMEWORK_TYPES_TX_TESTING_H_

#include <memory>

#include "framework/codec/proto_codec.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/tx/signing/resolvers.h"
#include "testpb/testpb.pb.h"

namespace framework::types::tx::testing {

// 20-byte addresses of the bytes 0x01, 0x02 and 0x03 repeated.
inline constexpr char kAddr1[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
inline constexpr char kAddr2[] = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9";
inline constexpr char kAddr3[] = "halvoro1qvpsxqcrqvpsxqcrqvpsxqcrqvpsxqcrc5xwuy";

// The object is allocated once and never freed, so the reference stays valid during static
// destruction too. MsgInterface in tx.cc has the same text but is a separate object.
inline const codec::types::InterfaceType& TestMsgInterface() {
  static const auto* t = new codec::types::InterfaceType("types.Msg");
  return *t;
}

inline std::shared_ptr<codec::types::InterfaceRegistry> NewRegistry() {
  // The options are moved into the new registry, so files and address codecs must be set before
  // that call. Account and validator addresses get different prefixes, and text with the wrong one
  // does not decode.
  codec::types::InterfaceRegistryOptions o;
  o.ProtoFiles = &x::tx::signing::GlobalFiles();
  o.SigningOptions.AddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
  o.SigningOptions.ValidatorAddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
  auto reg = codec::types::NewInterfaceRegistryWithOptions(std::move(o)).value();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", TestMsgInterface(),
                         {testpb::MsgSend::default_instance(), testpb::TwoSigners::default_instance()});
  // The unqualified name finds the function of the enclosing tx namespace, which adds Tx, message
  // responses and extension options. The key types come from the separate call below it.
  RegisterInterfaces(*reg);
  crypto::codec::RegisterInterfaces(*reg);
  return reg;
}

// Nothing is checked here. The amount is plain text, so a test can pass a negative or malformed
// number to exercise a failure path.
inline std::shared_ptr<testpb::MsgSend> Send(const char* from, const char* to, const char* amount = "10") {
  auto m = std::make_shared<testpb::MsgSend>();
  m->set_from_address(from);
  m->set_to_address(to);
  auto* c = m->add_amount();
  c->set_denom("stake");
  c->set_amount(amount);
  return m;
}

}  // namespace framework::types::tx::testing

#endif  // FRAMEWORK_TYPES_TX_TESTING_H_
