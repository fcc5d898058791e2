// The keystore over both backends: records by name and address, the stored
// entries, duplicate checks, the stored form of records.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "framework/core/bytes.h"
#include "framework/core/wait_test.h"
#include "framework/crypto/keyring/jwe.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/testutil/sims/keys.h"
#include "framework/types/address.h"

namespace framework::crypto::keyring {
namespace {

namespace fs = std::filesystem;

const std::string kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kPath = "m/44'/118'/0'/0/0";
// RIPEMD160(SHA256(pubkey)) of the key at kPath, computed with Python hashlib
// and an independent BIP-32 implementation.
const std::string kAddrHex = "28ff5c6d57d8cfd492b6fb42614536ed648e01fd";
// Another key of the same words.
const std::string kPath1 = "m/44'/118'/0'/0/1";

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "keyringXXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

TEST(Keyring, AddThenShowInBothBackends) {
  TempDir dir;
  for (std::string backend : {"memory", "test"}) {
    auto kr = New("Quorvaned", backend, dir.path);
    ASSERT_TRUE(kr.has_value()) << kr.error().Message();
    EXPECT_EQ((*kr)->Backend(), backend);
    auto made = (*kr)->NewAccount("alice", kAbandon, "", kPath, *Secp256k1Algo());
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    EXPECT_EQ(core::HexLower(made->GetAddress()->Bytes()), kAddrHex);

    for (std::string name : {"alice", "alice.info"}) {
      auto got = (*kr)->Key(name);
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->Name, "alice");
      EXPECT_EQ(got->Type, KeyType::kLocal);
      EXPECT_EQ(core::HexLower(got->GetAddress()->Bytes()), kAddrHex);
      ASSERT_TRUE(got->PrivKey);
      EXPECT_TRUE(got->PrivKey->Equals(*made->PrivKey));
    }
    auto by_addr = (*kr)->KeyByAddress(*made->GetAddress());
    ASSERT_TRUE(by_addr.has_value());
    EXPECT_EQ(by_addr->Name, "alice");

    // Same name again, and the same key under another name: both refused.
    auto again = (*kr)->NewAccount("alice", kAbandon, "x", kPath, *Secp256k1Algo());
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(errors::Is(again.error(), ErrKeyAlreadyExists()));
    EXPECT_EQ(again.error().Message(), "alice.info: key already exists");
    auto dup = (*kr)->NewAccount("bob", kAbandon, "", kPath, *Secp256k1Algo());
    ASSERT_FALSE(dup.has_value());
    EXPECT_TRUE(errors::Is(dup.error(), ErrDuplicatedAddress()));

    auto fresh = (*kr)->NewMnemonic("carol", Language::kEnglish, kPath, "", *Secp256k1Algo());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(std::count(fresh->second.begin(), fresh->second.end(), ' '), 23);
    auto list = (*kr)->List();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].Name, "alice");
    EXPECT_EQ((*list)[1].Name, "carol");

    EXPECT_FALSE((*kr)->Delete("carol"));
    EXPECT_TRUE(errors::Is((*kr)->Key("carol").error(), ErrKeyNotFound()));
    EXPECT_EQ((*kr)->Key("").error().Message(), "no key name or address provided; have you forgotten the --from flag?");
    EXPECT_FALSE((*kr)->KeyByAddress(*fresh->first.GetAddress()).has_value());
  }

  // Only the test backend wrote, and only in keyring-test, 0700 / 0600.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names, std::vector<std::string>{"keyring-test"});
  struct stat st;
  ASSERT_EQ(::stat((dir.path + "/keyring-test").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir.path + "/keyring-test")) {
    files.push_back(e.path().filename().string());
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{kAddrHex + ".address", "alice.info"}));

  // A second opening reads what the first stored; another passphrase cannot.
  auto reopened = New("Quorvaned", "test", dir.path);
  EXPECT_EQ(core::HexLower((*reopened)->Key("alice")->GetAddress()->Bytes()), kAddrHex);
  auto other = New("Quorvaned", "test", dir.path, "not-the-passphrase");
  EXPECT_FALSE((*other)->Key("alice").has_value());

  // The files are JWE texts: nothing of the entry in the clear.
  std::ifstream f(dir.path + "/keyring-test/alice.info");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 4);
  EXPECT_EQ(text.find("alice"), std::string::npos);
  EXPECT_EQ(text.find("Data"), std::string::npos);
}

