// The system stores against real services started for the test: the Secret
// Service of gnome-keyring-daemon on a private session bus, pass over a
// throwaway GnuPG key, and a stand-in KDE Wallet daemon (testdata/), since
// the real one asks for a new wallet's password in a dialog.
#include "framework/crypto/keyring/os_stores.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "framework/core/bytes.h"
#include "framework/core/wait_test.h"
#include "framework/crypto/keyring/entry.h"
#include "framework/crypto/keyring/keyring_test_util.h"

// posix_spawn takes the environment explicitly. Passing this one gives the fake wallet daemon the
// bus address that PrivateBus has set.
extern char** environ;

namespace framework::crypto::keyring {
namespace {

namespace fs = std::filesystem;
using framework::core::testing::WaitFor;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

// A fixed phrase and path give alice the same key in every run.
const std::string kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kPath = "m/44'/118'/0'/0/0";

// A shell command's exit status and standard output.
std::pair<int, std::string> Sh(const std::string& cmd) {
  std::string out;
  // popen runs the command through the shell and captures standard output only, so commands
  // redirect standard error themselves where it would be noise.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {-1, ""};
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  // A command ended by a signal has no exit status and is reported as -1, the same as a failed
  // popen.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}
// The shell's own lookup accepts a bare name or a full path such as /usr/bin/python3. The name
// goes into the command unquoted, so pass only plain constants.
bool Have(const std::string& program) { return Sh("command -v " + program + " >/dev/null").first == 0; }

// The question goes to the bus itself, not to the named service, so asking does not start an
// activatable one. A failed dbus-send counts as not owned.
bool NameOwned(const std::string& name) {
  auto [rc, out] = Sh("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                      "org.freedesktop.DBus.NameHasOwner string:" + name + " 2>/dev/null");
  return rc == 0 && out.find("boolean true") != std::string::npos;
}

// A session bus of the test's own, named in DBUS_SESSION_BUS_ADDRESS while
// it runs.
class PrivateBus {
 public:
  bool Start() {
    // The daemon forks into the background after printing two lines, its address and then its
    // process id, which are parsed below in that order.
    auto [rc, out] = Sh("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    std::istringstream lines(out);
    std::string address;
    if (rc != 0 || !std::getline(lines, address) || !(lines >> pid_)) return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
  }
  ~PrivateBus() {
    // A bus that never started leaves pid_ at or below zero, and kill would take such a number as
    // a process group. The forked daemon is not our child, so there is nothing to wait for.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
};

// EXPECT does not stop the test, so a failure yields an empty Record; callers can tell by its
// missing PubKey.
Record MadeRecord(Keyring& kr) {
  auto r = kr.NewAccount("alice", kAbandon, "", kPath, *Secp256k1Algo());
  EXPECT_TRUE(r) << r.error().Message();
  return r ? *r : Record{};
}

// Adds alice through `backend` and checks that `show_cmd`, another program's
// view of the store, prints her entry.
std::unique_ptr<Keyring> AddAliceSeenBy(const std::string& backend, const std::string& root,
                                        const std::string& show_cmd) {
  auto kr = New("Quorvaned", backend, root);
  EXPECT_TRUE(kr);
  if (!kr) return nullptr;
  Record made = MadeRecord(**kr);
  auto [rc, secret] = Sh(show_cmd);
  EXPECT_EQ(rc, 0) << show_cmd;
  EXPECT_NE(secret.find("\"Key\":\"alice.info\""), std::string::npos) << secret;
  auto data = DecodeEntry(secret);
  // The entry read by the other program must decode to exactly the bytes of the marshalled record.
  // PubKey is tested first so that an empty Record from a failed creation is not marshalled.
  EXPECT_TRUE(data && made.PubKey && *data == *MarshalRecord(made)) << secret;
  // Null comes back only when the keyring could not be made. Other mismatches are recorded as
  // failures, and the caller still gets the keyring with alice in it.
  return std::move(*kr);
}

// Add, find, list and delete through a keyring over one of the stores.
void ExerciseKeyring(Keyring& kr) {
  // The keyring must be empty at the start, since the listing below expects alice alone; on
  // success it is empty again at the end.
  Record made = MadeRecord(kr);
  auto got = kr.Key("alice");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got->GetAddress(), *made.GetAddress());
  auto by_addr = kr.KeyByAddress(*made.GetAddress());
  ASSERT_TRUE(by_addr) << by_addr.error().Message();
  auto list = kr.List();
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "alice");
  // An Error converts to true when something went wrong, so ASSERT_FALSE here means that the
  // deletion succeeded.
  ASSERT_FALSE(kr.Delete("alice"));
  auto gone = kr.Key("alice");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(errors::Is(gone.error(), ErrKeyNotFound())) << gone.error().Message();
}

// Get, set, list and remove on the bare store, with a key that needs escaping
// in file names.
void ExerciseStore(Store& s) {
  // The data is nine bytes with a NUL first and 0xff last. The explicit length is needed because a
  // plain C string would end at that NUL.
  const std::string key = "a/b%c.info", data("\x00\x01 bytes\xff", 9);
  auto missing = s.Get(key);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errors::Is(missing.error(), ErrItemNotFound())) << missing.error().Message();
  ASSERT_FALSE(s.Set(key, data));
  auto got = s.Get(key);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, data);
  auto keys = s.Keys();
  ASSERT_TRUE(keys) << keys.error().Message();
  // Exactly one key is expected, so the store must hold nothing else under its own name when this
  // runs.
  EXPECT_EQ(*keys, std::vector<std::string>{key});
  ASSERT_FALSE(s.Remove(key));
  // Removing a second time must report the missing item instead of passing silently.
  EXPECT_TRUE(errors::Is(s.Remove(key), ErrItemNotFound()));
  EXPECT_TRUE(s.Keys()->empty());
}

// One bus and one gnome-keyring for the suite: libsecret keeps the first
// session bus it met for the life of the process.
class OSKeyring : public ::testing::Test {
 protected:
  // A missing program is only noted in missing_, and SetUp turns that into a skip for each test. A
  // service that fails to start leaves started_ false, which fails the tests instead.
  static void SetUpTestSuite() {
    for (const char* p : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"})
      if (!Have(p)) {
        missing_ = std::string(p) + " is not installed (scripts/setup.sh installs it)";
        return;
      }
    home_ = new TempDir;
    fs::create_directories(home_->path + "/data");
    fs::create_directories(home_->path + "/run");
    // The XDG base directory specification requires the runtime directory to be accessible by its
    // owner only.
    fs::permissions(home_->path + "/run", fs::perms::owner_all);
    // Set before the daemons start, because they inherit it. PASSWORD_STORE_DIR names a directory
    // that is not created, so the developer's own pass store is not picked up.
    env_ = new ScopedEnv{{"HOME", home_->path},
                         {"XDG_DATA_HOME", home_->path + "/data"},
                         {"XDG_RUNTIME_DIR", home_->path + "/run"},
                         {"PASSWORD_STORE_DIR", home_->path + "/no-pass"},
                         {"DISPLAY", std::nullopt}};
    bus_ = new PrivateBus;
    // The order matters: the keyring daemon finds the bus through the address that Start exports,
    // and the tests need the service name to be owned before their first call.
    started_ = bus_->Start() &&
               // A login keyring made and unlocked with a test password; the
               // daemon leaves with its bus.
               Sh("printf testpass | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null").first ==
                   0 &&
               WaitFor([] { return NameOwned("org.freedesktop.secrets"); });
  }
  // The bus goes first, while the environment and home directory its clients use are still in
  // place. After a skipped set-up the pointers are null and delete does nothing.
  static void TearDownTestSuite() {
    delete bus_;
    delete env_;
    delete home_;
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    ASSERT_TRUE(started_);
  }

  static inline std::string missing_;
  static inline bool started_ = false;
  static inline TempDir* home_ = nullptr;
  static inline ScopedEnv* env_ = nullptr;
  static inline PrivateBus* bus_ = nullptr;
  // Fresh for each test, unlike the shared keyring daemon, so items a test leaves in the Secret
  // Service are still there for the next one.
  TempDir root_;
};

TEST_F(OSKeyring, ChoosesTheSecretServiceAndKeepsOneItemPerEntry) {
  ASSERT_FALSE(SecretServiceAvailable());
  auto kr = AddAliceSeenBy("os", root_.path, "secret-tool lookup service Quorvaned key alice.info");
  ASSERT_TRUE(kr);
  EXPECT_TRUE(fs::is_empty(root_.path));  // not the file store
  ASSERT_FALSE(kr->Delete("alice"));
  // secret-tool exits with a nonzero status when no item matches.
  EXPECT_NE(Sh("secret-tool lookup service Quorvaned key alice.info").first, 0);
  ExerciseKeyring(*kr);
}

TEST_F(OSKeyring, StoreOperationsStayWithinTheirService) {
  auto other = NewSecretServiceStore("other-app", root_.path);
  // This item is stored first on purpose. ExerciseStore expects to list only its own key, so it
  // would fail if listing reached into another service, and the final Get shows that the item
  // survived.
  ASSERT_FALSE(other->Set("x.info", "y"));
  auto store = NewSecretServiceStore("Quorvaned", root_.path);
  ExerciseStore(*store);
  EXPECT_EQ(*other->Get("x.info"), "y");
}

class PassKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"pass", "gpg", "gpgconf"})
      if (!Have(p)) GTEST_SKIP() << p << " is not installed (scripts/setup.sh installs it)";
    fs::create_directories(home_.path + "/gnupg");
    fs::permissions(home_.path + "/gnupg", fs::perms::owner_all);
    // Must come before the gpg and pass commands below, which find their directories through these
    // variables.
    env_.reset(new ScopedEnv{{"HOME", home_.path},
                                                 {"GNUPGHOME", home_.path + "/gnupg"},
                                                 {"PASSWORD_STORE_DIR", home_.path + "/store"}});
    // Loopback mode with an empty passphrase keeps gpg from opening a prompt. The key must exist
    // before pass init, which names it as the store's recipient.
    ASSERT_EQ(Sh("gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key "
                 "'Keyring Test <keyring-test@quorvane.invalid>' future-default default never 2>/dev/null")
                  .first,
              0);
    ASSERT_EQ(Sh("pass init keyring-test@quorvane.invalid >/dev/null").first, 0);
  }
  void TearDown() override {
    // gpg leaves an agent running in the background. It is stopped while GNUPGHOME still names the
    // throwaway directory; env_ is null when the test was skipped.
    if (env_) Sh("gpgconf --kill all");
  }

  TempDir home_, root_;
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(PassKeyring, KeysLiveUnderTheApplicationsPrefix) {
  ASSERT_FALSE(PassAvailable());
  auto kr = AddAliceSeenBy("pass", root_.path, "pass show keyring-Quorvaned/alice.info");
  ASSERT_TRUE(kr);
  EXPECT_TRUE(fs::exists(home_.path + "/store/keyring-Quorvaned/alice.info.gpg"));
  ASSERT_FALSE(kr->Delete("alice"));
  EXPECT_FALSE(fs::exists(home_.path + "/store/keyring-Quorvaned/alice.info.gpg"));
  ExerciseKeyring(*kr);
}

