// Signature files (the JSON signature descriptors of the sign commands)
// through the transaction configuration's reader. Whatever reads must write
// back to a text that reads again to the same text; entries nest as
// multisignatures to any depth the reader allows, and each one read is
// turned into its in-transaction form (mode infos and bytes), which must
// read back too.
#include <string_view>

#include "framework/types/tx/signing/signature.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/tx/config.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace {

namespace atx = framework::x::auth::tx;
namespace tsig = framework::types::tx::signing;

struct Env {
  framework::codec::ProtoCodec cdc{framework::types::tx::testing::NewRegistry()};
  std::shared_ptr<atx::TxConfig> cfg = atx::NewTxConfigWithOptions(cdc, {}).value();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Env* env = new Env();
  auto sigs = env->cfg->UnmarshalSignatureJSON(fuzz::AsView(data, size));
  if (!sigs) return 0;
  for (const auto& s : *sigs) {
    FUZZ_CHECK(s.Data != nullptr);
    auto [mode_info, bytes] = tsig::SignatureDataToModeInfoAndSig(s.Data);
    FUZZ_CHECK(mode_info.has_value());
    FUZZ_CHECK(tsig::ModeInfoAndSigToSignatureData(*mode_info, bytes).has_value());
  }
  auto text = env->cfg->MarshalSignatureJSON(*sigs);
  if (!text) return 0;  // a key the writer cannot pack
  auto back = env->cfg->UnmarshalSignatureJSON(*text);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(env->cfg->MarshalSignatureJSON(*back).value() == *text);
  return 0;
}