TEST(Keyring, MemoryBackendWritesNothing) {
  TempDir dir;
  std::string cwd = fs::current_path().string();
  fs::current_path(dir.path);
  auto kr = New("Quorvaned", "memory", dir.path);
  ASSERT_TRUE((*kr)->NewMnemonic("a", Language::kEnglish, kPath, "", *Secp256k1Algo()).has_value());
  ASSERT_TRUE((*kr)->Key("a").has_value());
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(Keyring, OpeningAndAlgorithms) {
  EXPECT_TRUE(errors::Is(New("Quorvaned", "OS", "/nonexistent").error(), ErrUnknownBackend()));
  EXPECT_EQ(New("Quorvaned", "OS", "/x").error().Message(), "OS: unknown keyring backend");
  auto kr = NewInMemory();
  EXPECT_TRUE(errors::Is(NewSigningAlgoFromString("SECP256K1", DefaultOptions().SupportedAlgos).error(), ErrUnsupportedSigningAlgo()));
  EXPECT_TRUE(errors::Is(kr->NewMnemonic("a", static_cast<Language>(2), kPath, "", *Secp256k1Algo()).error(),
                         ErrUnsupportedLanguage()));
  EXPECT_EQ(kr->NewAccount("a", "abandon", "", kPath, *Secp256k1Algo()).error().Message(), "Invalid mnemonic");
  auto ml = kr->NewAccount("m", kAbandon, "", kPath, *MlDsa65Algo());
  ASSERT_TRUE(ml.has_value()) << ml.error().Message();
  EXPECT_EQ(kr->Key("m")->PubKey->Type(), "ml_dsa_65");
}

TEST(Keyring, RecordStoredForm) {
  auto priv = keys::NewPrivKey(keys::kSecp256k1, std::string(32, '\x07'));
  Record multi{"m", priv->PubKey(), KeyType::kMulti};
  auto b = MarshalRecord(multi);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->substr(0, 4), std::string("\x0a\x01m\x12", 4));
  EXPECT_EQ(b->substr(b->size() - 2), std::string("\x2a\x00", 2));
  EXPECT_EQ(KeyTypeString(UnmarshalRecord(*b)->Type), "multi");
  Record offline{"o", priv->PubKey(), KeyType::kOffline};
  EXPECT_EQ(UnmarshalRecord(*MarshalRecord(offline))->Type, KeyType::kOffline);
  EXPECT_EQ(KeyTypeString(static_cast<KeyType>(4)), "");
  EXPECT_TRUE(errors::Is(ExtractPrivKey(offline).error(), ErrPrivKeyExtr()));

  Record local{"l", priv->PubKey(), KeyType::kLocal, priv};
  auto back = UnmarshalRecord(*MarshalRecord(local));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE((*ExtractPrivKey(*back))->Equals(*priv));
  EXPECT_EQ(*back->GetAddress(), *local.GetAddress());

  // A key of the wrong size is refused when read, not on first use.
  Record short_key{"s", keys::NewPubKey(keys::kSecp256k1, std::string(20, '\x02')), KeyType::kOffline};
  auto refused = UnmarshalRecord(*MarshalRecord(short_key));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "PubKey: unable to cast to cryptotypes");

  // Damaged bytes: a length past the end, a record without an item.
  EXPECT_FALSE(UnmarshalRecord(std::string("\x0a\x05m", 3)).has_value());
  EXPECT_FALSE(UnmarshalRecord(std::string("\x0a\x01m", 3)).has_value());
}

}  // namespace
}  // namespace framework::crypto::keyring

namespace framework::crypto::keyring {
namespace {

// The genesis helper's key creation over the real keystore.
TEST(Keyring, GenerateSaveCoinKeyOverKeystore) {
  auto kb = NewInMemory();
  auto made = testutil::sims::GenerateSaveCoinKey(*kb, "val", "", false, "secp256k1");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_EQ(*kb->Key("val")->GetAddress(), made->first);
  auto again = testutil::sims::GenerateSaveCoinKey(*kb, "val", kAbandon, false, "secp256k1");
  EXPECT_EQ(again.error().Message(), "key already exists, overwrite is disabled");
  auto over = testutil::sims::GenerateSaveCoinKey(*kb, "val", kAbandon, true, "secp256k1");
  ASSERT_TRUE(over.has_value()) << over.error().Message();
  EXPECT_EQ(core::HexLower(over->first.Bytes()), kAddrHex);
  EXPECT_EQ(core::HexLower(kb->Key("val")->GetAddress()->Bytes()), kAddrHex);
}

}  // namespace
}  // namespace framework::crypto::keyring

