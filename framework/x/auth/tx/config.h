// TxConfig: the one object through which transactions become bytes and back
// (binary and JSON), signature files are read and written, and the sign-mode
// handlers are reached. Immutable once made; used from any thread (the
// wrappers it makes are not shared).
#ifndef FRAMEWORK_X_AUTH_TX_CONFIG_H_
#define FRAMEWORK_X_AUTH_TX_CONFIG_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/x/auth/tx/builder.h"
#include "framework/x/tx/signing/context.h"
#include "framework/x/tx/signing/handler.h"

namespace framework::x::tx::signing::lodexjson {
class Encoder;
}  // namespace framework::x::tx::signing::lodexjson

namespace framework::x::auth::tx {

using TxDecoder = std::function<errors::Result<std::shared_ptr<Wrapper>>(core::BytesView)>;
using TxEncoder = std::function<errors::Result<core::Bytes>(const Wrapper&)>;
using AppSignMode = types::tx::signing::SignMode;

// [direct, direct-aux, legacy Lodex JSON]: direct is the default.
const std::vector<AppSignMode>& DefaultSignModes();

struct ConfigOptions {
  std::shared_ptr<const x::tx::signing::HandlerMap> SigningHandler;
  std::vector<AppSignMode> EnabledSignModes;
  std::shared_ptr<const x::tx::signing::Context> SigningContext;
  std::shared_ptr<x::tx::signing::Options> SigningOptions;
  std::vector<x::tx::signing::SignModeHandlerPtr> CustomSignModes;
  std::shared_ptr<const x::tx::signing::lodexjson::Encoder> LodexJSONEncoder;
  TxDecoder ProtoDecoder;
  TxEncoder ProtoEncoder;
  TxDecoder JSONDecoder;
  TxEncoder JSONEncoder;
};

class TxConfig {
 public:
  errors::Result<std::string> MarshalSignatureJSON(const std::vector<SignatureV2>& sigs) const;
  std::unique_ptr<Wrapper> NewTxBuilder() const { return std::make_unique<Wrapper>(cdc_); }
  const x::tx::signing::HandlerMap& SignModeHandler() const { return *handler_; }
  const x::tx::signing::Context& SigningContext() const { return *signing_context_; }
  const TxDecoder& GetTxDecoder() const { return decoder_; }
  const TxEncoder& GetTxEncoder() const { return encoder_; }
  const TxDecoder& GetTxJSONDecoder() const { return json_decoder_; }
  const TxEncoder& GetTxJSONEncoder() const { return json_encoder_; }
  errors::Result<std::vector<SignatureV2>> UnmarshalSignatureJSON(std::string_view json) const;
  // A wrapper unchanged, caches included.
  static errors::Result<Wrapper*> WrapTxBuilder(Wrapper* tx);

 private:
  friend errors::Result<std::shared_ptr<TxConfig>> NewTxConfigWithOptions(codec::ProtoCodec, ConfigOptions);
  TxConfig() = default;
  codec::ProtoCodec cdc_;
  std::shared_ptr<const x::tx::signing::HandlerMap> handler_;
  std::shared_ptr<const x::tx::signing::Context> signing_context_;
  TxDecoder decoder_, json_decoder_;
  TxEncoder encoder_, json_encoder_;
};

// Construction errors (signing context, direct-aux handler) are returned;
// an enabled mode other than 1, 3 and 127 panics "nil handler".
errors::Result<std::shared_ptr<TxConfig>> NewTxConfigWithOptions(codec::ProtoCodec cdc, ConfigOptions options);
// Bech32 codecs over the configured account and validator prefixes.
x::tx::signing::Options NewDefaultSigningOptions();
errors::Result<std::shared_ptr<const x::tx::signing::HandlerMap>> NewSigningHandlerMap(const ConfigOptions& options);

// The default coders, bound to a codec.
TxDecoder DefaultTxDecoder(codec::ProtoCodec cdc);
errors::Result<core::Bytes> DefaultTxEncoder(const Wrapper& tx);
TxDecoder DefaultJSONTxDecoder(codec::ProtoCodec cdc);
TxEncoder DefaultJSONTxEncoder(codec::ProtoCodec cdc);

}  // namespace framework::x::auth::tx

#endif  // FRAMEWORK_X_AUTH_TX_CONFIG_H_
