/*
 * Serves gRPC-Web requests by turning each into one unary call on the gRPC server, made over an
 * in-process channel. The body is decoded into frames, exactly one of which must be present, and
 * the request headers that qualify become call metadata. The answer is a data frame, when the call
 * succeeded, followed by a trailer frame. Failures also travel in the trailer under HTTP 200, so a
 * client must read grpc-status. The channel is created on first use and shared by later requests
 * under a lock.
 */
#include "framework/server/api/grpcweb.h"

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include <utility>

#include "framework/client/grpc/unary.h"
#include "framework/core/base64.h"
#include "framework/errors/errors.h"
#include "framework/server/grpc/server.h"

namespace framework::server::api {
namespace {

namespace http = ::engine::rpc::jsonrpc::server;

// Changes ASCII letters only, independent of the locale. HTTP header names ignore case, while gRPC
// metadata keys must be lower case.
std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A string shorter than the prefix is no problem: substr stops at its end and the comparison is
// false.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Request headers that describe the HTTP exchange, not the call: they are
// not passed on as metadata.
bool TransportHeader(const std::string& k) {
  static const char* const kSkip[] = {"content-type", "content-length", "host",     "connection", "accept",
                                      "accept-encoding", "user-agent",  "te",       "origin",     "referer",
                                      "x-grpc-web",   "x-user-agent",   "transfer-encoding", "keep-alive",
                                      "upgrade",      "cookie",         "authorization", "expect"};
  // The names are compared exactly, so the caller must pass the key in lower case.
  for (const char* s : kSkip) {
    if (k == s) return true;
  }
  return StartsWith(k, "grpc-") || StartsWith(k, "access-control-") || StartsWith(k, "sec-");
}

// grpc-message is percent-encoded outside printable ASCII.
std::string PercentEncode(std::string_view s) {
  std::string out;
  // Read as unsigned, so that bytes from 0x80 up count as above 0x7e and not as negative numbers.
  for (unsigned char c : s) {
    // The percent sign is encoded too, or decoding would be ambiguous: "50%" becomes "50%25". A
    // line break becomes "%0A" or "%0D" and cannot end the trailer line early.
    if (c < 0x20 || c > 0x7e || c == '%') {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string Trailer(int code, std::string_view message,
                    const std::multimap<::grpc::string_ref, ::grpc::string_ref>* trailing) {
  // Code 3 with message "bad" gives "grpc-status:3" and "grpc-message:bad", each ended by CR LF.
  // Further metadata follows in the same form; a null map adds none.
  std::string t = fmt::format("grpc-status:{}\r\ngrpc-message:{}\r\n", code, PercentEncode(message));
  if (trailing != nullptr) {
    for (const auto& [k, v] : *trailing) {
      t.append(k.data(), k.size());
      t.push_back(':');
      t.append(v.data(), v.size());
      t += "\r\n";
    }
  }
  return t;
}

}  // namespace

// A frame is a flag byte, a four-byte big-endian length and the payload: 00 00 00 00 02 08 01 is
// one message of two bytes. An empty body gives an empty list, not an error, and one bad frame
// fails the whole body.
errors::Result<std::vector<std::string>> DecodeGRPCWebFrames(std::string_view body) {
  std::vector<std::string> out;
  while (!body.empty()) {
    if (body.size() < 5) return errors::Fail(errors::New("grpc-web: truncated frame header"));
    const auto flag = static_cast<uint8_t>(body[0]);
    // Each byte goes through uint8_t first; where char is signed, a byte from 0x80 up would
    // otherwise spread its sign over the higher bits.
    const uint32_t len = (static_cast<uint32_t>(static_cast<uint8_t>(body[1])) << 24) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(body[2])) << 16) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(body[3])) << 8) |
                         static_cast<uint32_t>(static_cast<uint8_t>(body[4]));
    body.remove_prefix(5);
    if (flag & kGRPCWebTrailerFrame) return errors::Fail(errors::New("grpc-web: trailer frame in a request"));
    if (flag != kGRPCWebDataFrame) return errors::Fail(errors::Newf("grpc-web: unsupported frame flag {}", flag));
    // Must come before the payload is cut, since removing more than the view holds is undefined.
    if (len > body.size()) {
      return errors::Fail(errors::Newf("grpc-web: frame of {} bytes with {} left", len, body.size()));
    }
    out.emplace_back(body.substr(0, len));
    body.remove_prefix(len);
  }
  return out;
}

