/*
 * Turns an error into a failed-transaction response of either protobuf type. Both public functions
 * go through Fill, which takes codespace, code and log from ACIInfo, then adds the gas figures and
 * copies the events in order.
 */
#include "framework/errors/aci.h"

namespace framework::errors {
namespace {

// A template because the two generated types share setter names but no common base that has them.
template <typename Response>
Response Fill(const Error& err, uint64_t gas_wanted, uint64_t gas_used, const std::vector<olvenar::aci::Event>& events,
              bool debug) {
  // The debug flag affects only the log text.
  const ACIInfoResult info = ACIInfo(err, debug);
  Response r;
  r.set_codespace(info.codespace);
  r.set_code(info.code);
  r.set_log(info.log);
  // The response fields are signed; the unsigned figures are carried bit for bit.
  r.set_gas_wanted(static_cast<int64_t>(gas_wanted));
  r.set_gas_used(static_cast<int64_t>(gas_used));
  for (const auto& e : events) *r.add_events() = e;
  return r;
}

}  // namespace

olvenar::aci::ResponseCheckTx ResponseCheckTxWithEvents(const Error& err, uint64_t gas_wanted, uint64_t gas_used,
                                                        const std::vector<olvenar::aci::Event>& events, bool debug) {
  return Fill<olvenar::aci::ResponseCheckTx>(err, gas_wanted, gas_used, events, debug);
}

olvenar::aci::ExecTxResult ResponseExecTxResultWithEvents(const Error& err, uint64_t gas_wanted, uint64_t gas_used,
                                                          const std::vector<olvenar::aci::Event>& events, bool debug) {
  return Fill<olvenar::aci::ExecTxResult>(err, gas_wanted, gas_used, events, debug);
}

}  // namespace framework::errors
