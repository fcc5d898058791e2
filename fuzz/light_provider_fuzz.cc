// Arbitrary answers to "commit" and "validators" (engine JSON, split at the
// first zero byte) through the HTTP provider's checks: whatever the node
// sends, the provider hands back a light block that passes its basic check
// at the height asked, or an error; it never aborts.
#include <memory>
#include <string>

#include "engine/libs/json/json.h"
#include "engine/light/provider/http/http.h"
#include "engine/rpc/client/client_test_util.h"
#include "engine/rpc/core/types/responses.h"
#include "fuzz/fuzz_check.h"

namespace ctypes = engine::rpc::core::types;
namespace fe = framework::errors;

namespace {

const char kChainID[] = "light-chain";

class ScriptedNode final : public engine::rpc::client::testing::UnimplementedClient {
 public:
  ScriptedNode(std::string_view commit, std::string_view validators) : commit_(commit), validators_(validators) {}
  fe::Result<ctypes::ResultCommit> Commit(const engine::rpc::client::RequestContextRef&,
                                          std::optional<int64_t>) override {
    ctypes::ResultCommit r;
    if (auto err = engine::libs::json::Unmarshal(commit_, &r)) return fe::Fail(err);
    return r;
  }
  fe::Result<ctypes::ResultValidators> Validators(const engine::rpc::client::RequestContextRef&,
                                                  std::optional<int64_t>, std::optional<int>,
                                                  std::optional<int>) override {
    ctypes::ResultValidators r;
    if (auto err = engine::libs::json::Unmarshal(validators_, &r)) return fe::Fail(err);
    return r;
  }

 private:
  std::string commit_, validators_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    ctypes::RegisterResultJSONTypes();
    return true;
  }();
  (void)registered;
  auto [commit, validators] = fuzz::SplitAt(fuzz::AsView(data, size), '\0');
  engine::light::provider::http::Options opts;
  opts.Sleep = [](std::chrono::milliseconds) {};
  opts.Jitter = [] { return 0u; };
  auto node = std::make_shared<ScriptedNode>(commit, validators);
  engine::light::provider::http::HTTPProvider p(kChainID, node, "tcp://fuzz:1", opts);
  for (int64_t h : {int64_t{0}, int64_t{5}}) {
    auto lb = p.LightBlock(framework::core::Background(), h);
    if (!lb) {
      (void)lb.error().Message();
      continue;
    }
    FUZZ_CHECK(*lb != nullptr);
    FUZZ_CHECK(!(*lb)->ValidateBasic(kChainID));
    FUZZ_CHECK(h == 0 || (*lb)->Height() == h);
  }
  return 0;
}
