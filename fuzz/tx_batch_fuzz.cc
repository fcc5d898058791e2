// Batch files of the sign-batch and multisign-batch commands: one
// transaction per line through the batch scanner, and one signature
// document per line through the signature-file reader. The scanner yields
// at most one transaction per line of the input, each decoded, and ends
// with or without an error; the reader yields signatures or an error.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "framework/x/auth/client/tx.h"
#include "framework/x/auth/client/cli/cli.h"
#include "framework/types/tx/testing.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace {

namespace atx = framework::x::auth::tx;
namespace client = framework::x::auth::client;

struct Env {
  framework::codec::ProtoCodec cdc{framework::types::tx::testing::NewRegistry()};
  std::shared_ptr<atx::TxConfig> cfg = atx::NewTxConfigWithOptions(cdc, {}).value();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Env* env = new Env();
  const std::string_view input = fuzz::AsView(data, size);
  const size_t lines = static_cast<size_t>(std::count(input.begin(), input.end(), '\n')) + 1;

  client::BatchScanner scanner(env->cfg, std::make_unique<std::istringstream>(std::string(input)));
  size_t scanned = 0;
  while (scanner.Scan()) {
    FUZZ_CHECK(scanner.Tx() != nullptr);
    ++scanned;
    FUZZ_CHECK(scanned <= lines);
  }
  FUZZ_CHECK(!scanner.Scan());
  // A batch that stopped before its end says why.
  if (scanned + 1 < lines) FUZZ_CHECK(scanner.UnmarshalErr());

  auto sigs = client::cli::ReadSignaturesFromBytes(*env->cfg, input);
  if (sigs) {
    for (const auto& s : *sigs) FUZZ_CHECK(s.Data != nullptr);
  }
  return 0;
}
