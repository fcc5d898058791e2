#include "framework/client/context.h"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <istream>
#include <streambuf>
#include <system_error>

#include "framework/client/broadcast.h"
#include "framework/client/zarv_rpc.h"
#include "framework/cli/settings.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/errors/status.h"
#include "framework/types/errors.h"
#include "framework/types/result_proto.h"
#include "halvoro/tx/v1beta1/service.pb.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/block.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::client {

namespace txpb = ::halvoro::tx::v1beta1;

namespace {

errors::Error sdkErrorToGRPCError(uint32_t code, const std::string& log) {
  // gRPC's codes by the application code alone; the codespace is not read.
  constexpr uint32_t kUnknown = 2;
  constexpr uint32_t kUnauthenticated = 16;
  uint32_t status = kUnknown;
  if (code == types::ErrInvalidRequest->ACICode()) status = errors::kGrpcInvalidArgument;
  if (code == types::ErrUnauthorized->ACICode()) status = kUnauthenticated;
  if (code == types::ErrKeyNotFound->ACICode()) status = errors::kGrpcNotFound;
  return errors::Status(status, log);
}

}  // namespace

errors::Result<std::shared_ptr<crypto::keyring::Keyring>> NewKeyringFromBackend(const Context& ctx,
                                                                                std::string_view backend) {
  if (ctx.Simulate) backend = "memory";
  crypto::keyring::OpenOptions options;
  options.input = ctx.Input;
  options.keyring_options = ctx.KeyringOptions;
  auto kr = crypto::keyring::New(ctx.KeyringServiceName, backend, ctx.KeyringDir, options);
  if (!kr) return errors::Fail(kr.error());
  return std::shared_ptr<crypto::keyring::Keyring>(std::move(*kr));
}

errors::Result<std::shared_ptr<ZarvRPC>> Context::GetNode() const {
  if (!Client) return errors::Fail(errors::New("no RPC client is defined in offline mode"));
  return Client;
}

std::shared_ptr<const GRPCClientConn> GRPCConnProvider::GetGRPCConn(int64_t height) const {
  if (height <= 0) return DefaultConn;
  for (const auto& [range, conn] : HistoricalConns) {
    if (height >= range.first && height <= range.second) return conn;
  }
  return DefaultConn;
}

errors::Result<int64_t> GetHeightFromMetadataStrict(const CallOptions& options) {
  if (options.Outgoing == nullptr) return int64_t{0};
  auto it = options.Outgoing->find(std::string(GRPCBlockHeightHeader));
  if (it == options.Outgoing->end()) return int64_t{0};
  const std::string& text = it->second;
  int64_t h = 0;
  const char* end = text.data() + text.size();
  const char* from = text.data();
  // A leading "+" is a sign the decimal form allows.
  if (from != end && *from == '+') ++from;
  auto [p, ec] = std::from_chars(from, end, h);
  if (text.empty() || from == end || ec != std::errc() || p != end) {
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return errors::Fail(types::ErrInvalidRequest.Wrap(fmt::format(
        "invalid height header {:?}: strconv.ParseInt: parsing {:?}: {}", GRPCBlockHeightHeader, text, why)));
  }
  if (h < 0) {
    return errors::Fail(types::ErrInvalidRequest.Wrap(
        fmt::format("height ({}) from {:?} must be >= 0", h, GRPCBlockHeightHeader)));
  }
  return h;
}

