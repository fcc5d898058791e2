// A QR code of a short text drawn for a terminal: error-correction level H,
// a quiet zone of four modules, two module rows per text line in half-block
// characters. Light modules are drawn (as foreground), dark ones left blank,
// which suits the usual dark terminal background.
#ifndef FRAMEWORK_CLIENT_KEYS_QRCODE_H_
#define FRAMEWORK_CLIENT_KEYS_QRCODE_H_

#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/result.h"

namespace framework::client::keys {

inline constexpr int kQRQuietZone = 4;

// The symbol's modules, row by row, true for dark; the quiet zone included.
errors::Result<std::vector<std::vector<bool>>> QRModules(std::string_view text);
// The modules as text lines, each ending in a line feed.
std::string DrawHalfBlocks(const std::vector<std::vector<bool>>& modules);
// QRModules then DrawHalfBlocks.
errors::Result<std::string> QRCodeText(std::string_view text);

}  // namespace framework::client::keys

#endif  // FRAMEWORK_CLIENT_KEYS_QRCODE_H_
