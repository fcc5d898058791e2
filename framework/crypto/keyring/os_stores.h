// The credential stores of the operating system: the Secret Service (through
// libsecret), pass (the program) and KDE Wallet (our D-Bus client of
// org.kde.KWallet), each keeping every entry's JSON text (entry.h) as its
// secret, and the lazy store that opens one of them at its first use.
//
// A store kind that cannot serve here fails with
// ErrBackendNotAvailable(); the probes below say whether one can, without
// changing anything.
#ifndef FRAMEWORK_CRYPTO_KEYRING_OS_STORES_H_
#define FRAMEWORK_CRYPTO_KEYRING_OS_STORES_H_

#include <functional>
#include <memory>
#include <string>

#include "framework/crypto/keyring/keystore.h"

namespace framework::crypto::keyring {

// "Specified keyring backend not available".
const errors::Error& ErrBackendNotAvailable();

// Absent when a session bus answers and has `org.freedesktop.secrets` running
// or activatable; otherwise why not (without a bus, glib's own "Cannot
// autolaunch D-Bus without X11 $DISPLAY").
errors::Error SecretServiceAvailable();
// One item per entry in the default collection, attributes "service"
// (`service`) and "key" (the entry key). Write sets lock `lock_dir`.
std::unique_ptr<Store> NewSecretServiceStore(std::string service, std::string lock_dir);

// The password store's directory: $PASSWORD_STORE_DIR, else
// $HOME/.password-store.
std::string PassStoreDir();
// Absent when the `pass` program is on PATH and the store has a .gpg-id.
errors::Error PassAvailable();
// Entries under "<prefix>/" with the entry's file name (entry.h); `pass`
// is run directly (no shell) with the process's environment.
std::unique_ptr<Store> NewPassStore(std::string prefix);

// Absent when `org.kde.kwalletd5` is on the session bus (running or
// activatable).
errors::Error KWalletAvailable();
// Entries in `wallet` under `app_id`, folder `folder`. Write sets lock
// `lock_dir`.
std::unique_ptr<Store> NewKWalletStore(std::string wallet, std::string app_id, std::string folder,
                                       std::string lock_dir);

// Calls `open` at the first use of any operation and forwards to what it
// gave; its failure is the answer of every operation from then on.
std::unique_ptr<Store> NewLazyStore(std::function<errors::Result<std::unique_ptr<Store>>()> open);

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_OS_STORES_H_
