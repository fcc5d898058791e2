// Helpers shared by the database tests.
#ifndef FRAMEWORK_STORE_DB_TESTUTIL_TEST_H_
#define FRAMEWORK_STORE_DB_TESTUTIL_TEST_H_

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/store/db/db.h"

namespace framework::store::db::testing {

// A fresh directory removed with its contents at scope end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvdb-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A database that passes every call to another one; tests override the
// calls they watch or hold.
class ForwardingDB : public DB {
 public:
  explicit ForwardingDB(std::shared_ptr<DB> inner) : inner_(std::move(inner)) {}

  errors::Error Close() override { return inner_->Close(); }
  errors::Error Delete(BytesView key) override { return inner_->Delete(key); }
  errors::Error DeleteSync(BytesView key) override { return inner_->DeleteSync(key); }
  Result<OptBytes> Get(BytesView key) override { return inner_->Get(key); }
  Result<bool> Has(BytesView key) override { return inner_->Has(key); }
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) override {
    return inner_->Iterator(start, end);
  }
  std::unique_ptr<Batch> NewBatch() override { return inner_->NewBatch(); }
  std::unique_ptr<Batch> NewBatchWithSize(int size) override { return inner_->NewBatchWithSize(size); }
  errors::Error Print() override { return inner_->Print(); }
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) override {
    return inner_->ReverseIterator(start, end);
  }
  errors::Error Set(BytesView key, OptView value) override { return inner_->Set(key, value); }
  errors::Error SetSync(BytesView key, OptView value) override { return inner_->SetSync(key, value); }
  std::map<std::string, std::string> Stats() override { return inner_->Stats(); }

 protected:
  std::shared_ptr<DB> inner_;
};

// Keys of an iterator read to its end; closes it.
inline std::vector<Bytes> Drain(db::Iterator& it) {
  std::vector<Bytes> out;
  for (; it.Valid(); it.Next()) out.push_back(it.Key());
  EXPECT_FALSE(it.Close());
  return out;
}

// The text of the panic f throws, or "" when it does not throw one.
template <typename F>
std::string PanicText(F&& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "";
}

#ifdef QV_DB_CRASH_CHILD
// Runs the crash child (crash_child.cc) on the database "crash" of
// `backend` in `dir` and kills it with SIGKILL the moment it reports its
// last synced batch. Returns whether it reported all `batches` and was
// killed, as a test assertion.
inline ::testing::AssertionResult WriteBatchesAndKill(const std::string& backend, const std::string& dir,
                                                      int batches) {
  int fds[2];
  if (::pipe(fds) != 0) return ::testing::AssertionFailure() << "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    const std::string n = std::to_string(batches);
    ::execl(QV_DB_CRASH_CHILD, QV_DB_CRASH_CHILD, backend.c_str(), dir.c_str(), n.c_str(), nullptr);
    ::_exit(3);
  }
  ::close(fds[1]);
  int reported = 0;
  char c;
  while (reported < batches && ::read(fds[0], &c, 1) == 1) ++reported;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  if (reported != batches) return ::testing::AssertionFailure() << "child failed, status " << status;
  if (!WIFSIGNALED(status)) return ::testing::AssertionFailure() << "child was not killed, status " << status;
  return ::testing::AssertionSuccess();
}
#endif

// Every regular file under dir (its path relative to dir) with its bytes.
inline std::map<std::string, std::string> FileContents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[std::filesystem::relative(e.path(), dir).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// The files of the two listings that differ, are gone or are new.
inline std::string ChangedFiles(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end() || it->second != bytes) out += name + " ";
  }
  for (const auto& [name, _] : after) {
    if (!before.contains(name)) out += name + " ";
  }
  return out;
}

}  // namespace framework::store::db::testing

#endif  // FRAMEWORK_STORE_DB_TESTUTIL_TEST_H_
