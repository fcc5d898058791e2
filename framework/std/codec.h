// The standard registrations the application assembly runs on its codecs
// before any module's own: the framework's message, transaction and key
// types, and the engine's evidence. Start-up only, on one thread.
#ifndef FRAMEWORK_STD_CODEC_H_
#define FRAMEWORK_STD_CODEC_H_

namespace framework::codec {
class LegacyLodex;
namespace types {
class InterfaceRegistry;
}  // namespace types
}  // namespace framework::codec

// Not "std": a namespace of that name inside framework would hide ::std.
namespace framework::std_ {

// In this order: the message and transaction interfaces, the key types, the
// evidence types.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

// In this order: "halvoro.base.v1beta1.Msg" without implementations; the
// transaction interfaces ("halvoro.tx.v1beta1.MsgResponse",
// "halvoro.tx.v1beta1.Tx" with the transaction, and
// "halvoro.tx.v1beta1.TxExtensionOptionI"); "halvoro.crypto.PubKey" and
// "halvoro.crypto.PrivKey" with their key types.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

}  // namespace framework::std_

#endif  // FRAMEWORK_STD_CODEC_H_
