// The engine records read from outside JSON (RPC answers, light-client
// providers, state dumps): the first byte picks the record, the rest is the
// text. Any text is an error or a record that can be printed, checked,
// converted, hashed and written again without aborting, and whose writing
// reads back to the same writing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/libs/json/json.h"
#include "engine/types/block.h"
#include "engine/types/evidence.h"
#include "engine/types/light_block.h"
#include "engine/types/proposal.h"
#include "engine/types/validator_set.h"
#include "engine/types/vote.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/types/evidence.pb.h"
#include "olvenar/types/light_block.pb.h"
#include "olvenar/types/types.pb.h"
#include "olvenar/types/validator.pb.h"

namespace json = engine::libs::json;
namespace et = engine::types;

namespace {

struct EvidenceHolder {
  std::vector<et::EvidencePtr> list;
  static auto JSONFields() { return std::tuple{json::Field("list", &EvidenceHolder::list)}; }
};

// Decodes `text` into a fresh T held the way callers hold one (behind a
// pointer, so "null" is no record); when it decodes, `use` must not abort,
// the record must write, and its writing must read back to itself.
template <typename T, typename Use>
void Check(std::string_view text, Use use) {
  std::shared_ptr<T> v;
  if (json::Unmarshal(text, &v) || !v) return;
  use(*v);
  auto out = json::Marshal(v);
  FUZZ_CHECK(out);
  std::shared_ptr<T> back;
  FUZZ_CHECK(!json::Unmarshal(*out, &back) && back);
  auto again = json::Marshal(back);
  FUZZ_CHECK(again && *again == *out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    engine::crypto::ed25519::RegisterJSONTypes();
    engine::crypto::secp256k1::RegisterJSONTypes();
    et::RegisterEvidenceJSONTypes();
    return true;
  }();
  (void)registered;
  if (size == 0) return 0;
  const std::string_view text = fuzz::AsView(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      Check<et::Vote>(text, [](const et::Vote& v) {
        (void)v.String();
        (void)v.ValidateBasic();
        (void)v.ToProto();
      });
      break;
    case 1:
      Check<et::Proposal>(text, [](const et::Proposal& p) {
        (void)p.String();
        (void)p.ValidateBasic();
        (void)p.ToProto();
      });
      break;
    case 2:
      Check<et::Validator>(text, [](const et::Validator& v) {
        (void)v.String();
        (void)v.ValidateBasic();
        (void)v.Bytes();
      });
      break;
    case 3:
      Check<et::ValidatorSet>(text, [](const et::ValidatorSet& s) {
        (void)s.ValidateBasic();
        (void)s.Hash();
        (void)s.ToProto();
      });
      break;
    case 4:
      Check<EvidenceHolder>(text, [](const EvidenceHolder& h) {
        for (const auto& ev : h.list) {
          if (!ev) continue;
          (void)ev->String();
          (void)ev->ValidateBasic();
          (void)ev->Hash();
          (void)et::EvidenceToProto(ev.get());
        }
      });
      break;
    case 5:
      Check<et::LightBlock>(text, [](const et::LightBlock& lb) {
        (void)lb.String();
        (void)lb.ValidateBasic("test-chain");
        (void)lb.ToProto();
      });
      break;
    case 6:
      Check<et::Commit>(text, [](const et::Commit& c) {
        (void)c.ValidateBasic();
        (void)c.Hash();
        (void)c.ToProto();
      });
      break;
  }
  return 0;
}
