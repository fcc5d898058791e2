// The create-validator file and the rotate-cons-pub-key argument are typed
// by users: any bytes give a record or an error, never an abort, and deep
// nesting is refused by the JSON reader's depth limit. What the file reader
// accepts has every required field; an argument that decodes becomes one
// printed transaction.
#include <cstdint>
#include <sstream>
#include <string>

#include "framework/client/zarv_rpc_test_util.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/x/staking/client/cli/testutil_test.h"
#include "fuzz/fuzz_check.h"

namespace scli = framework::x::staking::client::cli;

namespace {

struct Env {
  Env() {
    framework::client::tx::InstallFactoryHandler();
    framework::client::Context ctx;
    ctx.ChainID = "fuzz-chain";
    // Made once, as client.toml would: otherwise every run opens a keyring
    // and a node client (generate-only reaches neither).
    ctx.NodeURI = "tcp://localhost:26657";
    ctx.Client = std::make_shared<framework::client::testutil::UnimplementedZarvRPC>();
    ctx.Keyring = framework::crypto::keyring::NewInMemory();
    scli::testutil::SetUpRoot(root, c, out, out, std::move(ctx));
  }
  scli::testutil::Codecs c;
  framework::cli::Command root;
  std::ostringstream out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    env.out.str("");
    auto err = env.root.ExecuteArgs({"staking", "rotate-cons-pub-key", "--generate-only", "--from",
                                     "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an", "--", text});
    // A refusal prints nothing; a key that decodes prints one transaction.
    FUZZ_CHECK(err ? env.out.str().empty() : !env.out.str().empty());
    return 0;
  }
  auto v = scli::parseValidatorJSON(env.c.cdc, text);
  if (v) {
    FUZZ_CHECK(v->PubKey != nullptr);
    FUZZ_CHECK(!v->Moniker.empty());
  }
  return 0;
}
