/*
 * Converts multiaddrs between text, their binary form and the arguments for a dial. Parse and
 * FromBytes both fill a list of components whose values are kept in binary, and the other methods
 * work from that list without checking the values again. A table gives each protocol's name and
 * value size and steers both readers. A new protocol therefore needs a table row as well as its
 * cases in the value functions and, depending on its size, in String and Bytes.
 */
#include "engine/lp2p/host/multiaddr.h"

#include <arpa/inet.h>

#include <charconv>
#include <optional>

#include "engine/lp2p/varint.h"

namespace engine::lp2p::host {

namespace fe = framework::errors;

namespace {

// Longest name and multihash values accepted from outside: a DNS name is at
// most 255 bytes, and a peer ID multihash far shorter than this.
constexpr size_t kMaxValueLength = 1024;

// Tells the readers how to find the end of a value: a fixed number of bytes, a length in front, or
// no value at all.
struct ProtocolInfo {
  Protocol protocol;
  std::string_view name;
  int size;  // value bytes; -1 length-prefixed; 0 none
};

constexpr ProtocolInfo kProtocols[] = {
    {Protocol::kIP4, "ip4", 4},  {Protocol::kIP6, "ip6", 16},       {Protocol::kDNS, "dns", -1},
    {Protocol::kUDP, "udp", 2},  {Protocol::kQUICv1, "quic-v1", 0}, {Protocol::kP2P, "p2p", -1},
};

const ProtocolInfo* ByName(std::string_view name) {
  for (const auto& p : kProtocols) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

const ProtocolInfo* ByCode(uint64_t code) {
  for (const auto& p : kProtocols) {
    if (static_cast<uint64_t>(p.protocol) == code) return &p;
  }
  return nullptr;
}

// The binary value of a text value; nothing when it is not valid.
std::optional<std::string> ValueFromText(Protocol p, std::string_view text) {
  switch (p) {
    case Protocol::kIP4:
    case Protocol::kIP6: {
      unsigned char buf[16];
      // inet_pton needs a terminated string, which a string_view does not promise.
      const std::string s(text);
      const int family = p == Protocol::kIP4 ? AF_INET : AF_INET6;
      if (inet_pton(family, s.c_str(), buf) != 1) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(buf), p == Protocol::kIP4 ? 4 : 16);
    }
    case Protocol::kUDP: {
      unsigned port = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      // The whole text must be digits: "26x56" stops early at the x and is refused, and so is
      // 99999 for being over 65535. An empty text is refused as well, so a udp value is two bytes,
      // high byte first.
      if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port > 65535) {
        return std::nullopt;
      }
      return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
    }
    case Protocol::kDNS:
      if (text.empty() || text.size() > kMaxValueLength) return std::nullopt;
      return std::string(text);
    case Protocol::kP2P: {
      auto id = DecodePeerID(text);
      if (!id) return std::nullopt;
      return id->Bytes();
    }
    case Protocol::kQUICv1: return std::string();
  }
  return std::nullopt;
}

// Whether a binary value is valid for its protocol.
bool ValidValue(Protocol p, std::string_view v) {
  switch (p) {
    // A slash inside a name would change the meaning of the printed form: the name "a/udp/1" would
    // read back as a name followed by a udp part. Parse splits at slashes, so only names read from
    // bytes can contain one.
    case Protocol::kDNS: return !v.empty() && v.find('/') == std::string_view::npos;
    case Protocol::kP2P: return PeerIDFromBytes(v).has_value();
    default: return true;  // fixed sizes are checked by the reader
  }
}

std::string ValueText(const Component& c) {
  switch (c.protocol) {
    case Protocol::kIP4:
    case Protocol::kIP6: {
      char buf[INET6_ADDRSTRLEN];
      const int family = c.protocol == Protocol::kIP4 ? AF_INET : AF_INET6;
      // Reads 4 or 16 bytes from the value, which both readers guarantee for these protocols.
      return inet_ntop(family, c.value.data(), buf, sizeof buf) != nullptr ? buf : "";
    }
    case Protocol::kUDP: {
      // The bytes 104 and 32 give 104 * 256 + 32 = 26656.
      const unsigned port = (static_cast<uint8_t>(c.value[0]) << 8) | static_cast<uint8_t>(c.value[1]);
      return std::to_string(port);
    }
    case Protocol::kDNS: return c.value;
    case Protocol::kP2P: return PeerID::FromBytes(c.value).String();
    case Protocol::kQUICv1: return "";
  }
  return "";
}

fe::Error ParseError(std::string_view text, std::string reason) {
  return fe::Newf("failed to parse multiaddr \"{}\": {}", text, reason);
}

fe::Error DecodeError(std::string reason) { return fe::Newf("failed to decode multiaddr: {}", reason); }

}  // namespace

std::string_view ProtocolName(Protocol p) {
  for (const auto& info : kProtocols) {
    if (info.protocol == p) return info.name;
  }
  return "unknown";
}

