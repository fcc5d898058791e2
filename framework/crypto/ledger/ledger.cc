/*
 * Runs each Ledger operation as one short connection: it copies the process-wide settings, asks
 * the discovery function for a device, talks to it and closes it on leaving. Signing, validating
 * and showing an address first read the public key again and compare it with the expected one, so
 * a different device or seed is noticed before anything is signed or shown. Keys from the device
 * are brought to 33 compressed bytes and signatures normally to 64 bytes r||s. The settings lock
 * covers only the copy, never the talk with the device. The codec at the end gives the ledger key
 * its stored form.
 */
#include "framework/crypto/ledger/ledger.h"

#include <secp256k1.h>

#include <iostream>
#include <mutex>

#include "engine/crypto/secp256k1/curve.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/crypto/codec/codec.h"
#include "framework/errors/panic.h"

namespace framework::crypto::ledger {
namespace {

// Operations work on a copy of this, so one operation sees the same values from start to end even
// if a setter runs meanwhile.
struct Settings {
  DiscoverFn discover;
  CreatePubkeyFn create_pubkey;
  std::string app_name;
  bool skip_der_conversion = false;
};

Settings Defaults() {
  Settings s;
  s.discover = []() -> errors::Result<std::unique_ptr<SECP256K1>> {
    return errors::Fail(errors::New("support for ledger devices is not available in this executable"));
  };
  s.create_pubkey = [](core::BytesView b) { return keys::NewPubKey(keys::kSecp256k1, core::Bytes(b)); };
  s.app_name = "Halvoro";
  return s;
}

std::mutex settings_mu;
// Callers must hold settings_mu while they use the reference. The object is allocated once and
// never freed, so it stays usable while other static objects are destroyed at exit.
Settings& MutableSettings() {
  static Settings* s = new Settings(Defaults());
  return *s;
}
// The copy is made before the lock is released. Holding the lock during device calls instead would
// block every setter while a user is deciding on the device.
Settings Current() {
  std::lock_guard<std::mutex> l(settings_mu);
  return MutableSettings();
}

// One device connection for one operation, closed whatever the outcome; a
// close failure is only reported.
class Device {
 public:
  explicit Device(std::unique_ptr<SECP256K1> d) : d_(std::move(d)) {}
  // Moving empties the source pointer, and the destructor skips an empty one. Without that,
  // handing a Device through a Result would close the connection more than once or call through
  // null.
  Device(Device&&) = default;
  ~Device() {
    if (!d_) return;
    // A destructor has no way to return an error, and the operation's own result is already
    // settled, so the message goes to stderr.
    if (errors::Error err = d_->Close()) std::cerr << "received error when closing ledger connection" << err.Message() << "\n";
  }
  SECP256K1* operator->() const { return d_.get(); }

