#include "engine/types/results.h"

#include "engine/crypto/merkle/tree.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::types {

ACIResults::ACIResults() = default;

ACIResults::ACIResults(std::vector<std::shared_ptr<const olvenar::aci::ExecTxResult>> results)
    : results_(std::move(results)) {}

framework::core::Bytes ACIResults::Hash() const {
  std::vector<framework::core::Bytes> items;
  items.reserve(results_.size());
  for (const auto& r : results_) {
    framework::core::Bytes b;
    if (!r->SerializeToString(&b)) throw framework::errors::Panic("cannot encode a transaction result");
    items.push_back(std::move(b));
  }
  return engine::crypto::merkle::HashFromByteSlices(std::span<const framework::core::Bytes>(items));
}

ACIResults NewResults(const std::vector<olvenar::aci::ExecTxResult>& responses) {
  std::vector<std::shared_ptr<const olvenar::aci::ExecTxResult>> out;
  out.reserve(responses.size());
  for (const auto& r : responses) {
    auto d = std::make_shared<olvenar::aci::ExecTxResult>();
    d->set_code(r.code());
    d->set_data(r.data());
    d->set_gas_wanted(r.gas_wanted());
    d->set_gas_used(r.gas_used());
    out.push_back(std::move(d));
  }
  return ACIResults(std::move(out));
}

}  // namespace engine::types