namespace framework::crypto::keyring {
namespace {

// An entry sealed by Python's `cryptography` (PBKDF2, AES key wrap,
// AES-GCM), opened here; and our own text opened again.
TEST(Keyring, EntryEncryption) {
  const std::string sealed =
      "eyJhbGciOiJQQkVTMi1IUzI1NitBMTI4S1ciLCJjcmVhdGVkIjoiMjAyNi0xMi0xOSAwMDowMDowMCArMDAwMCBVVEMiLCJlbmMiOiJBMjU2R0NNIiwi"
      "cDJjIjoxMDAwLCJwMnMiOiJBQUVDQXdRRkJnY0lDUW9MREEwT0R3In0.s_KJLTvY23sugUK6fRDEY8FNzXoFxwhyTnSQb0BM35IOxcwHBhEp6A."
      "ZGVmZ2hpamtsbW5v.zk_FtqaTzu-9era27Hi8QevGhApf6FRvghEnQlU0.qtGLjzHRcEcItysa0ntYLA";
  auto plain = JWEDecrypt(sealed, "jxqp");
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  EXPECT_EQ(*plain, "{\"Key\":\"a.info\",\"Data\":\"AQI=\"}");
  EXPECT_FALSE(JWEDecrypt(sealed, "jxqq").has_value());
  std::string damaged = sealed;
  damaged[damaged.size() - 30] ^= 1;
  EXPECT_FALSE(JWEDecrypt(damaged, "jxqp").has_value());
  EXPECT_FALSE(JWEDecrypt("a.b.c", "jxqp").has_value());

  // Entry keys with "/" and "%" get escaped file names and come back whole.
  TempDir dir;
  auto store = NewFileStore(dir.path + "/s", "pw");
  ASSERT_FALSE(store->Set("a/b%.info", "\x01\x02"));
  EXPECT_TRUE(fs::exists(dir.path + "/s/a%2Fb%25.info"));
  EXPECT_EQ(*store->Keys(), std::vector<std::string>{"a/b%.info"});
  EXPECT_EQ(*store->Get("a/b%.info"), "\x01\x02");
  EXPECT_TRUE(errors::Is(store->Get("c.info").error(), ErrItemNotFound()));

  auto ours = JWEEncrypt("payload", "pw", "now", 1000);
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(*JWEDecrypt(*ours, "pw"), "payload");
}

}  // namespace
}  // namespace framework::crypto::keyring

namespace framework::crypto::keyring {
namespace {

// What two adds of one name racing used to leave: the name holds the second
// key while the first key's address entry still names it. Only the check
// that the record holds the asked address refuses this; the entry and the
// record it names are both there and readable.
TEST(Keyring, AddressEntryOfAReplacedKeyFindsNothing) {
  TempDir dir;
  std::vector<std::unique_ptr<Store>> stores;
  stores.push_back(NewMemoryStore());
  stores.push_back(NewFileStore(dir.path + "/s", "pw"));
  auto first = NewInMemory()->NewAccount("alice", kAbandon, "", kPath, *Secp256k1Algo());
  ASSERT_TRUE(first.has_value());
  const types::AccAddress stale = *first->GetAddress();
  for (auto& store : stores) {
    Store* raw = store.get();
    auto kr = NewKeystore(std::move(store), "t");
    auto second = kr->NewAccount("alice", kAbandon, "", kPath1, *Secp256k1Algo());
    ASSERT_TRUE(second.has_value()) << second.error().Message();
    ASSERT_FALSE(raw->Set(kAddrHex + ".address", "alice.info"));

    auto got = kr->KeyByAddress(stale);
    ASSERT_FALSE(got.has_value()) << "answered with " << got->GetAddress()->String();
    EXPECT_TRUE(errors::Is(got.error(), ErrKeyNotFound()));
    EXPECT_EQ(got.error().Message(), "key with address " + stale.String() + " not found: key not found");
    EXPECT_EQ(kr->KeyByAddress(*second->GetAddress())->Name, "alice");

    // The stale entry counts as absent: the first key can come back under
    // another name, and its address then finds it.
    testing::internal::CaptureStderr();
    auto again = kr->NewAccount("bob", kAbandon, "", kPath, *Secp256k1Algo());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "address \"" + kAddrHex + "\" exists but pubkey itself does not\nrecreating pubkey record\n");
    ASSERT_TRUE(again.has_value()) << again.error().Message();
    EXPECT_EQ(kr->KeyByAddress(stale)->Name, "bob");
  }
}

// A store that runs a hook at the first write of its process's write set,
// after the checks that allowed the write.
class GateStore final : public Store {
 public:
  GateStore(std::unique_ptr<Store> inner, std::function<void()> at_first_set)
      : inner_(std::move(inner)), hook_(std::move(at_first_set)) {}
  errors::Result<core::Bytes> Get(std::string_view key) const override { return inner_->Get(key); }
  errors::Error Set(std::string_view key, core::BytesView data) override {
    if (hook_) std::exchange(hook_, nullptr)();
    return inner_->Set(key, data);
  }
  errors::Error Remove(std::string_view key) override { return inner_->Remove(key); }
  errors::Result<std::vector<std::string>> Keys() const override { return inner_->Keys(); }
  errors::Result<std::unique_ptr<Lock>> LockWrites() override { return inner_->LockWrites(); }

