// The keyring as the rest of the program calls it: named key records,
// created from seed words or with new ones, imported and exported as armored
// or hexadecimal text, renamed, looked up by name or address, signed with
// and deleted. Backends (memory, file, the operating system's store) hold
// the entries; nothing here stores keys.
//
// Local records keep their private key unencrypted in the stored form: the
// backend protects it at rest.
//
// Seed words are a secret: callers hand them back to the user who asked for
// them and never log them.
#ifndef FRAMEWORK_CRYPTO_KEYRING_KEYRING_H_
#define FRAMEWORK_CRYPTO_KEYRING_KEYRING_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/crypto/hd/hd.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/pubkey.h"

namespace framework::crypto::ledger {
class SECP256K1;
}  // namespace framework::crypto::ledger
namespace framework::codec {
class ProtoCodec;
}  // namespace framework::codec

// The sign modes, declared here so that the generated header stays out of
// this widely included one.
namespace halvoro::tx::signing::v1beta1 {
enum SignMode : int;
}  // namespace halvoro::tx::signing::v1beta1
namespace framework::types::tx::signing {
using SignMode = halvoro::tx::signing::v1beta1::SignMode;
}  // namespace framework::types::tx::signing

namespace framework::crypto::keyring {

// Where a record's private half lives.
enum class KeyType : int { kLocal = 0, kLedger = 1, kOffline = 2, kMulti = 3 };

// "local", "ledger", "offline", "multi"; any other value gives "".
std::string KeyTypeString(KeyType t);

// The seed-word list of new mnemonics.
enum class Language : int { kEnglish = 1 };

// A stored key. Exactly one item: a local record holds its private key
// (unencrypted: protection at rest is the backend's), a ledger record the
// device path, multi and offline records only the public key.
struct Record {
  std::string Name;
  std::shared_ptr<const types::PubKey> PubKey;  // absent: the record's key could not be read
  KeyType Type = KeyType::kLocal;
  std::shared_ptr<const keys::PrivKey> PrivKey = nullptr;  // local records only
  hd::BIP44Params Path = {};                                 // ledger records only
  bool HasPath = true;  // false for a stored ledger record whose path is missing

