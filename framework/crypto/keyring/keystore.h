// The keystore: the keyring over a credential store of named entries. Each
// key takes two entries: "<name>.info" holding the record's stored form and
// "<address hex>.address" holding the record entry's key, so that keys are
// found by name and by address.
//
// Backends: "memory" (entries in process memory, nothing on disk) and "test"
// (one file per entry in <root>/keyring-test, directory 0700, files 0600,
// each encrypted under a fixed passphrase that never has to be typed: it is
// meant for local networks, not for keys worth protecting).
//
// Two processes often run on one keyring at once (a script, a second
// terminal). Every write set (the existence checks and the entries they
// allow, or a delete's two removals) runs under the store's write lock, an
// advisory lock on the keyring directory for the file store, so of two
// concurrent adds under one name the second sees the first. Readers take no
// lock: every entry file is replaced whole, and a lookup by address checks
// that the record it reaches holds that address.
#ifndef FRAMEWORK_CRYPTO_KEYRING_KEYSTORE_H_
#define FRAMEWORK_CRYPTO_KEYRING_KEYSTORE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/crypto/keyring/keyring.h"

namespace framework::crypto::keyring {

// "The specified item could not be found in the keyring".
const errors::Error& ErrItemNotFound();

class Store {
 public:
  virtual ~Store() = default;
  // ErrItemNotFound when there is no such entry.
  virtual errors::Result<core::Bytes> Get(std::string_view key) const = 0;
  virtual errors::Error Set(std::string_view key, core::BytesView data) = 0;
  virtual errors::Error Remove(std::string_view key) = 0;
  virtual errors::Result<std::vector<std::string>> Keys() const = 0;

  // Held for one write set; destroying it releases the lock.
  class Lock {
   public:
    virtual ~Lock() = default;
  };
  // Blocks until no other write set on this store runs, in this process or
  // (for a store on disk) in any other.
  virtual errors::Result<std::unique_ptr<Lock>> LockWrites() = 0;
};

std::unique_ptr<Store> NewMemoryStore();
// Entries as JWE-encrypted files in `dir` (made 0700 on the first write);
// the write lock is a flock on `dir` itself, so no file but the entries'
// lives there.
std::unique_ptr<Store> NewFileStore(std::string dir, std::string passphrase);

// The keystore over `store`, reporting `backend` as its backend name.
std::unique_ptr<Keyring> NewKeystore(std::unique_ptr<Store> store, std::string backend);
// A keystore over a new, empty memory store ("memory").
std::unique_ptr<Keyring> NewInMemory();
// Opens the keyring of a backend below `root_dir`. Unknown names fail with
// ErrUnknownBackend wrapped with the name; the credential-store backends
// ("os", "file", "pass", "kwallet") are not available on this build.
// `test_passphrase` encrypts the "test" backend's files.
errors::Result<std::unique_ptr<Keyring>> New(std::string_view app_name, std::string_view backend,
                                             std::string_view root_dir, std::string_view test_passphrase = "jxqp");

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_KEYSTORE_H_
