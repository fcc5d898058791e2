// The keyring as the rest of the program calls it: named key records,
// created from seed words or with new ones, looked up by name or address,
// deleted. Backends (memory, file, the operating system's store) implement
// it; nothing here stores keys.
//
// Seed words are a secret: callers hand them back to the user who asked for
// them and never log them.
#ifndef FRAMEWORK_CRYPTO_KEYRING_KEYRING_H_
#define FRAMEWORK_CRYPTO_KEYRING_KEYRING_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/crypto/hd/hd.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/pubkey.h"

namespace framework::crypto::keyring {

// Where a record's private half lives.
enum class KeyType : int { kLocal = 0, kLedger = 1, kOffline = 2, kMulti = 3 };

// "local", "ledger", "offline", "multi"; any other value gives "".
std::string KeyTypeString(KeyType t);

// The seed-word list of new mnemonics.
enum class Language : int { kEnglish = 1 };

struct Record {
  std::string Name;
  std::shared_ptr<const types::PubKey> PubKey;  // absent: the record's key could not be read
  KeyType Type = KeyType::kLocal;
  std::shared_ptr<const keys::PrivKey> PrivKey = nullptr;  // local records only
  hd::BIP44Params Path = {};                                 // ledger records only

  // The account address of the record's public key; "unable to read the
  // public key of key <name>" when it has none.
  errors::Result<types::AccAddress> GetAddress() const {
    if (!PubKey) return errors::Fail(errors::Newf("unable to read the public key of key {}", Name));
    return types::AccAddress(PubKey->Address());
  }
};

// The keyring's error values, compared by identity.
const errors::Error& ErrUnsupportedSigningAlgo();
const errors::Error& ErrUnsupportedLanguage();
const errors::Error& ErrUnknownBackend();
const errors::Error& ErrKeyAlreadyExists();
const errors::Error& ErrUnableToSerialize();
const errors::Error& ErrDuplicatedAddress();
const errors::Error& ErrPrivKeyExtr();
const errors::Error& ErrPrivKeyNotAvailable();
const errors::Error& ErrCastAny();
const errors::Error& ErrKeyNotFound();

// The stored form of a record (protobuf halvoro.crypto.keyring.v1.Record)
// and back. Decoding refuses malformed bytes and keys of unknown types.
errors::Result<core::Bytes> MarshalRecord(const Record& r);
errors::Result<Record> UnmarshalRecord(core::BytesView b);

// "/halvoro.crypto.secp256k1.PubKey" (or ".PrivKey") for a key type name;
// empty for a type that records cannot hold.
std::string KeyTypeURL(std::string_view type, bool priv);

// The private key of a local record; ErrPrivKeyExtr for other kinds.
errors::Result<std::shared_ptr<const keys::PrivKey>> ExtractPrivKey(const Record& r);

class Keyring {
 public:
  virtual ~Keyring() = default;
  // The backend name the keyring was opened with ("test", "memory", ...).
  virtual std::string Backend() const { return {}; }
  // Every record, sorted by name.
  virtual errors::Result<std::vector<Record>> List() const {
    return errors::Fail(errors::New("listing is not supported"));
  }
  // The record named `uid`; an error when there is none.
  virtual errors::Result<Record> Key(std::string_view uid) const = 0;
  // The record whose public key has this address; an error when none does.
  virtual errors::Result<Record> KeyByAddress(const types::AccAddress& address) const = 0;
  // Removes the record named `uid`.
  virtual errors::Error Delete(std::string_view uid) = 0;
  // Derives a key from the seed words on the path (e.g. "m/44'/118'/0'/0/0")
  // with the algorithm ("secp256k1", ...) and stores it under `uid`.
  virtual errors::Result<Record> NewAccount(std::string_view uid, std::string_view mnemonic,
                                            std::string_view bip39_passphrase, std::string_view hd_path,
                                            std::string_view algo) = 0;
  // Makes new seed words in the language, derives and stores the key; gives
  // the record and the seed words.
  virtual errors::Result<std::pair<Record, std::string>> NewMnemonic(std::string_view uid, Language language,
                                                                     std::string_view hd_path,
                                                                     std::string_view bip39_passphrase,
                                                                     std::string_view algo) = 0;
};

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_KEYRING_H_
