// Crash-test helper: crash_child BACKEND DIR BATCHES
// Opens the database "crash" of BACKEND in DIR and writes BATCHES synced
// batches of 10 keys each ("b<batch>k<key>" -> "v<batch>k<key>"). After each
// WriteSync returns it writes one byte to standard output; then it waits to
// be killed. Exits 2 on any failure.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "framework/store/db/db.h"

int main(int argc, char** argv) {
  using namespace framework::store::db;
  if (argc != 4) return 2;
  const int batches = std::atoi(argv[3]);
  auto db = NewDB("crash", argv[1], argv[2]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().Message().c_str());
    return 2;
  }
  for (int b = 0; b < batches; ++b) {
    auto batch = (*db)->NewBatch();
    for (int k = 0; k < 10; ++k) {
      if (batch->Set(fmt::format("b{:04}k{}", b, k), fmt::format("v{:04}k{}", b, k))) return 2;
    }
    if (auto err = batch->WriteSync()) {
      std::fprintf(stderr, "write: %s\n", err.Message().c_str());
      return 2;
    }
    if (::write(STDOUT_FILENO, "w", 1) != 1) return 2;
  }
  for (;;) ::pause();
}