errors::Error Context::Invoke(const core::RequestContextRef& ctx, std::string_view method,
                              const google::protobuf::Message* request, google::protobuf::Message* reply,
                              const CallOptions& options) const {
  if (request == nullptr || reply == nullptr) return types::ErrInvalidRequest.Wrap("request cannot be nil");
  // A broadcast goes to the engine, never over gRPC.
  if (const auto* broadcast = dynamic_cast<const txpb::BroadcastTxRequest*>(request)) {
    auto* out = dynamic_cast<txpb::BroadcastTxResponse*>(reply);
    if (out == nullptr) {
      return types::ErrInvalidRequest.Wrapf("expected {}, got {}", txpb::BroadcastTxResponse::descriptor()->full_name(),
                                            reply->GetDescriptor()->full_name());
    }
    auto res = TxServiceBroadcast(ctx, broadcast, *this);
    if (!res) return res.error();
    *out = std::move(*res);
    return {};
  }
  if (GRPCClient) {
    if (!GRPCConnProvider) return GRPCClient->Invoke(ctx, method, request, reply, options);
    int64_t height = Height;
    if (height < 1) {
      auto h = GetHeightFromMetadataStrict(options);
      if (!h) return h.error();
      height = *h;
    }
    auto conn = GRPCConnProvider->GetGRPCConn(height);
    if (!conn) return errors::New("no gRPC client connection is set");
    return conn->Invoke(ctx, method, request, reply, options);
  }
  // The ACI path: the request as the node's query router reads it.
  const codec::GRPCCodec grpcCodec = gRPCCodec();
  auto data = grpcCodec.Marshal(request);
  if (!data) return data.error();
  auto header_height = GetHeightFromMetadataStrict(options);
  if (!header_height) return header_height.error();
  olvenar::aci::RequestQuery req;
  req.set_path(std::string(method));
  *req.mutable_data() = std::move(*data);
  // A header of 0 leaves the record's height in force.
  req.set_height(*header_height > 0 ? *header_height : Height);
  req.set_prove(false);
  auto answer = QueryACI(req);
  if (!answer) return answer.error();
  if (auto err = grpcCodec.Unmarshal(answer->value(), reply)) return err;
  if (options.Header != nullptr) {
    options.Header->emplace(std::string(GRPCBlockHeightHeader), std::to_string(answer->height()));
  }
  if (InterfaceRegistry) {
    if (auto* unpacks = dynamic_cast<codec::types::UnpackInterfacesMessage*>(reply)) {
      return unpacks->UnpackInterfaces(*InterfaceRegistry);
    }
  }
  return {};
}

codec::GRPCCodec Context::gRPCCodec() const {
  if (Codec.InterfaceRegistry() != nullptr) return Codec.NewGRPCCodec();
  // Never destroyed: queries may still run while the process exits.
  static const codec::ProtoCodec* const fallback = new codec::ProtoCodec(codec::types::NewInterfaceRegistry());
  return fallback->NewGRPCCodec();
}

errors::Result<olvenar::aci::ResponseQuery> Context::QueryACI(const olvenar::aci::RequestQuery& req) const {
  auto node = GetNode();
  if (!node) return errors::Fail(node.error());
  engine::rpc::client::ACIQueryOptions opts;
  opts.Height = req.height() != 0 ? req.height() : Height;
  opts.Prove = req.prove();
  auto res = (*node)->ACIQueryWithOptions(GetCmdContextWithFallback(), req.path(),
                                          engine::libs::bytes::HexBytes(req.data()), opts);
  if (!res) return errors::Fail(res.error());
  olvenar::aci::ResponseQuery& answer = res->Response.Msg;
  if (answer.code() != 0) return errors::Fail(sdkErrorToGRPCError(answer.code(), answer.log()));
  return std::move(answer);
}

core::RequestContextRef Context::GetCmdContextWithFallback() const {
  return CmdContext ? CmdContext : core::Background();
}

namespace {

constexpr std::streamsize kInputBufferSize = 4096;

// Reads its source a buffer at a time, but never waits for more than one
// character: a prompt's answer is handed on as soon as its line arrives.
class BufferedInputBuf final : public std::streambuf {
 public:
  explicit BufferedInputBuf(std::istream* src) : src_(src) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::streambuf* sb = src_->rdbuf();
    if (sb == nullptr) return traits_type::eof();
    const int_type first = sb->sbumpc();
    if (traits_type::eq_int_type(first, traits_type::eof())) return traits_type::eof();
    buf_[0] = traits_type::to_char_type(first);
    std::streamsize n = 1;
    const std::streamsize ready = sb->in_avail();
    if (ready > 0) n += sb->sgetn(buf_ + 1, std::min(ready, kInputBufferSize - 1));
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  std::istream* src_;
  char buf_[kInputBufferSize];
};

class BufferedInput final : public std::istream {
 public:
  explicit BufferedInput(std::istream* src) : std::istream(nullptr), buf_(src) { rdbuf(&buf_); }

 private:
  BufferedInputBuf buf_;
};

}  // namespace

Context Context::WithInput(std::istream* in) const {
  Context c = *this;
  if (in != nullptr && dynamic_cast<BufferedInput*>(in) != nullptr) {
    c.Input = in;
    return c;
  }
  if (in == nullptr) {
    c.Input = nullptr;
    c.InputHolder.reset();
    return c;
  }
  c.InputHolder = std::make_shared<BufferedInput>(in);
  c.Input = c.InputHolder.get();
  return c;
}

