// Opening a keyring by backend name: the table of stores and their
// settings, and the choice the "os" backend makes among the system's stores.
#include <mutex>

#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/keyring/os_stores.h"

namespace framework::crypto::keyring {
namespace {

// Puts off opening the real store until the first call that needs it, which lets New succeed for a
// backend that may turn out to be missing. Each operation goes through Opened() and hands back its
// error when there is no store.
class LazyStore final : public Store {
 public:
  explicit LazyStore(std::function<errors::Result<std::unique_ptr<Store>>()> open) : open_(std::move(open)) {}

  errors::Result<core::Bytes> Get(std::string_view key) const override {
    auto s = Opened();
    if (!s) return errors::Fail(s.error());
    return (*s)->Get(key);
  }
  errors::Error Set(std::string_view key, core::BytesView data) override {
    auto s = Opened();
    if (!s) return s.error();
    return (*s)->Set(key, data);
  }
  errors::Error Remove(std::string_view key) override {
    auto s = Opened();
    if (!s) return s.error();
    return (*s)->Remove(key);
  }
  errors::Result<std::vector<std::string>> Keys() const override {
    auto s = Opened();
    if (!s) return errors::Fail(s.error());
    return (*s)->Keys();
  }
  errors::Result<std::unique_ptr<Lock>> LockWrites() override {
    auto s = Opened();
    if (!s) return errors::Fail(s.error());
    return (*s)->LockWrites();
  }

 private:
  // Runs open_ once at most. tried_ is set before the call and a failure is kept in why_, so later
  // calls repeat the first error instead of trying again. mu_ covers only the opening, not the
  // store's own operations; the returned pointer stays valid for the life of this object because
  // store_ is not reassigned after that.
  errors::Result<Store*> Opened() const {
    std::lock_guard<std::mutex> l(mu_);
    if (!tried_) {
      tried_ = true;
      auto s = open_();
      if (s) store_ = std::move(*s);
      else why_ = s.error();
    }
    if (!store_) return errors::Fail(why_);
    return store_.get();
  }

  std::function<errors::Result<std::unique_ptr<Store>>()> open_;
  mutable std::mutex mu_;
  mutable bool tried_ = false;
  mutable std::unique_ptr<Store> store_;
  mutable errors::Error why_;
};

// A store that can only be opened when `available` says so.
std::unique_ptr<Store> WhenAvailable(errors::Error (*available)(), std::function<std::unique_ptr<Store>()> make) {
  return NewLazyStore([available, make = std::move(make)]() -> errors::Result<std::unique_ptr<Store>> {
    // available() returns an error that tests true when the store cannot be used; its own text is
    // dropped in favour of the common one.
    if (available()) return errors::Fail(ErrBackendNotAvailable());
    return make();
  });
}

}  // namespace

const errors::Error& ErrBackendNotAvailable() {
  static const errors::Error e = errors::New("Specified keyring backend not available");
  return e;
}

std::unique_ptr<Store> NewLazyStore(std::function<errors::Result<std::unique_ptr<Store>>()> open) {
  return std::make_unique<LazyStore>(std::move(open));
}

// The keyring reports "memory" as its backend whatever kind of store is passed in.
std::unique_ptr<Keyring> NewInMemoryWithKeyring(std::unique_ptr<Store> store) {
  return NewKeystore(std::move(store), "memory");
}

errors::Result<std::unique_ptr<Keyring>> New(std::string_view app_name, std::string_view backend,
                                             std::string_view root_dir, const OpenOptions& options) {
  if (backend == "memory") return NewKeystore(NewMemoryStore(), "memory", options.keyring_options);
  // Copied out of the views because the lambdas below run after New has returned.
  const std::string app(app_name), root(root_dir);
  std::unique_ptr<Store> store;
  if (backend == "file") {
    const std::string dir = root + "/keyring-file";
    store = NewFileStore(dir, newRealPrompt(dir, options.input, options.console));
  } else if (backend == "test") {
    store = NewFileStore(root + "/keyring-test", options.test_passphrase);
  } else if (backend == "os") {
    // The first kind that can serve now; the file store always can.
    store = NewLazyStore([app, root, options]() -> errors::Result<std::unique_ptr<Store>> {
      // The checks return errors, so "!" reads as "available". Their order is the order of
      // preference, and LazyStore keeps the first choice for as long as the keyring lives.
      if (!SecretServiceAvailable()) return NewSecretServiceStore(app, root);
      if (!KWalletAvailable()) return NewKWalletStore("kdewallet", app, "", root);
      if (!PassAvailable()) return NewPassStore("keyring-" + app);
      // Here root itself holds the entries, without the "/keyring-file" part that the "file"
      // backend adds.
      return NewFileStore(root, newRealPrompt(root, options.input, options.console));
    });
  } else if (backend == "pass") {
    store = WhenAvailable(PassAvailable, [app] { return NewPassStore("keyring-" + app); });
  } else if (backend == "kwallet") {
    store = WhenAvailable(KWalletAvailable, [app, root] { return NewKWalletStore("kdewallet", app, "", root); });
  } else {
    return errors::Fail(errors::Wrap(ErrUnknownBackend(), std::string(backend)));
  }
  // The keyring is given the requested name, so "os" stays "os" whichever store ends up serving.
  return NewKeystore(std::move(store), std::string(backend), options.keyring_options);
}

errors::Result<std::unique_ptr<Keyring>> New(std::string_view app_name, std::string_view backend,
                                             std::string_view root_dir, std::string_view test_passphrase) {
  OpenOptions options;
  options.test_passphrase = std::string(test_passphrase);
  return New(app_name, backend, root_dir, options);
}

}  // namespace framework::crypto::keyring
