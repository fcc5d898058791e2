// Opening keyrings by backend name, and the "file" backend's encrypted
// entries under the passphrase prompt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "framework/core/bytes.h"
#include "framework/crypto/bcrypt/bcrypt.h"
#include "framework/crypto/keyring/jwe.h"
#include "framework/crypto/keyring/keyring_test_util.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/keyring/os_stores.h"

namespace framework::crypto::keyring {
namespace {

namespace fs = std::filesystem;
using testing::NoSystemStores;
using testing::ReadFile;
using testing::TempDir;

const std::string kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kPath = "m/44'/118'/0'/0/0";
const std::string kAddrHex = "28ff5c6d57d8cfd492b6fb42614536ed648e01fd";  // Python BIP-32 of kAbandon at kPath

// A directory that cannot be opened gives an empty list, since the error_code form yields an end
// iterator instead of throwing. Sorting is needed because directory order is unspecified.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The options hold pointers to both streams, so these must outlive every keyring that may still
// prompt.
OpenOptions Piped(std::istream& in, std::ostream& err) {
  OpenOptions o;
  o.input = &in;
  o.console = client::input::Console{0, &err, false};
  return o;
}

TEST(KeyringBackends, NamesAndWhereTheyKeepEntries) {
  TempDir dir, empty;
  // With no system store in reach, "os" falls through to the file store on dir itself, which is
  // why its subdir below is empty.
  auto env = NoSystemStores(empty.path);
  struct Case {
    std::string backend, subdir;
  } cases[] = {{"test", "keyring-test"}, {"file", "keyring-file"}, {"os", ""}};
  for (const auto& c : cases) {
    // Two equal lines, because the first use of a prompted store asks for the passphrase twice.
    // The "test" backend takes its passphrase from the options and leaves them unread.
    std::istringstream in("passphrase1\npassphrase1\n");
    std::ostringstream err;
    auto kr = New("Quorvaned", c.backend, dir.path, Piped(in, err));
    ASSERT_TRUE(kr) << kr.error().Message();
    EXPECT_EQ((*kr)->Backend(), c.backend);
    ASSERT_TRUE((*kr)->NewAccount("alice", kAbandon, "", kPath, *Secp256k1Algo())) << c.backend;
    std::string where = c.subdir.empty() ? dir.path : dir.path + "/" + c.subdir;
    // One account makes two entries, one under its address and one under its name. The list is in
    // sorted order to match Files.
    std::vector<std::string> want = {kAddrHex + ".address", "alice.info"};
    if (c.backend != "test") want.push_back("keyhash");
    std::vector<std::string> got = Files(where);
    // The "os" case looks at dir.path, where the two earlier cases left their "keyring-"
    // directories; those are not entries.
    std::erase_if(got, [](const std::string& f) { return f.starts_with("keyring-"); });
    EXPECT_EQ(got, want) << c.backend;
  }
  auto mem = New("Quorvaned", "memory", dir.path);
  ASSERT_TRUE(mem);
  EXPECT_EQ((*mem)->Backend(), "memory");
}

// Backend names are matched exactly, so a change of case is as unknown as "nope". The empty name
// gives the message ": unknown keyring backend".
TEST(KeyringBackends, UnknownNamesAreWrapped) {
  TempDir dir;
  for (std::string name : {"OS", "File", "nope", ""}) {
    auto kr = New("Quorvaned", name, dir.path);
    ASSERT_FALSE(kr) << name;
    EXPECT_TRUE(errors::Is(kr.error(), ErrUnknownBackend())) << name;
    EXPECT_EQ(kr.error().Message(), name + ": unknown keyring backend");
  }
  EXPECT_TRUE(Files(dir.path).empty());
}

// Opening is lazy: a command that never uses a key touches no store and
// reads no answer, whatever the backend.
TEST(KeyringBackends, OpeningTouchesNothing) {
  TempDir dir, empty;
  auto env = NoSystemStores(empty.path);
  for (std::string backend : {"os", "file", "test", "pass", "kwallet", "memory"}) {
    std::istringstream in("passphrase1\n");
    std::ostringstream err;
    auto kr = New("Quorvaned", backend, dir.path, Piped(in, err));
    ASSERT_TRUE(kr) << backend;
    // A read position still at 0 shows that no passphrase was taken from the input.
    EXPECT_EQ(in.tellg(), 0) << backend;
  }
  EXPECT_TRUE(Files(dir.path).empty());
}

TEST(KeyringBackends, MissingSystemStoresAreNotAvailableAtFirstUse) {
  TempDir dir, empty;
  auto env = NoSystemStores(empty.path);
  for (std::string backend : {"pass", "kwallet"}) {
    // Opening succeeds even though the store is missing; the error appears with the first
    // operation.
    auto kr = New("Quorvaned", backend, dir.path);
    ASSERT_TRUE(kr);
    auto key = (*kr)->Key("alice");
    ASSERT_FALSE(key) << backend;
    EXPECT_TRUE(errors::Is(key.error(), ErrBackendNotAvailable())) << key.error().Message();
    EXPECT_EQ(key.error().Message(), "Specified keyring backend not available");
    // A second operation fails too, from the error kept by the first attempt.
    EXPECT_FALSE((*kr)->List());
  }
  // What "os" is told on its way to the next kind.
  EXPECT_EQ(SecretServiceAvailable().Message(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
}

// First use asks twice and keeps a 2a, cost-10 hash at 0600 beside entries
// sealed under the passphrase.
TEST(FileKeyring, FirstUseChoosesThePassphrase) {
  TempDir dir;
  // The third line is a marker: finding it still unread at the end proves that exactly two answers
  // were consumed.
  std::istringstream in("first pass\nfirst pass\nunused\n");
  std::ostringstream err;
  auto kr = New("Quorvaned", "file", dir.path, Piped(in, err));
  ASSERT_TRUE((*kr)->NewAccount("alice", kAbandon, "", kPath, *Secp256k1Algo()));
  std::string kdir = dir.path + "/keyring-file";
  std::string hash = ReadFile(kdir + "/keyhash");
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.substr(0, 7), "$2a$10$");
  EXPECT_TRUE(*bcrypt::CompareHashAndPassword(hash, "first pass"));
  struct stat st;
  ASSERT_EQ(::stat((kdir + "/keyhash").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(kdir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Opening the file directly shows that the entry is sealed under the passphrase itself and not
  // under its hash.
  auto plain = JWEDecrypt(ReadFile(kdir + "/alice.info"), "first pass");
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_NE(plain->find("\"Key\":\"alice.info\""), std::string::npos);
  // The store asked once: later reads and writes take no more answers.
  ASSERT_TRUE((*kr)->Key("alice"));
  // Index 1 gives bob another address; the same mnemonic and path would yield alice's again.
  ASSERT_TRUE((*kr)->NewAccount("bob", kAbandon, "", "m/44'/118'/0'/0/1", *Secp256k1Algo()));
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "unused");
  EXPECT_EQ(err.str(), "");
}

TEST(FileKeyring, LaterUsesAskOnceAndOnlyListingNeverAsks) {
  TempDir dir;
  {
    // This keyring is a temporary that ends with the statement, so the ones below start without a
    // remembered passphrase and must work from the files.
    std::istringstream in("first pass\nfirst pass\n");
    std::ostringstream err;
    ASSERT_TRUE((*New("Quorvaned", "file", dir.path, Piped(in, err)))->NewAccount("alice", kAbandon, "", kPath, *Secp256k1Algo()));
  }
  // Listing names, a missing entry and a removal need no passphrase.
  std::istringstream none("");
  std::ostringstream err;
  auto kr = New("Quorvaned", "file", dir.path, Piped(none, err));
  // The input is empty, so a prompt here could not be answered; getting ErrKeyNotFound shows that
  // the lookup ended before asking.
  auto missing = (*kr)->Key("nobody");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errors::Is(missing.error(), ErrKeyNotFound()));
  EXPECT_EQ(err.str(), "");

  // One line is enough now: keyhash exists, so the answer is checked against it instead of being
  // chosen and repeated.
  std::istringstream right("first pass\n");
  auto again = New("Quorvaned", "file", dir.path, Piped(right, err));
  auto alice = (*again)->Key("alice");
  ASSERT_TRUE(alice) << alice.error().Message();
  EXPECT_EQ(core::HexLower(alice->GetAddress()->Bytes()), kAddrHex);
  // Listing opens the entries with the answer already given; the stream has no second one to
  // offer.
  EXPECT_TRUE((*again)->List());
  EXPECT_EQ(err.str(), "");

  // The correct passphrase comes fourth, after the three attempts are used up, so it must not
  // help.
  std::istringstream wrong("wrong pass 1\nwrong pass 2\nwrong pass 3\nfirst pass\n");
  auto refused = New("Quorvaned", "file", dir.path, Piped(wrong, err));
  auto r = (*refused)->Key("alice");
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), ErrMaxPassPhraseAttempts())) << r.error().Message();
  EXPECT_EQ(err.str(), "incorrect passphrase\nincorrect passphrase\nincorrect passphrase\n");
}

// A passphrase that passes the hash but does not open the entries (files
// sealed under another) fails with the decryption error of that entry.
TEST(FileKeyring, EntriesUnderAnotherPassphraseFailToOpen) {
  TempDir dir;
  std::string kdir = dir.path + "/keyring-file";
  // A store with a given passphrase leaves no keyhash. The prompt below therefore sees a first use
  // and accepts "chosen pass", although alice is sealed under "other pass".
  ASSERT_TRUE(NewKeystore(NewFileStore(kdir, std::string("other pass")), "file")
                  ->NewAccount("alice", kAbandon, "", kPath, *Secp256k1Algo()));
  std::istringstream in("chosen pass\nchosen pass\n");
  std::ostringstream err;
  auto r = (*New("Quorvaned", "file", dir.path, Piped(in, err)))->Key("alice");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("alice.info: aes key unwrap failed"), std::string::npos) << r.error().Message();
}

}  // namespace
}  // namespace framework::crypto::keyring