Context Context::WithConfigReader(std::string_view prefix) const {
  Context c = *this;
  std::string p(prefix);
  if (p.empty()) {
    // The program's own name, read once: a command line builds a context
    // per command.
    static const std::string kProgram = [] {
      std::error_code ec;
      return std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    }();
    p = kProgram;
  }
  c.ConfigReader = std::make_shared<cli::Settings>();
  c.ConfigReader->SetEnvPrefix(std::move(p));
  return c;
}

errors::Result<types::TxResponse> Context::BroadcastTx(const core::Bytes& tx) const {
  if (BroadcastMode == kBroadcastSync) return BroadcastTxSync(tx);
  if (BroadcastMode == kBroadcastAsync) return BroadcastTxAsync(tx);
  return errors::Fail(errors::Newf("unsupported return type {}; supported types: sync, async", BroadcastMode));
}

namespace {

errors::Result<types::TxResponse> broadcastWith(const Context& c, const core::Bytes& tx, bool sync) {
  auto node = c.GetNode();
  if (!node) return errors::Fail(node.error());
  const core::RequestContextRef ctx = c.GetCmdContextWithFallback();
  auto res = sync ? (*node)->BroadcastTxSync(ctx, tx) : (*node)->BroadcastTxAsync(ctx, tx);
  // A known mempool rejection is an answer with its code, not a failure.
  if (!res) {
    if (auto known = CheckZarvError(res.error(), tx)) return *known;
    return errors::Fail(res.error());
  }
  types::ResultBroadcastTx r{res->Code, res->Data.Bytes(), res->Log, res->Codespace, res->Hash.Bytes()};
  return *types::NewResponseFormatBroadcastTx(&r);
}

}  // namespace

errors::Result<types::TxResponse> Context::BroadcastTxSync(const core::Bytes& tx) const {
  return broadcastWith(*this, tx, true);
}

errors::Result<types::TxResponse> Context::BroadcastTxAsync(const core::Bytes& tx) const {
  return broadcastWith(*this, tx, false);
}

std::shared_ptr<const GRPCClientConn> Context::GetGRPCConn(int64_t height) const {
  if (!GRPCConnProvider) return GRPCClient;
  return GRPCConnProvider->GetGRPCConn(height);
}

errors::Error Context::NewStream() const { return errors::New("streaming rpc not supported"); }

errors::Result<Context::QueryAnswer> Context::QueryWithData(std::string_view path, const core::Bytes& data) const {
  olvenar::aci::RequestQuery req;
  req.set_path(std::string(path));
  req.set_data(data);
  req.set_height(Height);
  req.set_prove(false);
  auto res = QueryACI(req);
  if (!res) return errors::Fail(res.error());
  return QueryAnswer{std::move(*res->mutable_value()), res->height()};
}

errors::Result<Context::QueryAnswer> Context::Query(std::string_view path) const { return QueryWithData(path, {}); }

errors::Result<Context::QueryAnswer> Context::QueryStore(const core::Bytes& key, std::string_view store_name) const {
  return QueryWithData(fmt::format("/store/{}/key", store_name), key);
}

errors::Result<txpb::BroadcastTxResponse> TxServiceBroadcast(const core::RequestContextRef& /*ctx*/,
                                                             const txpb::BroadcastTxRequest* req,
                                                             const Context& client_ctx) {
  if (req == nullptr || req->tx_bytes().empty()) {
    return errors::Fail(errors::Status(errors::kGrpcInvalidArgument, "invalid empty tx"));
  }
  std::string mode = "unspecified";
  if (req->mode() == txpb::BROADCAST_MODE_SYNC) mode = kBroadcastSync;
  if (req->mode() == txpb::BROADCAST_MODE_ASYNC) mode = kBroadcastAsync;
  auto res = client_ctx.WithBroadcastMode(std::move(mode)).BroadcastTx(req->tx_bytes());
  if (!res) return errors::Fail(res.error());
  txpb::BroadcastTxResponse out;
  *out.mutable_tx_response() = types::TxResponseToProto(*res);
  return out;
}

errors::Result<ProtoBlock> GetProtoBlock(const core::RequestContextRef& ctx, const Context& client_ctx,
                                         std::optional<int64_t> height) {
  auto node = client_ctx.GetNode();
  if (!node) return errors::Fail(node.error());
  auto res = (*node)->Block(ctx, height);
  if (!res) return errors::Fail(res.error());
  auto block = engine::types::BlockToProto(res->Block.get());
  if (!block) return errors::Fail(block.error());
  return ProtoBlock{std::make_shared<const olvenar::types::BlockID>(res->BlockID.ToProto()),
                    std::make_shared<const olvenar::types::Block>(std::move(*block))};
}

}  // namespace framework::client