 private:
  std::unique_ptr<SECP256K1> d_;
};

errors::Result<Device> GetDevice(const Settings& s) {
  // An empty std::function throws when called, so the case is turned into an ordinary error first.
  if (!s.discover) return errors::Fail(errors::New("no Ledger discovery function defined"));
  auto d = s.discover();
  if (!d) return errors::Fail(errors::WithCause("ledger nano S: " + d.error().Message(), d.error()));
  // Discovery may succeed and still hand out a null pointer; refusing it here lets the callers use
  // the Device without a check.
  if (!*d) return errors::Fail(errors::New("ledger nano S: no device"));
  return Device(std::move(*d));
}

// A device key in the compressed form, through createPubkey.
errors::Result<keys::PubKeyPtr> CompressedKey(const Settings& s, core::BytesView raw) {
  secp256k1_pubkey pk;
  // The parser takes 33-byte compressed and 65-byte uncompressed points and checks that the point
  // is on the curve, so the device may answer in either form.
  if (secp256k1_ec_pubkey_parse(engine::crypto::secp256k1::Context(), &pk,
                                reinterpret_cast<const unsigned char*>(raw.data()), raw.size()) != 1) {
    // The parser reports only success or failure; this second look finds the reason for the
    // message, with a general text when it finds none.
    errors::Error why = engine::crypto::secp256k1::ParsePointError(raw, false);
    if (!why) why = errors::New("invalid public key");
    return errors::Fail(errors::WithCause("error parsing public key: " + why.Message(), why));
  }
  unsigned char out[33];
  size_t n = sizeof out;
  secp256k1_ec_pubkey_serialize(engine::crypto::secp256k1::Context(), out, &n, &pk, SECP256K1_EC_COMPRESSED);
  keys::PubKeyPtr key = s.create_pubkey(core::BytesView(reinterpret_cast<const char*>(out), n));
  // A replaced create_pubkey may return null. Stopping here means the callers can dereference the
  // key they get.
  if (!key) return errors::Fail(errors::New("error parsing public key: no key made"));
  return key;
}

// Reads the key without asking the user to confirm. Any failure is reported with the hint to open
// the app, and the device's own error stays attached as the cause.
errors::Result<keys::PubKeyPtr> GetPubKeyUnsafe(const Settings& s, Device& d, const hd::BIP44Params& path) {
  auto raw = d->GetPublicKeySECP256K1(PathOf(path));
  if (!raw) {
    return errors::Fail(errors::WithCause(
        fmt::format("please open the {} app on the Ledger device - error: {}", s.app_name, raw.error().Message()),
        raw.error()));
  }
  return CompressedKey(s, *raw);
}

// The variant where the device shows the address. The text of a failure depends only on the
// address index: 100 gives "address rejected for path", 101 gives the explanation about indexes
// above 100. The device's own message leads in both.
errors::Result<std::pair<keys::PubKeyPtr, std::string>> GetPubKeyAddrSafe(const Settings& s, Device& d,
                                                                          const hd::BIP44Params& path,
                                                                          std::string_view hrp) {
  auto got = d->GetAddressPubKeySECP256K1(PathOf(path), hrp);
  if (!got) {
    const std::string& cause = got.error().Message();
    std::string text =
        path.AddressIndex <= 100
            ? fmt::format("{}: address rejected for path {}", cause, path.String())
            : fmt::format("{}: cannot derive paths where index > 100: {} This is a security measure to avoid very "
                          "hard to find derivation paths introduced by a possible attacker. You can disable this by "
                          "setting expert mode in your ledger device. Do this at your own risk",
                          cause, path.String());
    return errors::Fail(errors::WithCause(std::move(text), got.error()));
  }
  auto key = CompressedKey(s, got->pub_key);
  if (!key) return errors::Fail(key.error());
  return std::pair<keys::PubKeyPtr, std::string>(std::move(*key), std::move(got->address));
}

// The shared body of both signing methods; `p2` is passed to the device unchanged. The key check
// and the signature use the same connection, in that order, so a key that does not match is
// refused before the user is asked to sign.
errors::Result<core::Bytes> SignOn(const PrivKeyLedgerSecp256k1& k, core::BytesView msg, uint8_t p2) {
  Settings s = Current();
  auto d = GetDevice(s);
  if (!d) return errors::Fail(d.error());
  auto now = GetPubKeyUnsafe(s, *d, k.Path);
  if (!now) return errors::Fail(now.error());
  // A key without a cached public key, such as a default-constructed one, is refused here as well.
  if (!k.CachedPubKey || !(*now)->Equals(*k.CachedPubKey))
    return errors::Fail(errors::New("cached key does not match retrieved key"));
  auto sig = (*d)->SignSECP256K1(PathOf(k.Path), msg, p2);
  if (!sig) return sig;
  // With the conversion off the caller gets the device's bytes as they came, which for DER means a
  // varying length instead of 64 bytes.
  if (s.skip_der_conversion) return sig;
  return ConvertDERtoBER(*sig);
}

}  // namespace

DerivationPath PathOf(const hd::BIP44Params& p) {
  // The order is what the device expects, and the change flag becomes a number: account 2, change
  // true, index 7 under 44 and 118 gives {44, 118, 2, 1, 7}.
  return {p.Purpose, p.CoinType, p.Account, p.Change ? 1u : 0u, p.AddressIndex};
}

void SetDiscoverLedger(DiscoverFn fn) {
  std::lock_guard<std::mutex> l(settings_mu);
  // Passing nullptr is allowed and leaves an empty function, which GetDevice reports as an error.
  MutableSettings().discover = std::move(fn);
}
void SetCreatePubkey(CreatePubkeyFn fn) {
  std::lock_guard<std::mutex> l(settings_mu);
  MutableSettings().create_pubkey = std::move(fn);
}
void SetAppName(std::string name) {
  std::lock_guard<std::mutex> l(settings_mu);
  MutableSettings().app_name = std::move(name);
}
void SetSkipDERConversion() {
  std::lock_guard<std::mutex> l(settings_mu);
  MutableSettings().skip_der_conversion = true;
}
void ResetOptions() {
  std::lock_guard<std::mutex> l(settings_mu);
  // Replaces all four settings at once; it is also the only way to turn the DER conversion back
  // on.
  MutableSettings() = Defaults();
}

// Encoding and decoding both run through this list, so a change of names or order changes the
// stored form of existing keys.
void BIP44ParamsLodex::LodexFields(::framework::codec::lodex::Visitor& v) {
  v.Uint32("purpose", params.Purpose);
  v.Uint32("coinType", params.CoinType);
  v.Uint32("account", params.Account);
  v.Bool("change", params.Change);
  v.Uint32("addressIndex", params.AddressIndex);
}

void PrivKeyLedgerSecp256k1::LodexFields(::framework::codec::lodex::Visitor& v) {
  v.InterfaceOf<types::PubKey>("CachedPubKey", CachedPubKey);
  BIP44ParamsLodex path(Path);
  v.Record("Path", path);
  // The visitor fills the local wrapper, not Path itself. It is copied back only after a decode
  // without failure, so encoding leaves Path alone and a failed decode does not overwrite it.
  if (v.Decoding() && !v.Failed()) Path = path.params;
}

core::Bytes PrivKeyLedgerSecp256k1::Bytes() const {
  auto bz = Cdc().MarshalBinaryBare(*this);
  if (!bz) throw errors::Panic(bz.error());
  return std::move(*bz);
}

// Another key class gives false, even over the same secret. A key without a cached public key
// equals nothing, itself included.
bool PrivKeyLedgerSecp256k1::Equals(const keys::PrivKey& other) const {
  auto* o = dynamic_cast<const PrivKeyLedgerSecp256k1*>(&other);
  return o != nullptr && CachedPubKey && o->CachedPubKey && CachedPubKey->Equals(*o->CachedPubKey);
}

errors::Result<core::Bytes> PrivKeyLedgerSecp256k1::Sign(core::BytesView msg) const { return SignOn(*this, msg, 1); }
errors::Result<core::Bytes> PrivKeyLedgerSecp256k1::SignLedgerLodexJSON(core::BytesView msg) const {
  return SignOn(*this, msg, 0);
}

// Makes the same comparison as signing does, but without a signature request; an empty error means
// the key matches.
errors::Error PrivKeyLedgerSecp256k1::ValidateKey() const {
  Settings s = Current();
  auto d = GetDevice(s);
  if (!d) return d.error();
  auto now = GetPubKeyUnsafe(s, *d, Path);
  if (!now) return now.error();
  if (!CachedPubKey || !(*now)->Equals(*CachedPubKey)) return errors::New("cached key does not match retrieved key");
  return {};
}

// Passes errors on as they are, while NewPrivKeySecp256k1 puts a "failed to ..." text in front of
// them.
errors::Result<PrivKeyLedgerSecp256k1> NewPrivKeySecp256k1Unsafe(const hd::BIP44Params& path) {
  Settings s = Current();
  auto d = GetDevice(s);
  if (!d) return errors::Fail(d.error());
  auto pub = GetPubKeyUnsafe(s, *d, path);
  if (!pub) return errors::Fail(pub.error());
  return PrivKeyLedgerSecp256k1(std::move(*pub), path);
}

errors::Result<std::pair<PrivKeyLedgerSecp256k1, std::string>> NewPrivKeySecp256k1(const hd::BIP44Params& path,
                                                                                    std::string_view hrp) {
  Settings s = Current();
  auto d = GetDevice(s);
  if (!d) return errors::Fail(errors::WithCause("failed to retrieve device: " + d.error().Message(), d.error()));
  auto got = GetPubKeyAddrSafe(s, *d, path, hrp);
  if (!got) return errors::Fail(errors::WithCause("failed to recover pubkey: " + got.error().Message(), got.error()));
  return std::pair<PrivKeyLedgerSecp256k1, std::string>(PrivKeyLedgerSecp256k1(std::move(got->first), path),
                                                        std::move(got->second));
}

errors::Error ShowAddress(const hd::BIP44Params& path, const keys::PubKey& expected, std::string_view hrp) {
  static const char* kMismatch =
      "the key's pubkey does not match with the one retrieved from Ledger. Check that the HD path and device are the "
      "correct ones";
  Settings s = Current();
  auto d = GetDevice(s);
  if (!d) return d.error();
  // The silent read comes first, so a wrong path or device fails before an address appears on the
  // screen.
  auto pub = GetPubKeyUnsafe(s, *d, path);
  if (!pub) return pub.error();
  if (!(*pub)->Equals(expected)) return errors::New(kMismatch);
  auto shown = GetPubKeyAddrSafe(s, *d, path, hrp);
  if (!shown) return shown.error();
  // The shown address comes with a second answer from the device, so its key is compared again.
  if (!shown->first->Equals(expected)) return errors::New(kMismatch);
  return {};
}

errors::Result<core::Bytes> ConvertDERtoBER(core::BytesView der) {
  const secp256k1_context* ctx = engine::crypto::secp256k1::Context();
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ecdsa_signature_parse_der(ctx, &sig, reinterpret_cast<const unsigned char*>(der.data()), der.size()) != 1)
    return errors::Fail(errors::New("malformed DER signature"));
  // Low s: the chain verifies only lower-S signatures.
  secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
  // Two 32-byte big-endian numbers. DER drops leading zeros and adds one when the top bit is set,
  // so r = 255 arrives as 00 ff and leaves as 31 zero bytes and ff.
  unsigned char out[64];
  secp256k1_ecdsa_signature_serialize_compact(ctx, out, &sig);
  return core::Bytes(reinterpret_cast<const char*>(out), sizeof out);
}

const ::framework::codec::lodex::Codec& Cdc() {
  // Built on first use, which the language makes thread-safe, and kept for the life of the
  // process.
  static const ::framework::codec::LegacyLodex* cdc = [] {
    auto* c = new ::framework::codec::LegacyLodex();
    // The cached key is encoded as an interface value, so the public key types have to be
    // registered too. Sealing comes last, after both registrations.
    crypto::codec::RegisterCrypto(*c);
    c->RegisterConcrete(::framework::codec::lodex::Concrete<PrivKeyLedgerSecp256k1>("ledger.PrivKeyLedgerSecp256k1"), kPrivKeyLedgerName);
    c->Seal();
    return c;
  }();
  return *cdc->Lodex;
}

}  // namespace framework::crypto::ledger
