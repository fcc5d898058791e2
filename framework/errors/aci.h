// The failed-transaction responses built from an error.
#ifndef FRAMEWORK_ERRORS_ACI_H_
#define FRAMEWORK_ERRORS_ACI_H_

#include <cstdint>
#include <vector>

#include "framework/errors/errors.h"
#include "olvenar/aci/types.pb.h"

namespace framework::errors {

// The check-transaction response of a failed transaction: codespace, code and
// log from ACIInfo(err, debug), the gas figures and the events; data and info
// stay empty.
olvenar::aci::ResponseCheckTx ResponseCheckTxWithEvents(const Error& err, uint64_t gas_wanted, uint64_t gas_used,
                                                        const std::vector<olvenar::aci::Event>& events, bool debug);

// The per-transaction result of a block for a failed transaction, filled the
// same way.
olvenar::aci::ExecTxResult ResponseExecTxResultWithEvents(const Error& err, uint64_t gas_wanted, uint64_t gas_used,
                                                          const std::vector<olvenar::aci::Event>& events, bool debug);

}  // namespace framework::errors

#endif  // FRAMEWORK_ERRORS_ACI_H_
