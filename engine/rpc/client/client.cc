/*
 * Renders a missing transaction's hash as hex text and wraps the typed error so that callers can
 * match its kind.
 */
#include "engine/rpc/client/client.h"

#include <fmt/format.h>

#include "engine/libs/bytes/hex_bytes.h"

namespace engine::rpc::client {

std::string TxNotFoundError::Message() const {
  return fmt::format("tx ({}) not found", engine::libs::bytes::HexBytes(hash_).String());
}

framework::errors::Error NewTxNotFoundError(Bytes hash) {
  return framework::errors::Error(std::make_shared<TxNotFoundError>(std::move(hash)));
}

}  // namespace engine::rpc::client