 private:
  std::unique_ptr<Store> inner_;
  std::function<void()> hook_;
};

constexpr auto kDeadline = core::testing::kWaitLimit;

bool Readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

// Whether the process waits for a flock.
bool WaitsForLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string id, arrow, kind, mode, access;
    long holder = 0;
    if (!(in >> id >> arrow >> kind >> mode >> access >> holder)) continue;
    if (arrow == "->" && kind == "FLOCK" && holder == pid) return true;
  }
  return false;
}

// Exit codes of an adding child.
constexpr int kAdded = 0, kExisted = 10, kOtherError = 11, kGateTimedOut = 12;

// Adds alice to the keyring in `dir` in a child process, with `hook` at its
// first write.
pid_t AddInChild(const std::string& dir, const std::string& path, std::function<void()> hook) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  auto kr = NewKeystore(std::make_unique<GateStore>(NewFileStore(dir, "jxqp"), std::move(hook)), "test");
  auto r = kr->NewAccount("alice", kAbandon, "", path, *Secp256k1Algo());
  ::_exit(r ? kAdded : errors::Is(r.error(), ErrKeyAlreadyExists()) ? kExisted : kOtherError);
}

int ExitCode(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// Two processes add alice at once. The first stops between its checks and
// its writes until the second has either passed its own checks (no lock:
// both find the name free) or waits for the first's lock.
TEST(Keyring, TwoProcessesAddingOneNameKeepOneKey) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a waiting lock";
  TempDir root;
  const std::string dir = root.path + "/keyring-test";
  int first_at_gate[2], second_at_gate[2], second_pid[2];
  ASSERT_EQ(::pipe(first_at_gate), 0);
  ASSERT_EQ(::pipe(second_at_gate), 0);
  ASSERT_EQ(::pipe(second_pid), 0);

  pid_t first = AddInChild(dir, kPath, [&] {
    (void)!::write(first_at_gate[1], "1", 1);
    pid_t other = 0;
    bool lost = false;  // the second's pid could not be read
    const bool passed = core::testing::WaitFor([&] {
      if (Readable(second_at_gate[0], std::chrono::milliseconds(0))) return true;
      if (other == 0 && Readable(second_pid[0], std::chrono::milliseconds(0)) &&
          ::read(second_pid[0], &other, sizeof other) != sizeof other) {
        lost = true;
        return true;
      }
      return other != 0 && WaitsForLock(other);
    }, kDeadline);
    if (passed && !lost) return;
    ::_exit(kGateTimedOut);
  });
  ASSERT_GT(first, 0);
  ::close(first_at_gate[1]);
  char signal = 0;
  bool gated = Readable(first_at_gate[0], kDeadline) && ::read(first_at_gate[0], &signal, 1) == 1;
  pid_t second = gated ? AddInChild(dir, kPath1, [&] { (void)!::write(second_at_gate[1], "2", 1); }) : -1;
  if (second > 0) (void)!::write(second_pid[1], &second, sizeof second);
  ::close(second_at_gate[1]);
  ::close(second_pid[1]);
  int first_code = ExitCode(first), second_code = second > 0 ? ExitCode(second) : -1;
  ::close(first_at_gate[0]);
  ::close(second_at_gate[0]);
  ::close(second_pid[0]);
  ASSERT_TRUE(gated) << "the first add never reached its writes; exit " << first_code;

  EXPECT_EQ(first_code, kAdded);
  EXPECT_EQ(second_code, kExisted) << "both adds found the name free";
  auto kr = NewKeystore(NewFileStore(dir, "jxqp"), "test");
  auto alice = kr->Key("alice");
  ASSERT_TRUE(alice.has_value()) << alice.error().Message();
  EXPECT_EQ(core::HexLower(alice->GetAddress()->Bytes()), kAddrHex);
  auto found = kr->KeyByAddress(*alice->GetAddress());
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(found->Name, "alice");
  auto lost = NewInMemory()->NewAccount("x", kAbandon, "", kPath1, *Secp256k1Algo());
  auto lost_found = kr->KeyByAddress(*lost->GetAddress());
  ASSERT_FALSE(lost_found.has_value()) << "the second key is stored too";
  EXPECT_TRUE(errors::Is(lost_found.error(), ErrKeyNotFound()));
  auto keys = NewFileStore(dir, "jxqp")->Keys();
  std::sort(keys->begin(), keys->end());
  EXPECT_EQ(*keys, (std::vector<std::string>{kAddrHex + ".address", "alice.info"}));
}

}  // namespace
}  // namespace framework::crypto::keyring
