/*
 * Encodes a text with libqrencode, copies the symbol into a bordered matrix and folds pairs of
 * rows into block characters; if encoding fails, the error is passed on and nothing is drawn.
 */
#include "framework/client/keys/qrcode.h"

#include <qrencode.h>

#include <memory>

namespace framework::client::keys {

errors::Result<std::vector<std::vector<bool>>> QRModules(std::string_view text) {
  const std::string s(text);
  // Version 0: the smallest symbol that holds the text.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(s.c_str(), 0, QR_ECLEVEL_H), QRcode_free);
  // The library returns null when it cannot encode, for instance when the text is too long for the
  // largest symbol at level H.
  if (!code) return errors::Fail(errors::Newf("cannot draw a QR code of {} bytes", s.size()));
  const int w = code->width, side = w + 2 * kQRQuietZone;
  std::vector<std::vector<bool>> m(side, std::vector<bool>(side, false));
  // Only the lowest bit of a module byte is its colour; the others hold encoder bookkeeping.
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) m[y + kQRQuietZone][x + kQRQuietZone] = (code->data[y * w + x] & 1) != 0;
  return m;
}

std::string DrawHalfBlocks(const std::vector<std::vector<bool>>& m) {
  std::string out;
  // A 21-module symbol has 29 rows with its border, which makes 15 lines.
  for (size_t y = 0; y < m.size(); y += 2) {
    for (size_t x = 0; x < m[y].size(); ++x) {
      const bool top_light = !m[y][x];
      // An odd last row is drawn over a light one.
      const bool bottom_light = y + 1 >= m.size() || !m[y + 1][x];
      out += top_light ? (bottom_light ? "\u2588" : "\u2580") : (bottom_light ? "\u2584" : " ");
    }
    out += "\n";
  }
  return out;
}

errors::Result<std::string> QRCodeText(std::string_view text) {
  auto m = QRModules(text);
  if (!m) return errors::Fail(m.error());
  return DrawHalfBlocks(*m);
}

}  // namespace framework::client::keys
