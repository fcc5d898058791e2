/*
 * Builds the transaction config: the binary and JSON codecs for transactions, the map of sign mode
 * handlers, and the JSON form of signature lists. NewTxConfigWithOptions ties them together,
 * taking each part from the options when given and from the defaults here otherwise. Decoding goes
 * from raw bytes through field checks, parsing and unpacking into a Wrapper, which also takes over
 * the received body and auth info bytes. Encoding asks the Wrapper for those bytes again, so a
 * decoded transaction is not rebuilt from its parsed fields. The codec closures hold their own
 * copy of the ProtoCodec, and decoding stops at the first error.
 */
#include "framework/x/auth/tx/config.h"

#include "framework/codec/proto_json.h"
#include "framework/codec/unknownproto/unknownproto.h"
#include "framework/errors/panic.h"
#include "framework/types/config.h"
#include "framework/types/errors.h"
#include "framework/x/auth/codec/bech32_codec.h"
#include "framework/x/auth/tx/raw.h"
#include "framework/x/tx/signing/direct/direct.h"
#include "framework/x/tx/signing/directaux/directaux.h"
#include "framework/x/tx/signing/lodexjson/lodexjson.h"

namespace framework::x::auth::tx {

namespace pb = google::protobuf;
namespace txpb = halvoro::tx::v1beta1;
namespace sig = x::tx::signing;
namespace tsig = types::tx::signing;
using halvoro::tx::signing::v1beta1::SignatureDescriptors;

// Used when no sign modes are enabled by name. The list is built once and returned by reference,
// so callers share it.
const std::vector<AppSignMode>& DefaultSignModes() {
  static const std::vector<AppSignMode> kModes = {halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT,
                                                  halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT_AUX,
                                                  halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON};
  return kModes;
}

sig::Options NewDefaultSigningOptions() {
  sig::Options o;
  // The prefixes as configured now; later changes do not reach these codecs.
  o.AddressCodec = codec_::NewBech32Codec(types::GetConfig().GetBech32AccountAddrPrefix());
  o.ValidatorAddressCodec = codec_::NewBech32Codec(types::GetConfig().GetBech32ValidatorAddrPrefix());
  return o;
}

namespace {

// Takes from the signing options only the file and type resolvers; the signing context arrives
// already built in ctx. Handlers are listed in the order of the modes, with custom ones after
// them.
errors::Result<std::shared_ptr<const sig::HandlerMap>> HandlerMapFor(const ConfigOptions& options,
                                                                     std::shared_ptr<const sig::Context> ctx,
                                                                     const sig::Options& signing) {
  // An empty list means the defaults, not no modes at all, so a config with custom handlers alone
  // still gets the three default ones.
  const auto& modes = options.EnabledSignModes.empty() ? DefaultSignModes() : options.EnabledSignModes;
  std::vector<sig::SignModeHandlerPtr> handlers;
  for (AppSignMode m : modes) {
    switch (m) {
      case halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT:
        handlers.push_back(std::make_shared<sig::direct::SignModeHandler>());
        break;
      case halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT_AUX: {
        // Of the built-in handlers this is the one whose construction can fail, and that failure
        // ends the whole map instead of leaving the mode out.
        auto h = sig::directaux::SignModeHandler::New({signing.TypeResolver, ctx});
        if (!h) return errors::Fail(h.error());
        handlers.push_back(std::move(*h));
        break;
      }
      case halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON:
        handlers.push_back(std::make_shared<sig::lodexjson::SignModeHandler>(
            sig::lodexjson::SignModeHandlerOptions{signing.FileResolver, signing.TypeResolver, options.LodexJSONEncoder}));
        break;
      default:
        handlers.push_back(nullptr);  // refused by the map: only 1, 3 and 127 may be enabled
    }
  }
  for (const auto& h : options.CustomSignModes) handlers.push_back(h);
  return std::shared_ptr<const sig::HandlerMap>(std::make_shared<sig::HandlerMap>(handlers));
}

}  // namespace

// Builds the handler map without a codec, so a missing context is made from the signing options
// alone, with no interface registry to fall back on as in NewTxConfigWithOptions.
errors::Result<std::shared_ptr<const sig::HandlerMap>> NewSigningHandlerMap(const ConfigOptions& options) {
  sig::Options signing = options.SigningOptions ? *options.SigningOptions : NewDefaultSigningOptions();
  std::shared_ptr<const sig::Context> ctx = options.SigningContext;
  if (!ctx) {
    auto made = sig::Context::New(signing);
    if (!made) return errors::Fail(made.error());
    ctx = std::move(*made);
  }
  return HandlerMapFor(options, std::move(ctx), signing);
}

errors::Result<std::shared_ptr<TxConfig>> NewTxConfigWithOptions(codec::ProtoCodec cdc, ConfigOptions options) {
  std::shared_ptr<TxConfig> c(new TxConfig());
  c->cdc_ = cdc;
  c->decoder_ = options.ProtoDecoder ? options.ProtoDecoder : DefaultTxDecoder(cdc);
  c->encoder_ = options.ProtoEncoder ? options.ProtoEncoder : TxEncoder(DefaultTxEncoder);
  c->json_decoder_ = options.JSONDecoder ? options.JSONDecoder : DefaultJSONTxDecoder(cdc);
  c->json_encoder_ = options.JSONEncoder ? options.JSONEncoder : DefaultJSONTxEncoder(cdc);

  // The context is chosen in this order: the one given, one made from the given signing options,
  // the codec registry's own, and last one made from the default options.
  std::shared_ptr<const sig::Context> ctx = options.SigningContext;
  sig::Options signing;
  const bool have_options = options.SigningOptions != nullptr;
  if (!ctx) {
    if (have_options) {
      if (options.SigningOptions->FileResolver == nullptr && cdc.InterfaceRegistry() != nullptr) {
        // Lets the context find its descriptors in the codec's registry. The write goes through
        // the pointer, so the options object it points to is changed as well, and it then holds a
        // pointer into the registry.
        options.SigningOptions->FileResolver = &cdc.InterfaceRegistry()->ProtoFiles();
      }
      auto made = sig::Context::New(*options.SigningOptions);
      if (!made) return errors::Fail(made.error());
      ctx = std::move(*made);
    } else if (cdc.InterfaceRegistry() != nullptr) {
      ctx = cdc.InterfaceRegistry()->SigningContextPtr();
    } else {
      auto made = sig::Context::New(NewDefaultSigningOptions());
      if (!made) return errors::Fail(made.error());
      ctx = std::move(*made);
    }
  }
  c->signing_context_ = ctx;
  // A ready handler is taken as it is: the enabled modes, custom handlers and Lodex JSON encoder
  // in the options then have no effect.
  if (options.SigningHandler) {
    c->handler_ = options.SigningHandler;
  } else {
    signing = have_options ? *options.SigningOptions : NewDefaultSigningOptions();
    auto h = HandlerMapFor(options, ctx, signing);
    if (!h) return errors::Fail(h.error());
    c->handler_ = std::move(*h);
  }
  return c;
}

// Hands back the same pointer, neither copying the wrapper nor taking ownership; null is an error.
errors::Result<Wrapper*> TxConfig::WrapTxBuilder(Wrapper* tx) {
  if (tx == nullptr) return errors::Fail(errors::New("expected *tx.wrapper, got <nil>"));
  return tx;
}

// ---- binary ----

TxDecoder DefaultTxDecoder(codec::ProtoCodec cdc) {
  return [cdc](core::BytesView bytes) -> errors::Result<std::shared_ptr<Wrapper>> {
    // Each descriptor read through a message takes a once-flag; these three
    // are read on every decode.
    static const pb::Descriptor* const kTxRaw = txpb::TxRaw::descriptor();
    static const pb::Descriptor* const kTxBody = txpb::TxBody::descriptor();
    static const pb::Descriptor* const kAuthInfo = txpb::AuthInfo::descriptor();
    const auto* reg = cdc.InterfaceRegistry();
    if (reg == nullptr) return errors::Fail(errors::New("codec has no interface registry"));
    auto decode_error = [](const errors::Error& e) { return errors::Fail(types::ErrTxDecode.Wrap(e.Message())); };
    int32_t last_field = 0;
    if (auto err = RejectNonADR027TxRaw(bytes, &last_field)) return decode_error(err);
    // Past that check every field is whole and length-delimited, in
    // ascending order: the strict walk could refuse only a number above
    // TxRaw's 1 to 3.
    constexpr int32_t kTxRawSignatures = 3;
    // Ascending order makes the last field the highest one. Bytes ending with field 3 skip the
    // walk; bytes ending with field 4 take it and are refused there.
    if (last_field > kTxRawSignatures) {
      if (auto err = codec::unknownproto::RejectUnknownFieldsStrict(bytes, *kTxRaw, *reg)) return decode_error(err);
    }
    // The walks above refused every undeclared field of TxRaw and AuthInfo,
    // and report any in the body, so a plain parse leaves nothing to drop
    // unless the body walk saw one.
    txpb::TxRaw raw;
    // ParseFromArray takes an int length, so the size is checked before the cast: 2147483648 bytes
    // would otherwise become a negative length.
    if (bytes.size() > INT32_MAX || !raw.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      return errors::Fail(codec::types::DecodeError(*kTxRaw));
    }
    // The body may carry undeclared non-critical fields: they are reported in the result, while
    // critical ones are an error. The auth info below gets the strict walk, which allows neither.
    auto non_critical = codec::unknownproto::RejectUnknownFields(raw.body_bytes(), *kTxBody, true, *reg);
    if (!non_critical) return decode_error(non_critical.error());
    txpb::Tx tx;
    if (!tx.mutable_body()->ParseFromString(raw.body_bytes())) {
      return decode_error(codec::types::DecodeError(*kTxBody));
    }
    // Drops the fields from the parsed body only. raw.body_bytes() still holds them and goes to
    // the Wrapper, so signing and re-encoding see the body as it was received.
    if (*non_critical) tx.mutable_body()->DiscardUnknownFields();
    // Walked bytes hold no undeclared field unless the walk saw a
    // non-critical one.
    auto msgs = UnpackBody(cdc, tx.body(), !*non_critical);
    if (!msgs) return decode_error(msgs.error());
    if (auto err = codec::unknownproto::RejectUnknownFieldsStrict(raw.auth_info_bytes(), *kAuthInfo, *reg)) {
      return decode_error(err);
    }
    if (!tx.mutable_auth_info()->ParseFromString(raw.auth_info_bytes())) {
      return decode_error(codec::types::DecodeError(*kAuthInfo));
    }
    std::vector<std::shared_ptr<const types::PubKey>> keys;
    for (const auto& info : tx.auth_info().signer_infos()) {
      if (!info.has_public_key() || info.public_key().type_url().empty()) {
        // A null holds the place of a missing key, so keys[i] always belongs to signer info i.
        // With three signers and no key for the second, the list is key, null, key.
        keys.push_back(nullptr);
        continue;
      }
      auto key = UnpackPubKey(cdc, info.public_key(), true);  // the strict walk above
      if (!key) return decode_error(key.error());
      keys.push_back(std::move(*key));
    }
    // Signatures are moved over as they come; their number is not compared with the signer infos
    // here.
    for (auto& s : *raw.mutable_signatures()) tx.add_signatures(std::move(s));
    return std::make_shared<Wrapper>(cdc, std::move(tx), std::move(*raw.mutable_body_bytes()),
                                     std::move(*raw.mutable_auth_info_bytes()), *non_critical, std::move(*msgs),
                                     std::move(keys));
  };
}

// Body and auth info come from the Wrapper's cached bytes, so non-critical fields dropped from the
// parsed body are still written out. Only the signatures are read from the parsed transaction.
errors::Result<core::Bytes> DefaultTxEncoder(const Wrapper& tx) {
  txpb::TxRaw raw;
  raw.set_body_bytes(tx.BodyBytes());
  raw.set_auth_info_bytes(tx.AuthInfoBytes());
  for (const auto& s : tx.GetProtoTx().signatures()) raw.add_signatures(s);
  return sig::DeterministicBytes(raw);
}

// ---- JSON ----

TxDecoder DefaultJSONTxDecoder(codec::ProtoCodec cdc) {
  return [cdc](core::BytesView json) -> errors::Result<std::shared_ptr<Wrapper>> {
    txpb::Tx tx;
    if (auto err = cdc.UnmarshalJSON(json, &tx)) return errors::Fail(types::ErrTxDecode.Wrap(err.Message()));
    // No unknown-field walk ran over bytes here, so the messages, and the keys below, are unpacked
    // without the walked flag.
    auto msgs = UnpackBody(cdc, tx.body());
    if (!msgs) return errors::Fail(types::ErrTxDecode.Wrap(msgs.error().Message()));
    std::vector<std::shared_ptr<const types::PubKey>> keys;
    for (const auto& info : tx.auth_info().signer_infos()) {
      if (!info.has_public_key() || info.public_key().type_url().empty()) {
        keys.push_back(nullptr);
        continue;
      }
      auto key = UnpackPubKey(cdc, info.public_key());
      if (!key) return errors::Fail(types::ErrTxDecode.Wrap(key.error().Message()));
      keys.push_back(std::move(*key));
    }
    auto w = std::make_shared<Wrapper>(cdc, std::move(tx), std::nullopt, std::nullopt, false, std::move(*msgs),
                                       std::move(keys));
    return w;
  };
}

TxEncoder DefaultJSONTxEncoder(codec::ProtoCodec cdc) {
  return [cdc](const Wrapper& tx) -> errors::Result<core::Bytes> { return cdc.MarshalJSON(&tx.GetProtoTx()); };
}

// ---- signature files ----

errors::Result<std::string> TxConfig::MarshalSignatureJSON(const std::vector<SignatureV2>& sigs) const {
  SignatureDescriptors out;
  for (const auto& s : sigs) {
    auto* d = out.add_signatures();
    *d->mutable_data() = tsig::SignatureDataToProto(s.Data);
    const pb::Message* key = s.PubKey ? s.PubKey->AsMessage() : nullptr;
    if (key == nullptr) {
      return errors::Fail(
          errors::New("expecting non nil value to create a new Any, failed packing protobuf message to Any"));
    }
    // The type URL is a slash and the full message name, so a key message a.b.Key is written as
    // /a.b.Key.
    d->mutable_public_key()->set_type_url("/" + key->GetDescriptor()->full_name());
    d->mutable_public_key()->set_value(sig::DeterministicBytes(*key));
    d->set_sequence(s.Sequence);
  }
  return codec::ProtoMarshalJSON(out, nullptr);
}

namespace {

// True when each leaf holds a single signature entry. A multisignature with one single entry and
// one unset entry gives false; one with an empty list gives true. Only presence is tested, not the
// signature bytes.
bool HasDataAtEveryDepth(const tsig::DescriptorData& d) {
  switch (d.sum_case()) {
    case tsig::DescriptorData::kSingle:
      return true;
    case tsig::DescriptorData::kMulti:
      // Protobuf's parser bounds the nesting (100 levels), and so this walk.
      for (const auto& sub : d.multi().signatures()) {
        if (!HasDataAtEveryDepth(sub)) return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

// Reads what MarshalSignatureJSON writes, but is looser about keys: an entry without one is
// accepted and leaves PubKey null, and such a list cannot be marshalled again.
errors::Result<std::vector<SignatureV2>> TxConfig::UnmarshalSignatureJSON(std::string_view json) const {
  SignatureDescriptors in;
  if (auto err = cdc_.UnmarshalJSON(json, &in)) return errors::Fail(err);
  std::vector<SignatureV2> out;
  for (const auto& d : in.signatures()) {
    SignatureV2 s;
    if (d.has_public_key()) {
      auto key = UnpackPubKey(cdc_, d.public_key());
      if (!key) return errors::Fail(key.error());
      s.PubKey = std::move(*key);
    }
    // An entry without data, at any depth of a multisignature, is refused
    // rather than aborted on.
    if (!HasDataAtEveryDepth(d.data())) return errors::Fail(errors::New("signature descriptor has no data"));
    // Must follow the depth check above, since the conversion relies on data being set at every
    // level.
    s.Data = tsig::SignatureDataFromProto(d.data());
    s.Sequence = d.sequence();
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace framework::x::auth::tx
