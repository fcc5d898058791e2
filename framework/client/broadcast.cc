/*
 * Recognises a mempool rejection by words in its error text and turns it into a TxResponse, while
 * nullopt leaves the error to the caller.
 */
#include "framework/client/broadcast.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/crypto/crypto.h"
#include "framework/types/errors.h"

namespace framework::client {

std::optional<types::TxResponse> CheckZarvError(const errors::Error& err, core::BytesView tx) {
  if (!err) return std::nullopt;
  std::string text = err.Message();
  // The needles are lower case, so without folding "Mempool is full" would not match. The unsigned
  // char parameter keeps tolower defined for bytes above 0x7f.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The engine mempool's own texts: its cache error, its full and its size
  // rejections.
  const std::pair<const char*, const errors::Error*> known[] = {
      {"tx already exists in cache", &types::ErrTxInMempoolCache},
      {"mempool is full", &types::ErrMempoolIsFull},
      {"tx too large", &types::ErrTxTooLarge},
  };
  for (const auto& [needle, registered] : known) {
    if (text.find(needle) == std::string::npos) continue;
    types::TxResponse r;
    r.Code = (*registered)->ACICode().value_or(0);
    r.Codespace = (*registered)->Codespace().value_or("");
    r.TxHash = core::HexUpper(engine::crypto::Sha256(tx));
    return r;
  }
  return std::nullopt;
}

}  // namespace framework::client
