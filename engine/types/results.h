// The application's transaction results as the next header's results hash
// sees them: only code, data and gas enter it.
#ifndef ENGINE_TYPES_RESULTS_H_
#define ENGINE_TYPES_RESULTS_H_

#include <memory>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "framework/core/bytes.h"

namespace olvenar::aci {
class ExecTxResult;
}

namespace engine::types {

class ACIResults {
 public:
  ACIResults();
  explicit ACIResults(std::vector<std::shared_ptr<const olvenar::aci::ExecTxResult>> results);
  // The merkle root over each result's whole encoding.
  framework::core::Bytes Hash() const;
  const std::vector<std::shared_ptr<const olvenar::aci::ExecTxResult>>& Results() const { return results_; }

 private:
  std::vector<std::shared_ptr<const olvenar::aci::ExecTxResult>> results_;
};

// One reduced result per response (code, data, gas wanted and used); log,
// info, events and codespace are dropped so they never reach the hash.
ACIResults NewResults(const std::vector<olvenar::aci::ExecTxResult>& responses);
// NewResults(responses).Hash() over an answer's repeated field, each
// result's code, data and gas encoded straight into its leaf: no result is
// copied.
framework::core::Bytes ResultsHash(const google::protobuf::RepeatedPtrField<olvenar::aci::ExecTxResult>& responses);

}  // namespace engine::types

#endif  // ENGINE_TYPES_RESULTS_H_
