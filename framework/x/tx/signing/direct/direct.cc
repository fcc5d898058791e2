#include "framework/x/tx/signing/direct/direct.h"

#include <cstdint>

#include "framework/errors/panic.h"
#include "google/protobuf/io/coded_stream.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::x::tx::signing::direct {

namespace {

void AppendVarint(core::Bytes& out, uint64_t v) {
  uint8_t buf[10];
  const uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint64ToArray(v, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(end - buf));
}

void AppendBytesField(core::Bytes& out, char tag, core::BytesView b) {
  if (b.empty()) return;
  out.push_back(tag);
  AppendVarint(out, b.size());
  out.append(b);
}

}  // namespace

errors::Result<core::Bytes> SignModeHandler::GetSignBytes(const core::RequestContext&, const SignerData& signer,
                                                          const TxData& tx) const {
  // The SignDoc's deterministic encoding, written straight from the fields
  // instead of copying them into a message first: body bytes (1), auth info
  // bytes (2), chain id (3), account number (4), in that order, each left
  // out at its default value.
  core::Bytes out;
  out.reserve(tx.BodyBytes.size() + tx.AuthInfoBytes.size() + signer.ChainID.size() + 4 * 11);
  AppendBytesField(out, '\x0a', tx.BodyBytes);
  AppendBytesField(out, '\x12', tx.AuthInfoBytes);
  AppendBytesField(out, '\x1a', signer.ChainID);
  if (signer.AccountNumber != 0) {
    out.push_back('\x20');
    AppendVarint(out, signer.AccountNumber);
  }
  // The message's serializer refuses what exceeds its size limit.
  if (out.size() > static_cast<size_t>(INT32_MAX)) {
    throw errors::Panic("failed to marshal " + halvoro::tx::v1beta1::SignDoc::descriptor()->full_name());
  }
  return out;
}

}  // namespace framework::x::tx::signing::direct
