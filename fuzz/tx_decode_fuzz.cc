// Transaction bytes through the binary decoder (first input byte even) or
// the JSON decoder (odd). Whatever decodes must re-encode to bytes that
// decode again to the same encoding, and the readers of the transaction
// checks (signers, signatures, sign bytes of every mode) must answer with
// a value or an error, never a crash.
#include <string_view>

#include "framework/types/tx/testing.h"
#include "framework/x/auth/signing/verify.h"
#include "framework/x/auth/tx/config.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace {

namespace atx = framework::x::auth::tx;
namespace sig = framework::x::tx::signing;

struct Env {
  framework::codec::ProtoCodec cdc{framework::types::tx::testing::NewRegistry()};
  std::shared_ptr<atx::TxConfig> cfg = atx::NewTxConfigWithOptions(cdc, {}).value();
};

void Exercise(const Env& env, atx::Wrapper& tx) {
  (void)tx.ValidateBasic();
  (void)tx.FeePayer();
  (void)tx.FeeGranter();
  (void)tx.GetMsgs();
  auto sigs = tx.GetSignaturesV2();
  const auto data = tx.GetSigningTxData();
  const sig::SignerData signer{framework::types::tx::testing::kAddr1, "c", 1, 2, std::nullopt};
  for (auto mode : env.cfg->SignModeHandler().SupportedModes()) {
    (void)env.cfg->SignModeHandler().GetSignBytes(*framework::core::Background(), mode, signer, data);
  }
  if (sigs) {
    for (const auto& s : *sigs) {
      if (s.PubKey && s.Data) {
        (void)framework::x::auth::signing::VerifySignature(*framework::core::Background(), *s.PubKey, signer, s.Data,
                                                           env.cfg->SignModeHandler(), data);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Env* env = new Env();
  if (size == 0) return 0;
  const bool json = (data[0] & 1) != 0;
  std::string_view b = fuzz::AsView(data + 1, size - 1);
  if (!json) {
    auto tx = env->cfg->GetTxDecoder()(b);
    if (!tx) return 0;
    auto again = atx::DefaultTxEncoder(**tx);
    FUZZ_CHECK(again.has_value());
    auto back = env->cfg->GetTxDecoder()(*again);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(atx::DefaultTxEncoder(**back).value() == *again);
    Exercise(*env, **tx);
    return 0;
  }
  auto tx = env->cfg->GetTxJSONDecoder()(b);
  if (!tx) return 0;
  auto text = env->cfg->GetTxJSONEncoder()(**tx);
  if (!text) return 0;  // a value the JSON writer refuses (an unknown packed type)
  auto back = env->cfg->GetTxJSONDecoder()(*text);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(env->cfg->GetTxJSONEncoder()(**back).value() == *text);
  Exercise(*env, **tx);
  return 0;
}
