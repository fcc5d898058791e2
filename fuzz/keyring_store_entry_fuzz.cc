// What the keyring's stores read back from outside: the first byte picks the
// reader, the rest is the text. 0: a file-store entry file (opened through
// the file store), 1: a key-hash file (checked by the passphrase prompt),
// 2: a pass or wallet answer (the entry's JSON).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/crypto/keyring/entry.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/keyring/prompt.h"
#include "fuzz/fuzz_check.h"

namespace kr = framework::crypto::keyring;

namespace {

const std::string& Dir() {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "qvfuzzXXXXXX").string();
    return std::string(::mkdtemp(t.data()));
  }();
  return dir;
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  auto in = fuzz::AsView(data, size);
  std::string_view text = in.substr(1);
  switch (in[0] % 3) {
    case 0: {
      WriteFile(Dir() + "/x.info", text);
      auto store = kr::NewFileStore(Dir(), std::string("jxqp"));
      auto got = store->Get("x.info");
      FUZZ_CHECK(got.has_value() || static_cast<bool>(got.error()));
      break;
    }
    case 1: {
      // The cost digits are kept small: a stored cost of 31 is a valid hash
      // that takes hours to check, which is no fault of the reader.
      std::string hash(text);
      if (hash.size() > 6 && hash[4] >= '1') hash[4] = '0';
      WriteFile(Dir() + "/keyhash", hash);
      std::istringstream answers("some passphrase\nsome passphrase\nsome passphrase\n");
      std::ostringstream err;
      auto prompt = kr::newRealPrompt(Dir(), &answers, framework::client::input::Console{0, &err, false});
      auto got = prompt("");
      FUZZ_CHECK(got.has_value() || static_cast<bool>(got.error()));
      std::filesystem::remove(Dir() + "/keyhash");
      break;
    }
    default: {
      auto got = kr::DecodeEntry(text);
      if (got.has_value()) {
        // What decodes encodes back to an entry holding the same data.
        auto again = kr::DecodeEntry(kr::EncodeEntry("k", *got));
        FUZZ_CHECK(again.has_value() && *again == *got);
      }
      break;
    }
  }
  return 0;
}