fe::Result<Multiaddr> Multiaddr::Parse(std::string_view text) {
  if (text.empty() || text.front() != '/') return fe::Fail(ParseError(text, "must begin with /"));
  std::vector<std::string_view> parts;
  // The condition is <= so that a slash at the very end still yields an empty last part; for "/"
  // alone, pos and size are both 1 and one empty part is added.
  for (size_t pos = 1; pos <= text.size();) {
    size_t next = text.find('/', pos);
    if (next == std::string_view::npos) next = text.size();
    parts.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  // A trailing slash leaves one empty part.
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (parts.empty()) return fe::Fail(ParseError(text, "empty multiaddr"));
  Multiaddr m;
  // Takes a name and, unless its size is 0, the part after it as the value. For "/udp/1/quic-v1"
  // that is udp with 1, then quic-v1 alone. The order of the protocols is not checked here;
  // DialArgs looks at it.
  for (size_t i = 0; i < parts.size(); ++i) {
    const ProtocolInfo* info = ByName(parts[i]);
    if (info == nullptr) return fe::Fail(ParseError(text, fmt::format("unknown protocol {}", parts[i])));
    if (info->size == 0) {
      m.components_.push_back({info->protocol, ""});
      continue;
    }
    // Moves i on to the value, and the loop's own step then goes to the next name.
    if (++i >= parts.size()) return fe::Fail(ParseError(text, fmt::format("missing value for {}", info->name)));
    auto v = ValueFromText(info->protocol, parts[i]);
    if (!v) return fe::Fail(ParseError(text, fmt::format("invalid value \"{}\" for {}", parts[i], info->name)));
    m.components_.push_back({info->protocol, std::move(*v)});
  }
  return m;
}

fe::Result<Multiaddr> Multiaddr::FromBytes(std::string_view bytes) {
  if (bytes.empty()) return fe::Fail(DecodeError("empty multiaddr"));
  Multiaddr m;
  std::string_view in = bytes;
  while (!in.empty()) {
    // ReadUvarint takes the bytes it reads off the front of in. For quic-v1, whose value has size
    // 0, this is the only thing that moves the loop forward.
    auto code = ReadUvarint(in);
    if (!code) return fe::Fail(DecodeError("truncated protocol code"));
    const ProtocolInfo* info = ByCode(*code);
    if (info == nullptr) return fe::Fail(DecodeError(fmt::format("unknown protocol code {}", *code)));
    // For a size of -1 this cast gives a huge number, which the branch below always replaces with
    // the length read from the input.
    size_t size = static_cast<size_t>(info->size);
    if (info->size < 0) {
      auto n = ReadUvarint(in);
      // The length is limited before it is used, and one over the limit gives the same error as a
      // missing one.
      if (!n || *n > kMaxValueLength) return fe::Fail(DecodeError(fmt::format("truncated {}", info->name)));
      size = static_cast<size_t>(*n);
    }
    // Has to come before substr, which would quietly return a shorter value at the end of the
    // input.
    if (in.size() < size) return fe::Fail(DecodeError(fmt::format("truncated {}", info->name)));
    const std::string_view value = in.substr(0, size);
    if (!ValidValue(info->protocol, value)) {
      return fe::Fail(DecodeError(fmt::format("invalid value for {}", info->name)));
    }
    m.components_.push_back({info->protocol, std::string(value)});
    in.remove_prefix(size);
  }
  return m;
}

std::string Multiaddr::String() const {
  std::string out;
  for (const auto& c : components_) {
    out += '/';
    out += ProtocolName(c.protocol);
    if (c.protocol != Protocol::kQUICv1) {
      out += '/';
      out += ValueText(c);
    }
  }
  return out;
}

std::string Multiaddr::Bytes() const {
  std::string out;
  for (const auto& c : components_) {
    AppendUvarint(out, static_cast<uint64_t>(c.protocol));
    // The protocols that get a length here must be those with size -1 in kProtocols, or FromBytes
    // could not read the result back.
    if (c.protocol == Protocol::kDNS || c.protocol == Protocol::kP2P) AppendUvarint(out, c.value.size());
    out += c.value;
  }
  return out;
}

std::pair<Multiaddr, PeerID> Multiaddr::SplitPeer() const {
  Multiaddr rest = *this;
  // Only a p2p part at the very end counts as the peer; without one the address comes back
  // unchanged with an empty PeerID.
  if (rest.components_.empty() || rest.components_.back().protocol != Protocol::kP2P) return {rest, PeerID()};
  PeerID id = PeerID::FromBytes(rest.components_.back().value);
  rest.components_.pop_back();
  return {rest, id};
}

// Appends to a copy and leaves this address as it is. SplitPeer undoes it.
Multiaddr Multiaddr::WithPeer(const PeerID& id) const {
  Multiaddr m = *this;
  m.components_.push_back({Protocol::kP2P, id.Bytes()});
  return m;
}

fe::Result<std::pair<std::string, std::string>> Multiaddr::DialArgs() const {
  // The size is tested first so that both indexes are valid. Parts after the udp one, such as
  // quic-v1 or a peer, are ignored.
  if (components_.size() < 2 || components_[1].protocol != Protocol::kUDP) {
    return fe::Fail(fe::Newf("{} is not a udp address", String()));
  }
  const Component& host = components_[0];
  const std::string port = ValueText(components_[1]);
  switch (host.protocol) {
    case Protocol::kIP4: return std::pair{std::string("udp4"), ValueText(host) + ":" + port};
    case Protocol::kIP6: return std::pair{std::string("udp6"), "[" + ValueText(host) + "]:" + port};
    case Protocol::kDNS: return std::pair{std::string("udp"), host.value + ":" + port};
    default: return fe::Fail(fe::Newf("{} is not a udp address", String()));
  }
}

}  // namespace engine::lp2p::host
