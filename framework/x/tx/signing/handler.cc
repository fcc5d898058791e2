/*
 * Names sign modes, sends each signing request to the handler registered for its mode, and encodes
 * sign documents reproducibly.
 */
#include "framework/x/tx/signing/handler.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

#include "framework/errors/panic.h"

namespace framework::x::tx::signing {

std::string SignModeName(SignMode mode) {
  switch (mode) {
    case SignMode::kUnspecified: return "SIGN_MODE_UNSPECIFIED";
    case SignMode::kDirect: return "SIGN_MODE_DIRECT";
    case SignMode::kDirectAux: return "SIGN_MODE_DIRECT_AUX";
    case SignMode::kLegacyLodexJSON: return "SIGN_MODE_LEGACY_LODEX_JSON";
    case SignMode::kEIP191: return "SIGN_MODE_EIP_191";
  }
  // Reached by values outside the enumerators: 2 gives "2".
  return std::to_string(static_cast<int32_t>(mode));
}

HandlerMap::HandlerMap(const std::vector<SignModeHandlerPtr>& handlers) {
  if (handlers.empty()) throw errors::Panic("no handlers");
  // Checks the whole list first, since the code below dereferences every entry.
  for (const auto& h : handlers) {
    if (!h) throw errors::Panic("nil handler");
  }
  default_mode_ = handlers.front()->Mode();
  for (const auto& h : handlers) {
    const SignMode m = h->Mode();
    // For modes 1, 3, 1 the map ends with two entries, the third handler serving mode 1, while
    // modes_ holds all three.
    handlers_[m] = h;
    modes_.push_back(m);
  }
}

errors::Result<core::Bytes> HandlerMap::GetSignBytes(const core::RequestContext& ctx, SignMode mode,
                                                     const SignerData& signer, const TxData& tx) const {
  // The default mode is not substituted here; an unregistered mode fails.
  auto it = handlers_.find(mode);
  if (it == handlers_.end()) return errors::Fail(errors::Newf("unsupported sign mode {}", SignModeName(mode)));
  return it->second->GetSignBytes(ctx, signer, tx);
}

core::Bytes DeterministicBytes(const google::protobuf::Message& msg) {
  core::Bytes out;
  out.reserve(msg.ByteSizeLong());
  {
    // The inner scope matters: the coded stream's destructor trims unused buffer space from the
    // string, so it must run before the return.
    google::protobuf::io::StringOutputStream raw(&out);
    google::protobuf::io::CodedOutputStream cos(&raw);
    cos.SetSerializationDeterministic(true);
    if (!msg.SerializeToCodedStream(&cos)) throw errors::Panic("failed to marshal " + msg.GetDescriptor()->full_name());
  }
  return out;
}

}  // namespace framework::x::tx::signing
