/*
 * Owns the one process-wide Lodex codec and lends it to the public-key text code. The first call
 * of Cdc() builds and fills it, and g_started makes that call during static initialisation.
 * PubKeyCodec keeps a reference to the codec, which is never deleted, so the reference stays valid
 * until the process ends.
 */
#include "framework/codec/legacy/legacy.h"

#include <fmt/format.h>

#include "framework/codec/legacy/evidence.h"
#include "framework/crypto/codec/codec.h"
#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/helpers.h"
#include "framework/types/legacy_codec.h"

namespace framework::codec::legacy {

namespace {

class PubKeyCodec final : public ::framework::types::LegacyPubKeyCodec {
 public:
  explicit PubKeyCodec(const LegacyLodex& cdc) : cdc_(cdc) {}
  core::Bytes MustMarshal(const ::framework::types::PubKey& key) const override {
    // PubKey need not derive from lodex::Object, so the link between them is looked up at run
    // time.
    const auto* obj = dynamic_cast<const lodex::Object*>(&key);
    if (obj == nullptr) throw errors::Panic(fmt::format("public key type {} has no Lodex form", key.Type()));
    return cdc_.MustMarshal(*obj);
  }
  errors::Result<std::shared_ptr<::framework::types::PubKey>> Unmarshal(core::BytesView bz) const override {
    auto obj = cdc_.Lodex->UnmarshalBinaryBareInterface(bz);
    if (!obj) return errors::Fail(obj.error());
    // The prefix may name any registered type, such as the evidence, so a successful decode still
    // has to prove to be a key.
    auto key = std::dynamic_pointer_cast<::framework::types::PubKey>(*obj);
    if (!key) return errors::Fail(errors::New("decoded Lodex value is not a public key"));
    return key;
  }

 private:
  const LegacyLodex& cdc_;
};

// Runs while the static in Cdc() is being initialised. Whatever it calls must use the codec passed
// in, as calling Cdc() again from here is undefined behaviour.
LegacyLodex* MakeCdc() {
  auto* cdc = new LegacyLodex();
  crypto::codec::RegisterCrypto(*cdc);
  RegisterEvidences(*cdc);
  ::framework::types::RegisterLegacyLodexCodec(*cdc);
  ::framework::types::SetLegacyPubKeyCodec(std::make_shared<PubKeyCodec>(*cdc));
  return cdc;
}

// Filled at program start, as the bech32 key text needs it before anyone asks.
[[maybe_unused]] LegacyLodex& g_started = Cdc();

}  // namespace

LegacyLodex& Cdc() {
  static LegacyLodex* cdc = MakeCdc();
  return *cdc;
}

void RegisterLodexMsg(LegacyLodex& cdc, lodex::ConcreteType msg, const std::string& name) {
  // The limit is inclusive: 40 bytes pass and 41 panic, before the codec is touched.
  if (name.size() > kMaxMsgNameLength) {
    throw errors::Panic(errors::New(fmt::format("msg name {} is too long to be registered with lodex", name)));
  }
  cdc.RegisterConcrete(std::move(msg), name);
}

}  // namespace framework::codec::legacy
