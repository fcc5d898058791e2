#include "engine/db/open_dir.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace engine::db {

namespace fs = std::filesystem;

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A file's number when its name is <digits><suffix>.
bool NumberOf(std::string_view name, std::string_view suffix, uint64_t* number) {
  if (!name.ends_with(suffix)) return false;
  const std::string_view digits = name.substr(0, name.size() - suffix.size());
  if (!AllDigits(digits) || digits.size() > 19) return false;
  uint64_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<uint64_t>(c - '0');
  *number = n;
  return true;
}

// Whether a file named `name` of `size` bytes can be left by a first open
// stopped before it wrote CURRENT. Tables and write-ahead logs with records
// cannot: they are written only once CURRENT exists.
bool LeftByCreation(std::string_view name, uintmax_t size) {
  if (name == "LOCK" || name == "LOG" || name == "IDENTITY") return true;
  if (name.starts_with("LOG.old")) return true;  // "LOG.old", "LOG.old.<time>"
  if (name.ends_with(".dbtmp")) return true;     // a file written before its rename
  if (name.starts_with("MANIFEST-") && AllDigits(name.substr(9))) return true;
  if (name.starts_with("OPTIONS-") && AllDigits(name.substr(8))) return true;
  if (name.ends_with(".log") && AllDigits(name.substr(0, name.size() - 4))) return size == 0;
  return false;
}

}  // namespace

framework::errors::Result<DirOpen> PrepareDatabaseDir(const std::string& path) {
  auto failed = [&](const std::error_code& ec) {
    return framework::errors::Fail(framework::errors::Newf("open database {}: {}", path, ec.message()));
  };
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) return failed(ec);
    return DirOpen::kCreate;
  }
  if (fs::exists(fs::path(path) / "CURRENT", ec)) return DirOpen::kOpen;
  if (ec) return failed(ec);
  // Every entry is looked at before anything is removed.
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool regular = it->is_regular_file(ec);
    if (ec) return failed(ec);
    const uintmax_t size = regular ? it->file_size(ec) : 0;
    if (ec) return failed(ec);
    if (!regular || !LeftByCreation(name, size)) {
      return framework::errors::Fail(framework::errors::Newf(
          "database directory {} is not empty but has no CURRENT file: refusing to create a new database over it "
          "({} is not left by an interrupted creation)",
          path, name));
    }
    // An engine refuses to create a database beside a write-ahead log, even
    // an empty one; the rest would be written anew.
    if (name != "LOCK" && !name.starts_with("LOG")) leftovers.push_back(it->path());
  }
  if (ec) return failed(ec);
  for (const auto& p : leftovers) {
    if (!fs::remove(p, ec) && ec) return failed(ec);
  }
  return DirOpen::kCreate;
}

std::vector<std::string> ForgottenTables(const std::vector<std::string>& names, const std::set<uint64_t>& listed,
                                         uint64_t logNumber) {
  if (logNumber == 0) return {};
  std::vector<std::string> tables;
  for (const auto& name : names) {
    uint64_t n = 0;
    if (NumberOf(name, ".log", &n) && n == logNumber) return {};
    if ((NumberOf(name, ".ldb", &n) || NumberOf(name, ".sst", &n)) && n > logNumber && !listed.contains(n)) {
      tables.push_back(name);
    }
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

framework::errors::Error ForgottenTablesError(const std::string& path, uint64_t logNumber, const std::vector<std::string>& files) {
  if (files.empty()) return {};
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back((fs::path(path) / f).string());
  return framework::errors::Newf(
      "refusing to open database {}: its MANIFEST has lost records (write-ahead log {} it starts from is gone) and "
      "no longer lists table files {}, which opening would delete",
      path, logNumber, fmt::join(paths, ", "));
}

}  // namespace engine::db