TEST_F(PassKeyring, EntryNamesAreEscapedAsFileNames) {
  auto store = NewPassStore("keyring-esc");
  ASSERT_FALSE(store->Set("a/b%c.info", "v"));
  // "/" becomes %2F and "%" becomes %25, so a/b%c.info is kept as a%2Fb%25c.info. Unescaped, the
  // slash would create a subdirectory.
  EXPECT_TRUE(fs::exists(home_.path + "/store/keyring-esc/a%2Fb%25c.info.gpg"));
  // ExerciseStore begins by expecting this same key to be missing.
  ASSERT_FALSE(store->Remove("a/b%c.info"));
  ExerciseStore(*store);
}

TEST_F(PassKeyring, NotAvailableWithoutAnInitialisedStore) {
  ScopedEnv other{{"PASSWORD_STORE_DIR", home_.path + "/uninitialised"}};
  EXPECT_EQ(PassAvailable().Message(), home_.path + "/uninitialised has no .gpg-id (run pass init)");
  // Creating the keyring still works without a usable store; the failure appears at the first
  // operation.
  auto kr = New("Quorvaned", "pass", root_.path);
  auto key = (*kr)->Key("alice");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "Specified keyring backend not available");
}

class KWalletKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"dbus-daemon", "dbus-send", "/usr/bin/python3"})
      if (!Have(p)) GTEST_SKIP() << p << " is not installed (scripts/setup.sh installs it)";
    env_.reset(new ScopedEnv{{"DISPLAY", std::nullopt}});
    ASSERT_TRUE(bus_.Start());
    log_ = root_.path + "/calls.log";
    std::string script = std::string(QV_SOURCE_DIR) + "/framework/crypto/keyring/testdata/fake_kwalletd.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, log_};
    std::vector<char*> argv;
    // argv only points into the strings of args, so args must stay alive and unchanged until the
    // spawn. The list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Spawned directly and not through a shell, so fake_ is the daemon's own process id and can be
    // signalled and waited for.
    ASSERT_EQ(::posix_spawn(&fake_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(WaitFor([] { return NameOwned("org.kde.kwalletd5"); }));
  }
  void TearDown() override { StopFake(); }
  // Called by a test and again by TearDown. Resetting fake_ makes the second call do nothing, so a
  // process id that has since been reused is not signalled.
  void StopFake() {
    if (fake_ <= 0) return;
    ::kill(fake_, SIGTERM);
    ::waitpid(fake_, nullptr, 0);
    fake_ = -1;
  }
  // The daemon logs one call per line as a JSON array, method name first, so the tests can compare
  // whole lines.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    std::istringstream lines(ReadFile(log_));
    for (std::string l; std::getline(lines, l);) out.push_back(l);
    return out;
  }

  TempDir root_;
  std::unique_ptr<ScopedEnv> env_;
  PrivateBus bus_;
  std::string log_;
  pid_t fake_ = -1;
};

