// The bank's own transaction commands: the group "bank" with "send" and
// "multi-send". Both take the sender (a key name or an address) as their
// first argument, which overrides "--from", build one message and hand it
// to the client's generate-or-broadcast step. Every failure is returned
// before anything is handed on.
//
// The commands keep a pointer to the address codec: it must outlive them
// (the account keeper's does).
//
// Inside this namespace "client" and "cli" name these folders: the
// framework's client and command-line layers are always written from the
// root (::framework::client, ::framework::cli).
#ifndef FRAMEWORK_X_BANK_CLIENT_CLI_TX_H_
#define FRAMEWORK_X_BANK_CLIENT_CLI_TX_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/x/tx/signing/context.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::cli {
class Command;
}  // namespace framework::cli

namespace framework::x::bank::client::cli {

inline constexpr std::string_view FlagSplit = "split";

// The message of `send`: the recipient decoded with the codec (its error
// unchanged), the amount parsed (ParseCoinsNormalized); no coin at all is
// the plain error "invalid coins".
::framework::errors::Result<::halvoro::bank::v1beta1::MsgSend> BuildSend(
    const ::framework::types::AccAddress& from, std::string_view to, std::string_view amount,
    const ::framework::x::tx::signing::AddressCodec& ac);

// The message of `multi-send`: the amount parsed (nothing positive is the
// plain error "must send positive amount"), per recipient the amount or,
// with `split`, each coin divided by the number of recipients (truncated);
// each recipient decoded in order (its error unchanged); one input of the
// per-recipient amount times the number of recipients, so what a split
// leaves over stays with the sender.
::framework::errors::Result<::halvoro::bank::v1beta1::MsgMultiSend> BuildMultiSend(
    const ::framework::types::AccAddress& from, const std::vector<std::string>& to, std::string_view amount,
    bool split, const ::framework::x::tx::signing::AddressCodec& ac);

// The group "bank" (flags left to its sub-commands; an unknown word is
// refused with suggestions) with send and multi-send, in that order.
std::unique_ptr<::framework::cli::Command> NewTxCmd(const ::framework::x::tx::signing::AddressCodec& ac);
// "send [from_key_or_address] [to_address] [amount]": exactly 3 arguments.
std::unique_ptr<::framework::cli::Command> NewSendTxCmd(const ::framework::x::tx::signing::AddressCodec& ac);
// "multi-send [from_key_or_address] [to_address_1 to_address_2 ...]
// [amount]": at least 4 arguments; "--split" divides the amount.
std::unique_ptr<::framework::cli::Command> NewMultiSendTxCmd(const ::framework::x::tx::signing::AddressCodec& ac);

}  // namespace framework::x::bank::client::cli

#endif  // FRAMEWORK_X_BANK_CLIENT_CLI_TX_H_
