// The bank parameters (halvoro.bank.v1beta1.Params and SendEnabled): the
// defaults and checks.
#ifndef FRAMEWORK_X_BANK_TYPES_PARAMS_H_
#define FRAMEWORK_X_BANK_TYPES_PARAMS_H_

#include "framework/errors/errors.h"
#include "halvoro/bank/v1beta1/bank.pb.h"

namespace framework::x::bank::types {

using Params = halvoro::bank::v1beta1::Params;
using SendEnabled = halvoro::bank::v1beta1::SendEnabled;

// No send-enabled entries; default_send_enabled true.
Params DefaultParams();
// A non-empty send_enabled list: "use of send_enabled in params is no longer
// supported".
errors::Error ValidateParams(const Params& p);
// The denomination's check, unchanged.
errors::Error ValidateSendEnabled(const SendEnabled& se);
SendEnabled NewSendEnabled(std::string denom, bool enabled);

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_PARAMS_H_