TEST_F(KWalletKeyring, TheServiceReceivesTheWalletCalls) {
  ASSERT_FALSE(KWalletAvailable());
  auto kr = New("Quorvaned", "kwallet", root_.path);
  ASSERT_TRUE(kr);
  ExerciseKeyring(**kr);
  auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "[\"open\", \"kdewallet\", 0, \"Quorvaned\"]");
  size_t opens = 0, writes = 0, removes = 0, lists = 0;
  // The 7 in these lines is the handle the fake daemon gave for open, passed back in later calls.
  // Writes are matched by prefix only, because the text after "Data" is the encoded record.
  for (const auto& c : calls) {
    opens += c.starts_with("[\"open\"");
    lists += c == "[\"entryList\", 7, \"\", \"Quorvaned\"]";
    removes += c == "[\"removeEntry\", 7, \"\", \"alice.info\", \"Quorvaned\"]";
    if (c.starts_with("[\"writeEntry\", 7, \"\", \"alice.info\", \"{\\\"Key\\\":\\\"alice.info\\\",\\\"Data\\\":")) ++writes;
  }
  EXPECT_EQ(opens, 1u);  // the wallet is opened once per keyring
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(removes, 1u);
  EXPECT_EQ(lists, 1u);
}

TEST_F(KWalletKeyring, StoreOperations) {
  auto store = NewKWalletStore("kdewallet", "Quorvaned", "", root_.path);
  ExerciseStore(*store);
  // A second store has its own handle and must open its own wallet. The fake daemon refuses this
  // name with a negative handle, which becomes the message below.
  auto other = NewKWalletStore("no-such-wallet", "Quorvaned", "", root_.path);
  EXPECT_EQ(other->Get("x").error().Message(), "kwallet: the wallet no-such-wallet could not be opened");
}

TEST_F(KWalletKeyring, NotAvailableWithoutTheService) {
  StopFake();
  // The bus may take a moment to drop the name after the process has gone, so the check waits for
  // that.
  ASSERT_TRUE(WaitFor([] { return !NameOwned("org.kde.kwalletd5"); }));
  EXPECT_EQ(KWalletAvailable().Message(), "org.kde.kwalletd5 is not on the session bus");
  auto kr = New("Quorvaned", "kwallet", root_.path);
  auto key = (*kr)->Key("alice");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "Specified keyring backend not available");
}

}  // namespace
}  // namespace framework::crypto::keyring
