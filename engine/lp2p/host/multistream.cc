/*
 * Frames one multistream-select line with a varint length and a newline, and takes such messages
 * off the front of a buffer that may still be filling.
 */
#include "engine/lp2p/host/multistream.h"

#include "engine/lp2p/varint.h"

namespace engine::lp2p::host {

namespace fe = framework::errors;

std::string EncodeMultistreamLine(std::string_view line) {
  std::string out;
  // The length counts the newline: "na" becomes 03 6e 61 0a.
  AppendUvarint(out, line.size() + 1);
  out.append(line);
  out.push_back('\n');
  return out;
}

fe::Result<std::optional<std::string>> ReadMultistreamLine(std::string_view& in) {
  std::string_view rest = in;
  auto length = ReadUvarint(rest);
  if (!length) {
    // A varint cut short needs more bytes; one that runs past 10 bytes
    // never ends.
    if (in.size() >= 10) return fe::Fail(fe::New("invalid length prefix"));
    // A byte below 0x80 ends a varint, so if one is present the prefix is complete and yet
    // unreadable.
    for (size_t i = 0; i < in.size(); ++i) {
      if (static_cast<uint8_t>(in[i]) < 0x80) return fe::Fail(fe::New("invalid length prefix"));
    }
    return std::optional<std::string>();
  }
  // Checked before the body has arrived, so a length above the limit is refused from its prefix
  // alone.
  if (*length > kMaxMultistreamMessage) return fe::Fail(fe::New("message too large"));
  // Must come before msg.back(), which needs at least one byte.
  if (*length == 0) return fe::Fail(fe::New("message is empty"));
  if (rest.size() < *length) return std::optional<std::string>();
  const std::string_view msg = rest.substr(0, *length);
  if (msg.back() != '\n') return fe::Fail(fe::New("message did not end with a newline"));
  in = rest.substr(*length);
  return std::optional<std::string>(std::string(msg.substr(0, msg.size() - 1)));
}

}  // namespace engine::lp2p::host
