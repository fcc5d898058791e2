/*
 * Obtains the keyring passphrase within a limited number of attempts, checking it against a stored
 * bcrypt hash or, when there is none, having it confirmed and storing its hash. newRealPrompt
 * packs the directory, input, console and file calls into a Prompt, whose call operator runs the
 * whole exchange. That operator loads the hash through ReadKeyHash before the first question and
 * hands a new one to CreateKeyHash. Only the creation goes through KeyHashFiles; the hash is read
 * with direct system calls.
 */
#include "framework/crypto/keyring/prompt.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "framework/core/bytes.h"
#include "framework/crypto/bcrypt/bcrypt.h"

namespace framework::crypto::keyring {
namespace {

// A hash is 60 bytes; anything much longer is not one, and is not read whole.
constexpr size_t kMaxKeyHashFile = 1024;

// Takes the error number as an argument, so callers can save errno before cleanup calls overwrite
// it.
errors::Error SysErr(std::string_view op, const std::string& path, int err) {
  return errors::Newf("{} {}: {}", op, path, std::strerror(err));
}

// The stored hash: absent (empty) when there is none.
errors::Result<std::string> ReadKeyHash(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return errors::Fail(errors::Wrap(SysErr("open", path, errno), fmt::format("failed to open {}", path)));
  }
  std::string text;
  char buf[512];
  ssize_t n = 0;
  // The size is tested before each read of up to 512 bytes, so at most 1024 + 512 = 1536 bytes are
  // held. An interrupted read is retried, which leaves a negative n after the loop to mean a real
  // error.
  while (text.size() <= kMaxKeyHashFile && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  int read_errno = errno;
  ::close(fd);
  if (n < 0) return errors::Fail(errors::Wrap(SysErr("read", path, read_errno), fmt::format("failed to read {}", path)));
  // An empty file is a hash that cannot match, not a missing one: a
  // passphrase chosen now could disagree with entries already sealed.
  if (text.empty()) text = "empty";
  return text;
}

// Kept inside a std::function, which needs a copyable target; copies share one KeyHashFiles and do
// not own the input stream.
struct Prompt {
  std::string dir;
  std::istream* input;
  client::input::Console console;
  std::shared_ptr<KeyHashFiles> files;

  std::ostream& Err() const { return console.err ? *console.err : std::cerr; }

