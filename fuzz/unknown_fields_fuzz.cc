// Transaction body bytes through both unknown-field walkers: the codec's
// (strict and lenient, against the interface registry) and the transaction
// decoder's (against the compiled-in files). What the strict walk accepts
// the lenient one accepts too, without seeing a non-critical field.
#include <string_view>

#include "framework/codec/types/interface_registry.h"
#include "framework/codec/unknownproto/unknownproto.h"
#include "framework/x/tx/decode/unknown.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "halvoro/tx/v1beta1/tx.pb.h"
#include "testpb/testpb.pb.h"

namespace codec = framework::codec;

namespace {

const codec::types::InterfaceType kMsg("types.Msg");

const codec::types::InterfaceRegistry& Registry() {
  static const auto reg = [] {
    auto r = codec::types::NewInterfaceRegistry();
    r->RegisterInterface("halvoro.base.v1beta1.Msg", kMsg,
                         {testpb::MsgSend::default_instance(), testpb::Recursive::default_instance(),
                          testpb::Scalars::default_instance(), testpb::HasAny::default_instance()});
    return r;
  }();
  return *reg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  const auto& body = halvoro::tx::v1beta1::TxBody::default_instance();
  auto strict = codec::unknownproto::RejectUnknownFieldsStrict(b, body, Registry());
  auto lenient = codec::unknownproto::RejectUnknownFields(b, body, true, Registry());
  if (!strict) FUZZ_CHECK(lenient.has_value() && !*lenient);
  auto reflect = framework::x::tx::decode::RejectUnknownFields(b, *body.GetDescriptor(), true,
                                                              framework::x::tx::signing::GlobalFiles());
  (void)reflect;
  return 0;
}