  // ErrCastAny wrapped with "PubKey" when the record holds no key.
  errors::Result<std::shared_ptr<const types::PubKey>> GetPubKey() const;
  // The account address of the record's public key; GetPubKey's error
  // when it has none.
  errors::Result<types::AccAddress> GetAddress() const;
  KeyType GetType() const { return Type; }
  // The device path of a ledger record; none for other kinds.
  std::optional<hd::BIP44Params> GetPath() const {
    if (Type != KeyType::kLedger || !HasPath) return std::nullopt;
    return Path;
  }
};

// The record constructors. Each packs the public key (and a local record's
// private key, first) as the stored form will; a key that cannot be packed
// (none, or a type records cannot hold) is the error and no record is made.
errors::Result<Record> NewLocalRecord(std::string name, keys::PrivKeyPtr priv, keys::PubKeyPtr pub);
errors::Result<Record> NewLedgerRecord(std::string name, keys::PubKeyPtr pub, const hd::BIP44Params& path);
errors::Result<Record> NewOfflineRecord(std::string name, keys::PubKeyPtr pub);
errors::Result<Record> NewMultiRecord(std::string name, keys::PubKeyPtr pub);

// The keyring's error values, compared by identity.
const errors::Error& ErrUnsupportedSigningAlgo();
const errors::Error& ErrUnsupportedLanguage();
const errors::Error& ErrUnknownBackend();
const errors::Error& ErrOverwriteKey();
const errors::Error& ErrKeyAlreadyExists();
const errors::Error& ErrInvalidSignMode();
const errors::Error& ErrMaxPassPhraseAttempts();  // defined beside the passphrase prompt
const errors::Error& ErrUnableToSerialize();
const errors::Error& ErrOfflineSign();
const errors::Error& ErrDuplicatedAddress();
const errors::Error& ErrLedgerGenerateKey();
const errors::Error& ErrNotLedgerObj();
const errors::Error& ErrLedgerInvalidSignature();
const errors::Error& ErrLegacyToRecord();
const errors::Error& ErrUnknownLegacyType();
const errors::Error& ErrPrivKeyExtr();
const errors::Error& ErrPrivKeyNotAvailable();
const errors::Error& ErrCastAny();
const errors::Error& ErrKeyNotFound();

// The stored form of a record (protobuf halvoro.crypto.keyring.v1.Record)
// and back. The item is always written, also when empty, so that the kind
// survives. Decoding refuses malformed bytes, keys of unregistered types and
// a record without an item ("unrecognized record type").
errors::Result<core::Bytes> MarshalRecord(const Record& r);
errors::Result<Record> UnmarshalRecord(core::BytesView b);

// The interface codec of records: every key type of the public-key codec,
// multisig keys included.
const ::framework::codec::ProtoCodec& RecordCodec();

// A public key as the protobuf bytes of an Any, and back (the forms of
// armored public keys); keys of unregistered types are refused.
errors::Result<core::Bytes> EncodePubKeyAny(const std::shared_ptr<const types::PubKey>& pub);
errors::Result<std::shared_ptr<const types::PubKey>> DecodePubKeyAny(core::BytesView any);

// "/halvoro.crypto.secp256k1.PubKey" (or ".PrivKey") for a key type name;
// empty for a type that records cannot hold.
std::string KeyTypeURL(std::string_view type, bool priv);

// The private key of a local record; ErrPrivKeyExtr for other kinds,
// ErrPrivKeyNotAvailable for a local record without one.
errors::Result<std::shared_ptr<const keys::PrivKey>> ExtractPrivKey(const Record& r);

// ---- signing algorithms ----

// Mnemonic, BIP-39 passphrase and path text to private-key bytes.
using DeriveFn = std::function<errors::Result<core::Bytes>(std::string_view mnemonic, std::string_view bip39_passphrase,
                                                           std::string_view hd_path)>;
// Derived bytes to a private key.
using GenerateFn = std::function<keys::PrivKeyPtr(core::BytesView)>;

class SignatureAlgo {
 public:
  virtual ~SignatureAlgo() = default;
  virtual DeriveFn Derive() const = 0;
  // secp256k1 takes the first 32 bytes (zero-filled when shorter); ML-DSA-65
  // takes a 32-byte seed and throws std::invalid_argument for any other.
  virtual GenerateFn Generate() const = 0;
  virtual std::string Name() const = 0;
};
using SignatureAlgoPtr = std::shared_ptr<const SignatureAlgo>;

// "secp256k1" and "ml_dsa_65"; both derive over secp256k1.
const SignatureAlgoPtr& Secp256k1Algo();
const SignatureAlgoPtr& MlDsa65Algo();

struct SigningAlgoList {
  std::vector<SignatureAlgoPtr> algos;
  // Whether a member has the same name.
  bool Contains(const SignatureAlgo& algo) const;
  // The names joined with "," ("secp256k1,ml_dsa_65").
  std::string String() const;
};

// The member named exactly `name` (case matters); ErrUnsupportedSigningAlgo
// wrapped with the name otherwise.
errors::Result<SignatureAlgoPtr> NewSigningAlgoFromString(std::string_view name, const SigningAlgoList& list);

// ---- options ----

struct Options {
  SigningAlgoList SupportedAlgos;        // default: secp256k1, ml_dsa_65
  SigningAlgoList SupportedAlgosLedger;  // default: secp256k1
  // The device settings; set ones are applied process-wide by the keystore's
  // constructor (they outlive the keystore).
  std::function<errors::Result<std::unique_ptr<ledger::SECP256K1>>()> LedgerDerivation;
  std::function<keys::PubKeyPtr(core::BytesView)> LedgerCreateKey;
  std::string LedgerAppName;
  bool LedgerSigSkipDERConv = false;
};
using Option = std::function<void(Options&)>;
Options DefaultOptions();

class Keyring {
 public:
  // The signature and the key that made it.
  struct Signed {
    core::Bytes signature;
    keys::PubKeyPtr pub_key;
  };