std::string EncodeGRPCWebFrame(uint8_t flag, std::string_view payload) {
  std::string out(5, '\0');
  out[0] = static_cast<char>(flag);
  const auto len = static_cast<uint32_t>(payload.size());
  // Writes the highest byte first: a length of 258 becomes 00 00 01 02.
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<char>((len >> (8 * (3 - i))) & 0xff);
  out.append(payload);
  return out;
}

bool IsMetadataKey(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) return false;
  }
  return true;
}

bool IsMetadataValue(std::string_view v) {
  for (char c : v) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool IsGRPCWebRequest(const http::Request& r) {
  return r.method == "POST" && StartsWith(r.Header("Content-Type"), "application/grpc-web");
}

GRPCWebAdapter::GRPCWebAdapter(std::shared_ptr<grpc::Server> server, bool allowAllOrigins)
    : server_(std::move(server)), allowAllOrigins_(allowAllOrigins) {}

GRPCWebAdapter::~GRPCWebAdapter() = default;

std::shared_ptr<::grpc::Channel> GRPCWebAdapter::Channel() const {
  std::lock_guard lock(mu_);
  // A null channel is not remembered as a result, so a request that comes too early fails alone
  // and the next one asks the server again.
  if (!channel_) channel_ = server_->InProcessChannel();
  return channel_;
}

void GRPCWebAdapter::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  const bool text = StartsWith(r.Header("Content-Type"), "application/grpc-web-text");
  const std::string_view origin = r.Header("Origin");
  if (!origin.empty() && allowAllOrigins_) {
    w.SetHeader("Access-Control-Allow-Origin", std::string(origin));
    w.SetHeader("Access-Control-Expose-Headers", "grpc-status, grpc-message, x-halvoro-block-height");
  }
  w.SetHeader("Content-Type", text ? "application/grpc-web-text+proto" : "application/grpc-web+proto");
  // Sends the status line, so every header must be set before this is called.
  auto answer = [&](std::string body) {
    w.WriteHeader(200);
    (void)w.Write(text ? core::Base64Encode(body) : body);
  };
  auto fail = [&](int code, std::string_view message) {
    answer(EncodeGRPCWebFrame(kGRPCWebTrailerFrame, Trailer(code, message, nullptr)));
  };

  std::string raw;
  if (text) {
    auto decoded = core::Base64Decode(r.body);
    if (!decoded) return fail(3, decoded.error().Message());
    raw = std::move(*decoded);
  }
  auto frames = DecodeGRPCWebFrames(text ? std::string_view(raw) : std::string_view(r.body));
  if (!frames) return fail(3, frames.error().Message());
  // Only a body without frames ends here; a frame of length zero is a valid empty message and goes
  // on.
  if (frames->empty()) return fail(13, "grpc-web: no request message");
  if (frames->size() > 1) return fail(12, "grpc-web: only unary calls are served");

  auto channel = Channel();
  if (!channel) return fail(14, "the gRPC server does not serve yet");
  ::grpc::ClientContext call;
  for (const auto& [name, value] : r.headers) {
    const std::string key = LowerCase(name);
    // A header that does not qualify is dropped silently and the call goes on without it.
    if (TransportHeader(key) || !IsMetadataKey(key) || !IsMetadataValue(value)) continue;
    call.AddMetadata(key, value);
  }
  ::grpc::Slice slice((*frames)[0]);
  ::grpc::ByteBuffer in(&slice, 1), out;
  // The URL path serves as the full method name. The message passes through as raw bytes, so no
  // message types are needed here.
  const ::grpc::Status st = client::grpc::BlockingUnaryCall(channel, &call, r.Path(), in, &out);
  // This metadata is available once the call has finished, and it must become headers before the
  // answer is written.
  for (const auto& [k, v] : call.GetServerInitialMetadata()) {
    w.SetHeader(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  std::string body;
  if (st.ok()) {
    std::vector<::grpc::Slice> slices;
    std::string msg;
    if (out.Dump(&slices).ok()) {
      // The reply may be spread over several slices, which are joined in order.
      for (const auto& s : slices) msg.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    body = EncodeGRPCWebFrame(kGRPCWebDataFrame, msg);
  }
  const auto& trailing = call.GetServerTrailingMetadata();
  // Written for success and failure alike; for a failed call it is the whole body.
  body += EncodeGRPCWebFrame(kGRPCWebTrailerFrame,
                             Trailer(static_cast<int>(st.error_code()), st.error_message(), &trailing));
  answer(std::move(body));
}

}  // namespace framework::server::api
