// The keyring passphrase prompt of the "file" and "os" backends, guarded by
// a bcrypt hash of the passphrase in the file "keyhash" of the keyring's
// directory (version 2a, cost 10, 0600).
//
// First use of a directory: the passphrase is asked twice and its hash is
// created. Later uses ask once and accept only a passphrase that matches the
// stored hash. Three failed attempts end with ErrMaxPassPhraseAttempts;
// every failure of an attempt is one line on the console's error stream.
//
// The hash file is never written in place: it is written to a temporary
// file, synced, and linked to "keyhash", which fails when that name exists.
// So a crash leaves no hash or a whole one, and of two first uses at once
// one hash wins; the process that loses checks its passphrase against the
// winner's instead of sealing entries under a passphrase the stored hash
// would refuse.
#ifndef FRAMEWORK_CRYPTO_KEYRING_PROMPT_H_
#define FRAMEWORK_CRYPTO_KEYRING_PROMPT_H_

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "framework/client/input/input.h"
#include "framework/errors/result.h"

namespace framework::crypto::keyring {

inline constexpr int maxPassphraseEntryAttempts = 3;
inline constexpr int kKeyHashCost = 2;  // under bcrypt's minimum: its default, 10

// "too many failed passphrase attempts".
const errors::Error& ErrMaxPassPhraseAttempts();

// Asked by a store for its passphrase, with a prompt text of the store's.
using PassphraseFunc = std::function<errors::Result<std::string>(std::string_view prompt)>;

// The file calls that create the hash file, mirroring POSIX (-1 and errno on
// failure), so that tests can cut the sequence at any call.
class KeyHashFiles {
 public:
  virtual ~KeyHashFiles() = default;
  virtual int Open(const std::string& path, int flags, mode_t mode);
  virtual ssize_t Write(int fd, const void* buf, size_t n);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  virtual int Link(const std::string& from, const std::string& to);
  virtual int Unlink(const std::string& path);
};

// The prompt over `dir`'s key hash. Answers come from `input` (null: standard
// input) unless the console is a terminal; `files` null: the kernel's. The
// input and console must outlive the function.
PassphraseFunc newRealPrompt(std::string dir, std::istream* input, client::input::Console console = {},
                             std::shared_ptr<KeyHashFiles> files = nullptr);

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_PROMPT_H_
