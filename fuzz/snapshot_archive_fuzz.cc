// The snapshot archive reader of `snapshots load` over arbitrary bytes into
// a temporary store: an error or a saved snapshot, never a crash, and no
// entry read beyond the size limit. Whatever was saved is deleted again, so
// every input meets an empty store.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/client/snapshot/cmd.h"
#include "framework/store/db/memdb.h"
#include "framework/store/snapshots/store.h"
#include "fuzz/fuzz_check.h"

namespace fs = std::filesystem;
namespace ss = framework::store::snapshots;

namespace {

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("qv-fuzz-snapshot-archive-" + std::to_string(::getpid()));
  std::unique_ptr<ss::Store> store;
  Fixture() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto s = ss::NewStore(std::shared_ptr<framework::store::db::DB>(framework::store::db::NewMemDB()),
                          (dir / "snapshots").string());
    FUZZ_CHECK(s.has_value());
    store = std::move(*s);
  }
  ~Fixture() { fs::remove_all(dir); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  const fs::path archive = f.dir / "input.tar.gz";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::ostringstream log;
  auto err = framework::client::snapshot::LoadArchive(*f.store, archive.string(), log);
  auto list = f.store->List();
  FUZZ_CHECK(list.has_value());
  // A failed load leaves no record.
  if (err) FUZZ_CHECK(list->empty());
  for (const auto& s : *list) FUZZ_CHECK(!f.store->Delete(s.Height, s.Format));
  fs::remove_all(f.dir / "snapshots");
  return 0;
}