  virtual ~Keyring() = default;
  // The backend name the keyring was opened with ("test", "memory", ...).
  virtual std::string Backend() const { return {}; }
  // Every record, sorted by its record entry's key; unreadable ones are
  // reported on standard error and left out.
  virtual errors::Result<std::vector<Record>> List() const {
    return errors::Fail(errors::New("listing is not supported"));
  }
  // List, which converts every legacy entry it meets.
  virtual errors::Result<std::vector<Record>> MigrateAll() { return List(); }
  // The record named `uid`; an error when there is none.
  virtual errors::Result<Record> Key(std::string_view uid) const = 0;
  // The record whose public key has this address; an error when none does.
  virtual errors::Result<Record> KeyByAddress(const types::AccAddress& address) const = 0;
  // Removes the record named `uid`.
  virtual errors::Error Delete(std::string_view uid) = 0;
  virtual errors::Error DeleteByAddress(const types::AccAddress& address) { return NotSupported(address.String()); }
  // Derives a key from the seed words on the path (e.g. "m/44'/118'/0'/0/0")
  // with the algorithm and stores it under `uid`.
  virtual errors::Result<Record> NewAccount(std::string_view uid, std::string_view mnemonic,
                                            std::string_view bip39_passphrase, std::string_view hd_path,
                                            const SignatureAlgo& algo) = 0;
  // Makes new seed words in the language, derives and stores the key; gives
  // the record and the seed words.
  virtual errors::Result<std::pair<Record, std::string>> NewMnemonic(std::string_view uid, Language language,
                                                                     std::string_view hd_path,
                                                                     std::string_view bip39_passphrase,
                                                                     const SignatureAlgo& algo) = 0;
  // A hardware-device key at {44, coin type, account, false, index}.
  virtual errors::Result<Record> SaveLedgerKey(std::string_view uid, const SignatureAlgo& algo,
                                               std::string_view hrp, uint32_t coin_type, uint32_t account,
                                               uint32_t index) {
    (void)algo, (void)hrp, (void)coin_type, (void)account, (void)index;
    return errors::Fail(NotSupported(uid));
  }
  virtual errors::Result<Record> SaveMultisig(std::string_view uid, keys::PubKeyPtr pub) {
    (void)pub;
    return errors::Fail(NotSupported(uid));
  }
  virtual errors::Result<Record> SaveOfflineKey(std::string_view uid, keys::PubKeyPtr pub) {
    (void)pub;
    return errors::Fail(NotSupported(uid));
  }
  virtual errors::Error Rename(std::string_view from, std::string_view to) {
    (void)to;
    return NotSupported(from);
  }
  // Writes a record as it stands under its own name, of any kind: how a
  // command puts back a record it took out (a ledger record without asking
  // the device again).
  virtual errors::Result<Record> SaveRecord(const Record& r) { return errors::Fail(NotSupported(r.Name)); }
  virtual errors::Error ImportPrivKey(std::string_view uid, std::string_view armor, std::string_view passphrase) {
    (void)armor, (void)passphrase;
    return NotSupported(uid);
  }
  virtual errors::Error ImportPrivKeyHex(std::string_view uid, std::string_view hex, std::string_view algo) {
    (void)hex, (void)algo;
    return NotSupported(uid);
  }
  virtual errors::Error ImportPubKey(std::string_view uid, std::string_view armor) {
    (void)armor;
    return NotSupported(uid);
  }
  virtual errors::Result<std::string> ExportPubKeyArmor(std::string_view uid) const {
    return errors::Fail(NotSupported(uid));
  }
  virtual errors::Result<std::string> ExportPubKeyArmorByAddress(const types::AccAddress& address) const {
    return errors::Fail(NotSupported(address.String()));
  }
  // The private key of a local key; ErrPrivKeyExtr for other kinds.
  virtual errors::Result<keys::PrivKeyPtr> ExportPrivateKeyObject(std::string_view uid) const {
    return errors::Fail(NotSupported(uid));
  }
  virtual errors::Result<std::string> ExportPrivKeyArmor(std::string_view uid, std::string_view passphrase) const {
    (void)passphrase;
    return errors::Fail(NotSupported(uid));
  }
  virtual errors::Result<std::string> ExportPrivKeyArmorByAddress(const types::AccAddress& address,
                                                                  std::string_view passphrase) const {
    (void)passphrase;
    return errors::Fail(NotSupported(address.String()));
  }
  // Signs with the key named `uid`: a local key signs itself (its type
  // decides the hashing), a ledger key on the device in legacy Lodex JSON
  // mode only. Multi and offline keys give ErrOfflineSign, with their public
  // key in `offline_key` when it is given.
  virtual errors::Result<Signed> Sign(std::string_view uid, core::BytesView msg, types::tx::signing::SignMode mode,
                                      keys::PubKeyPtr* offline_key = nullptr) const {
    (void)msg, (void)mode, (void)offline_key;
    return errors::Fail(NotSupported(uid));
  }
  virtual errors::Result<Signed> SignByAddress(const types::AccAddress& address, core::BytesView msg,
                                               types::tx::signing::SignMode mode,
                                               keys::PubKeyPtr* offline_key = nullptr) const {
    (void)msg, (void)mode, (void)offline_key;
    return errors::Fail(NotSupported(address.String()));
  }
  // SupportedAlgos and SupportedAlgosLedger.
  virtual std::pair<SigningAlgoList, SigningAlgoList> SupportedAlgorithms() const {
    Options o = DefaultOptions();
    return {o.SupportedAlgos, o.SupportedAlgosLedger};
  }

 private:
  static errors::Error NotSupported(std::string_view what) {
    return errors::Newf("{}: not supported by this keyring", what);
  }
};

// Signs on the device of a ledger record (legacy Lodex JSON mode only) and
// checks the signature with the device's key before handing it out.
errors::Result<Keyring::Signed> SignWithLedger(const Record& r, core::BytesView msg, types::tx::signing::SignMode mode);

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_KEYRING_H_