  // Creates the hash file from a synced temporary file; false (and no
  // error) when another process created it first.
  errors::Result<bool> CreateKeyHash(const std::string& path, const std::string& hash) const {
    // Creates just the last directory level, so the parent must exist. An existing directory is
    // fine.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errors::Fail(SysErr("mkdir", dir, errno));
    std::string rnd(8, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(rnd.data()), 8);
    // Eight random bytes give a suffix of 16 hex digits, so that processes creating the hash at
    // once use different names. Building on `path` keeps the file in the same directory, as a hard
    // link cannot cross file systems.
    std::string tmp = fmt::format("{}.tmp-{}", path, core::HexLower(rnd));
    int fd = files->Open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errors::Fail(SysErr("open", tmp, errno));
    size_t done = 0;
    while (done < hash.size()) {
      ssize_t n = files->Write(fd, hash.data() + done, hash.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes written is a failure too; otherwise the loop could go round without progress.
      if (n <= 0) {
        int e = errno;
        files->Close(fd);
        files->Unlink(tmp);
        return errors::Fail(SysErr("write", tmp, e));
      }
      done += static_cast<size_t>(n);
    }
    // The content has to be on disk before the name exists: linked first, a crash could leave
    // "keyhash" with bytes missing.
    if (files->Fsync(fd) != 0 || files->Close(fd) != 0) {
      int e = errno;
      files->Unlink(tmp);
      return errors::Fail(SysErr("sync", tmp, e));
    }
    // A rename would silently replace a hash that another process has just put there; a link
    // refuses with EEXIST.
    int linked = files->Link(tmp, path);
    int link_errno = errno;
    // Removed whether or not the link worked. After a successful link the content lives on under
    // its other name.
    files->Unlink(tmp);
    if (linked != 0) {
      if (link_errno == EEXIST) return false;
      return errors::Fail(SysErr("link", path, link_errno));
    }
    // The new name is made durable with its directory.
    int dfd = files->Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    // The hash is already in place here, so failing to open or sync the directory does not undo
    // the creation or report an error.
    if (dfd >= 0) {
      files->Fsync(dfd);
      files->Close(dfd);
    }
    return true;
  }

  // The store's own prompt text is ignored; the questions below are fixed.
  errors::Result<std::string> operator()(std::string_view /*store_prompt*/) const {
    const std::string path = dir + "/keyhash";
    auto stored = ReadKeyHash(path);
    // A hash that cannot be read ends the prompt before anything is asked, as no answer could be
    // checked.
    if (!stored) return errors::Fail(stored.error());
    std::istream& in = input ? *input : std::cin;
    // Each `continue` below uses up an attempt, whatever went wrong. Input that has ended
    // therefore gives three error lines and then the final error, not an endless loop.
    for (int attempt = 1;; ++attempt) {
      if (attempt > maxPassphraseEntryAttempts) return errors::Fail(ErrMaxPassPhraseAttempts());
      auto pass = client::input::GetPassword(
          fmt::format("Enter keyring passphrase (attempt {}/{}):", attempt, maxPassphraseEntryAttempts), in, console);
      if (!pass) {
        Err() << pass.error().Message() << "\n";
        continue;
      }
      // Empty means only that no file exists, since ReadKeyHash replaces the content of an empty
      // file.
      if (!stored->empty()) {
        auto match = bcrypt::CompareHashAndPassword(*stored, *pass);
        // A malformed hash gives an error and a wrong passphrase gives false; both cost an
        // attempt, but the printed line differs.
        if (!match || !*match) {
          Err() << (match ? std::string("incorrect passphrase") : match.error().Message()) << "\n";
          continue;
        }
        return pass;
      }
      auto again = client::input::GetPassword("Re-enter keyring passphrase:", in, console);
      if (!again) {
        Err() << again.error().Message() << "\n";
        continue;
      }
      // A mismatch starts over with the first question, because either of the two entries may be
      // the mistyped one.
      if (*again != *pass) {
        Err() << "passphrase does not match\n";
        continue;
      }
      // Hashing can refuse a passphrase that was typed the same way twice: 73 bytes is over
      // bcrypt's limit of 72, and the user is asked again.
      auto hash = bcrypt::HashPassword(*pass, kKeyHashCost);
      if (!hash) {
        Err() << hash.error().Message() << "\n";
        continue;
      }
      auto created = CreateKeyHash(path, *hash);
      if (!created) return errors::Fail(created.error());
      if (*created) return pass;
      // Another process chose the passphrase meanwhile: its hash decides.
      auto theirs = ReadKeyHash(path);
      if (!theirs) return errors::Fail(theirs.error());
      *stored = *theirs;
      // The winner's hash now sits in `stored`, so later attempts take the branch that asks once.
      // If we chose "my pass 1" and the other process "their pass", this attempt fails and
      // entering "their pass" next succeeds.
      auto match = bcrypt::CompareHashAndPassword(*stored, *pass);
      if (match && *match) return pass;
      Err() << "incorrect passphrase\n";
    }
  }
};

}  // namespace

const errors::Error& ErrMaxPassPhraseAttempts() {
  // Built on the first call, so it can be used even while other files' static objects are being
  // initialised.
  static const errors::Error e = errors::New("too many failed passphrase attempts");
  return e;
}

// The mode matters only when the flags create a file, which is why opening the directory passes 0.
int KeyHashFiles::Open(const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); }
ssize_t KeyHashFiles::Write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int KeyHashFiles::Fsync(int fd) { return ::fsync(fd); }
int KeyHashFiles::Close(int fd) { return ::close(fd); }
int KeyHashFiles::Link(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()); }
int KeyHashFiles::Unlink(const std::string& path) { return ::unlink(path.c_str()); }

PassphraseFunc newRealPrompt(std::string dir, std::istream* input, client::input::Console console,
                             std::shared_ptr<KeyHashFiles> files) {
  // Filled in here so that Prompt can use `files` without a null check.
  if (!files) files = std::make_shared<KeyHashFiles>();
  return Prompt{std::move(dir), input, console, std::move(files)};
}

}  // namespace framework::crypto::keyring
