// The keyring's backends against what they are made of: a record read
// through the "file" backend (its passphrase given once) beside the same
// entry file opened by the JWE code alone; the Secret Service backend when a
// session bus is there; the key-hash check of the passphrase prompt.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "framework/crypto/bcrypt/bcrypt.h"
#include "framework/crypto/keyring/jwe.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/keyring/os_stores.h"

namespace kr = framework::crypto::keyring;
namespace fs = std::filesystem;

namespace {

// A BIP-39 phrase whose last word carries the checksum: twelve times "abandon" would not validate,
// so "about" has to stay.
const std::string kMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// Serves the keyring's answers, the direct JWE decryption and the bcrypt check. The first two must
// agree, or the entry file does not open.
const std::string kPass = "bench passphrase";

struct Home {
  Home() {
    // mkdtemp writes the final name over the six X in place, so it needs a writable buffer.
    std::string t = (fs::temp_directory_path() / "qvkrbenchXXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Home() { fs::remove_all(path); }
  std::string path;
};

// A "file" keyring holding alice, its passphrase answered from memory.
struct FileKeyring {
  // Declared first and so destroyed last: the keyring goes before the streams whose addresses it
  // was given, and the directory after them all.
  Home home;
  // The passphrase stands on two lines, enough to answer two reads without a terminal.
  std::istringstream answers{kPass + "\n" + kPass + "\n"};
  std::ostringstream err;
  std::unique_ptr<kr::Keyring> keyring;
  FileKeyring() {
    kr::OpenOptions o;
    o.input = &answers;
    o.console = framework::client::input::Console{0, &err, false};
    keyring = std::move(*kr::New("Quorvaned", "file", home.path, o));
    // No benchmark state is at hand in a constructor, so a failure here ends the process.
    if (!keyring->NewAccount("alice", kMnemonic, "", "m/44'/118'/0'/0/0", *kr::Secp256k1Algo())) std::abort();
  }
};

void BM_FileKeyringKey(benchmark::State& state) {
  FileKeyring f;
  for (auto _ : state) {
    auto r = f.keyring->Key("alice");
    if (!r) state.SkipWithError(r.error().Message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FileKeyringKey)->Unit(benchmark::kMicrosecond);

void BM_JWEOpenDirect(benchmark::State& state) {
  FileKeyring f;
  const std::string path = f.home.path + "/keyring-file/alice.info";
  for (auto _ : state) {
    // Opened and read again in each iteration, so that the file access is timed together with the
    // decryption.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto plain = kr::JWEDecrypt(text, kPass);
    if (!plain) state.SkipWithError(plain.error().Message().c_str());
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(BM_JWEOpenDirect)->Unit(benchmark::kMicrosecond);

void BM_OSKeyringKey(benchmark::State& state) {
  if (kr::SecretServiceAvailable()) {
    state.SkipWithError("no Secret Service on a session bus");
    return;
  }
  Home home;
  // The stored key lives in the Secret Service and not under home, so removing the directory would
  // leave it behind. It is deleted before the run, in case an earlier one was cut short, and again
  // after the loop.
  auto keyring = std::move(*kr::New("QuorvaneBench", "os", home.path));
  (void)keyring->Delete("alice");
  if (!keyring->NewAccount("alice", kMnemonic, "", "m/44'/118'/0'/0/0", *kr::Secp256k1Algo())) {
    state.SkipWithError("could not store a key");
    return;
  }
  for (auto _ : state) {
    auto r = keyring->Key("alice");
    if (!r) state.SkipWithError(r.error().Message().c_str());
    benchmark::DoNotOptimize(r);
  }
  (void)keyring->Delete("alice");
}
BENCHMARK(BM_OSKeyringKey)->Unit(benchmark::kMicrosecond);

void BM_KeyHashCheck(benchmark::State& state) {
  // Hashed once, before the timing starts. Cost 10 means 2^10 = 1024 rounds of bcrypt's key setup,
  // which each comparison has to repeat.
  const std::string hash = *framework::crypto::bcrypt::HashPassword(kPass, 10);
  for (auto _ : state) {
    auto ok = framework::crypto::bcrypt::CompareHashAndPassword(hash, kPass);
    if (!ok || !*ok) state.SkipWithError("the hash did not match");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_KeyHashCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
