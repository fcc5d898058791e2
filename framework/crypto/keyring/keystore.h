// The keystore: the keyring over a credential store of named entries. Each
// key takes two entries: "<name>.info" holding the record's stored form and
// "<address hex>.address" holding the record entry's key, so that keys are
// found by name and by address.
//
// The backends that hold the entries are listed at New below.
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

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/crypto/keyring/keyring.h"
#include "framework/crypto/keyring/prompt.h"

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
// (and the key hash of the passphrase prompt) lives there. The passphrase is
// asked of `passphrase` once, at the first read of an existing entry or the
// first write; a read of a missing entry, listing and removing never ask.
std::unique_ptr<Store> NewFileStore(std::string dir, PassphraseFunc passphrase);
// With a passphrase known in advance.
std::unique_ptr<Store> NewFileStore(std::string dir, std::string passphrase);
// The write lock of a store kept below `dir`: an exclusive flock on the
// directory (made 0700 when missing).
errors::Result<std::unique_ptr<Store::Lock>> LockDir(const std::string& dir);

// The keystore over `store`, reporting `backend` as its backend name.
// The options apply in order over DefaultOptions(); the device settings among
// them are set process-wide here.
std::unique_ptr<Keyring> NewKeystore(std::unique_ptr<Store> store, std::string backend,
                                     const std::vector<Option>& options = {});
// A keystore over a new, empty memory store ("memory").
std::unique_ptr<Keyring> NewInMemory();
// A keystore over the given store, reporting "memory".
std::unique_ptr<Keyring> NewInMemoryWithKeyring(std::unique_ptr<Store> store);

struct OpenOptions {
  // Answers to the passphrase prompt off a terminal; null: standard input.
  std::istream* input = nullptr;
  // The terminal the prompt talks to.
  client::input::Console console;
  // The "test" backend's passphrase. It is fixed and never asked for, so its
  // files protect nothing: that backend is for local test networks.
  std::string test_passphrase = "jxqp";
  // The keyring's options (algorithms, device settings).
  std::vector<Option> keyring_options;
};

// Opens the keyring of a backend below `root_dir`:
//   "os"      the operating system's store: the first kind that can serve
//             now of the Secret Service (org.freedesktop.secrets on the
//             session bus), KDE Wallet (org.kde.kwalletd5 on it), pass (the
//             program and a .gpg-id in its store) and the passphrase-encrypted
//             files in `root_dir` itself, which always can, so "os" may end
//             on the file store;
//   "file"    the encrypted files in <root>/keyring-file, under the prompt;
//   "test"    the encrypted files in <root>/keyring-test, fixed passphrase;
//   "pass"    pass entries under "keyring-<app>/";
//   "kwallet" the wallet "kdewallet", application `app_name`, empty folder;
//   "memory"  process memory; nothing is opened.
// Nothing is touched until the keyring is first used (so commands that never
// use a key open no store); a store kind that cannot serve fails then with
// "Specified keyring backend not available". Other names fail with
// ErrUnknownBackend wrapped with the name.
errors::Result<std::unique_ptr<Keyring>> New(std::string_view app_name, std::string_view backend,
                                             std::string_view root_dir, const OpenOptions& options);
errors::Result<std::unique_ptr<Keyring>> New(std::string_view app_name, std::string_view backend,
                                             std::string_view root_dir, std::string_view test_passphrase = "jxqp");

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_KEYSTORE_H_
