// The client Context: what a command or a node-side service needs to talk to
// a node and to encode transactions. A plain value: copy it and change the
// copy (With*), never a shared one.
#ifndef FRAMEWORK_CLIENT_CONTEXT_H_
#define FRAMEWORK_CLIENT_CONTEXT_H_

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/client/grpc_client_conn.h"
#include "framework/codec/proto_codec.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/crypto/keyring/keyring.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/result.h"

namespace olvenar::aci {
class RequestQuery;
class ResponseQuery;
}  // namespace olvenar::aci

namespace framework::x::auth::tx {
class TxConfig;
class TxBuilder;
}  // namespace framework::x::auth::tx

namespace framework::cli {
class Settings;
}  // namespace framework::cli

namespace framework::codec::lodex {
class Object;
}  // namespace framework::codec::lodex

namespace framework::codec {
class LegacyLodex;
}  // namespace framework::codec

namespace halvoro::tx::v1beta1 {
class BroadcastTxRequest;
class BroadcastTxResponse;
}  // namespace halvoro::tx::v1beta1

namespace olvenar::types {
class Block;
class BlockID;
}  // namespace olvenar::types

namespace framework::client {

// "sync", "async": the broadcast modes the node answers.
inline constexpr std::string_view kBroadcastSync = "sync";
inline constexpr std::string_view kBroadcastAsync = "async";

// Inclusive block heights, start first.
using BlockRange = std::pair<int64_t, int64_t>;

// The node's own gRPC connection and the connections of nodes that hold old
// heights, one per range.
struct GRPCConnProvider {
  std::shared_ptr<const GRPCClientConn> DefaultConn;
  std::map<BlockRange, std::shared_ptr<const GRPCClientConn>> HistoricalConns;
  // DefaultConn for a height of 0 or less or one that lies in no range,
  // otherwise the connection whose range holds it.
  std::shared_ptr<const GRPCClientConn> GetGRPCConn(int64_t height) const;
};

class ZarvRPC;  // zarv_rpc.h
struct Context;

// How the client learns of an account: the account module implements it,
// querying through the Context it is given.
class AccountRetriever {
 public:
  virtual ~AccountRetriever() = default;
  virtual errors::Error EnsureExists(const Context& ctx, const types::AccAddress& addr) const = 0;
  // (number, sequence).
  virtual errors::Result<std::pair<uint64_t, uint64_t>> GetAccountNumberSequence(
      const Context& ctx, const types::AccAddress& addr) const = 0;
};

// Run on a transaction before it is signed, given the chain id and the type
// of the signing key; its error stops the signing.
using PreprocessTxFn =
    std::function<errors::Error(const std::string& chain_id, crypto::keyring::KeyType, x::auth::tx::TxBuilder&)>;

// The height a call's outgoing metadata names under "x-halvoro-block-height":
// 0 when absent; ErrInvalidRequest "invalid height header %q: %v" when not a
// decimal 64-bit integer, "height (%d) from %q must be >= 0" when negative.
errors::Result<int64_t> GetHeightFromMetadataStrict(const CallOptions& options);

struct Context final : GRPCClientConn {
  // The engine RPC calls: blocks, transactions, broadcasts and the ACI
  // queries of the query path without GRPCClient. Absent in offline mode.
  std::shared_ptr<ZarvRPC> Client;
  // The node's gRPC connection; queries go through it when it is set.
  std::shared_ptr<const GRPCClientConn> GRPCClient;
  // Set only when historical gRPC connections are configured: queries are
  // routed by height through it.
  std::shared_ptr<const client::GRPCConnProvider> GRPCConnProvider;
  // The height queries read; below 1 the outgoing metadata decides.
  int64_t Height = 0;
  // Unpacks the Any values in answers.
  std::shared_ptr<const codec::types::InterfaceRegistry> InterfaceRegistry;
  std::shared_ptr<const x::auth::tx::TxConfig> TxConfig;
  std::shared_ptr<const codec::LegacyLodex> LegacyLodex;
  codec::ProtoCodec Codec;
  core::RequestContextRef CmdContext;  // the command's cancellation; may be absent
  std::string BroadcastMode = std::string(kBroadcastSync);
  bool Offline = false;
  // What the transaction flags set (GetClientTxContext).
  std::string ChainID;
  std::string OutputFormat;
  std::string From;  // the "from" text as given
  types::AccAddress FromAddress;
  std::string FromName;
  std::string SignModeStr;
  types::AccAddress FeePayer;
  types::AccAddress FeeGranter;
  bool GenerateOnly = false;
  bool Simulate = false;
  bool SkipConfirm = false;
  bool UseLedger = false;
  bool IsAux = false;
  std::shared_ptr<crypto::keyring::Keyring> Keyring;
  std::string KeyringDefaultKeyName;
  // The application's keyring service name, under which NewKeyringFromBackend
  // opens keyrings.
  std::string KeyringServiceName;
  // The home directory: configuration files, keyring and data live under it.
  std::string HomeDir;
  std::string KeyringDir;
  // The engine RPC address client.toml names.
  std::string NodeURI;
  // The process-wide standard input reader every prompt shares (one buffer,
  // so two readers never split what was typed); absent until set.
  std::istream* Input = nullptr;
  // Where printed results go; absent: standard output.
  std::ostream* Output = nullptr;
  // Looks up the account of an address through this record.
  std::shared_ptr<const client::AccountRetriever> AccountRetriever;
  // The settings reader client.toml is read through; every copy shares it.
  std::shared_ptr<cli::Settings> ConfigReader;
  // Handed to every keyring NewKeyringFromBackend opens.
  std::vector<crypto::keyring::Option> KeyringOptions;
  // Whether a Ledger device signs protobuf (direct) sign bytes.
  bool LedgerHasProtobuf = false;
  // Run on each transaction before it is signed; may be absent.
  PreprocessTxFn PreprocessTxHook;
  // Owns the buffered reader WithInput made; Input points into it.
  std::shared_ptr<std::istream> InputHolder;

  // Each setter returns a copy with one field replaced, even by an empty
  // value (but WithHomeDir); the record itself is never changed.
  Context WithCmdContext(core::RequestContextRef v) const {
    Context c = *this;
    c.CmdContext = std::move(v);
    return c;
  }
  Context WithKeyring(std::shared_ptr<crypto::keyring::Keyring> v) const {
    Context c = *this;
    c.Keyring = std::move(v);
    return c;
  }
  Context WithCodec(codec::ProtoCodec v) const {
    Context c = *this;
    c.Codec = std::move(v);
    return c;
  }
  Context WithLegacyLodex(std::shared_ptr<const codec::LegacyLodex> v) const {
    Context c = *this;
    c.LegacyLodex = std::move(v);
    return c;
  }
  Context WithOutput(std::ostream* v) const {
    Context c = *this;
    c.Output = v;
    return c;
  }
  Context WithFrom(std::string v) const {
    Context c = *this;
    c.From = std::move(v);
    return c;
  }
  Context WithOutputFormat(std::string v) const {
    Context c = *this;
    c.OutputFormat = std::move(v);
    return c;
  }
  Context WithNodeURI(std::string v) const {
    Context c = *this;
    c.NodeURI = std::move(v);
    return c;
  }
  Context WithHeight(int64_t v) const {
    Context c = *this;
    c.Height = v;
    return c;
  }
  Context WithClient(std::shared_ptr<ZarvRPC> v) const {
    Context c = *this;
    c.Client = std::move(v);
    return c;
  }
  Context WithGRPCClient(std::shared_ptr<const GRPCClientConn> v) const {
    Context c = *this;
    c.GRPCClient = std::move(v);
    return c;
  }
  Context WithGRPCConnProvider(std::shared_ptr<const client::GRPCConnProvider> v) const {
    Context c = *this;
    c.GRPCConnProvider = std::move(v);
    return c;
  }
  Context WithUseLedger(bool v) const {
    Context c = *this;
    c.UseLedger = v;
    return c;
  }
  Context WithChainID(std::string v) const {
    Context c = *this;
    c.ChainID = std::move(v);
    return c;
  }
  Context WithKeyringDir(std::string v) const {
    Context c = *this;
    c.KeyringDir = std::move(v);
    return c;
  }
  Context WithKeyringDefaultKeyName(std::string v) const {
    Context c = *this;
    c.KeyringDefaultKeyName = std::move(v);
    return c;
  }
  Context WithGenerateOnly(bool v) const {
    Context c = *this;
    c.GenerateOnly = v;
    return c;
  }
  Context WithSimulation(bool v) const {
    Context c = *this;
    c.Simulate = v;
    return c;
  }
  Context WithOffline(bool v) const {
    Context c = *this;
    c.Offline = v;
    return c;
  }
  Context WithFromName(std::string v) const {
    Context c = *this;
    c.FromName = std::move(v);
    return c;
  }
  Context WithFromAddress(types::AccAddress v) const {
    Context c = *this;
    c.FromAddress = std::move(v);
    return c;
  }
  Context WithFeePayerAddress(types::AccAddress v) const {
    Context c = *this;
    c.FeePayer = std::move(v);
    return c;
  }
  Context WithFeeGranterAddress(types::AccAddress v) const {
    Context c = *this;
    c.FeeGranter = std::move(v);
    return c;
  }
  Context WithBroadcastMode(std::string v) const {
    Context c = *this;
    c.BroadcastMode = std::move(v);
    return c;
  }
  Context WithSignModeStr(std::string v) const {
    Context c = *this;
    c.SignModeStr = std::move(v);
    return c;
  }
  Context WithSkipConfirmation(bool v) const {
    Context c = *this;
    c.SkipConfirm = v;
    return c;
  }
  Context WithTxConfig(std::shared_ptr<const x::auth::tx::TxConfig> v) const {
    Context c = *this;
    c.TxConfig = std::move(v);
    return c;
  }
  Context WithAccountRetriever(std::shared_ptr<const client::AccountRetriever> v) const {
    Context c = *this;
    c.AccountRetriever = std::move(v);
    return c;
  }
  Context WithInterfaceRegistry(std::shared_ptr<const codec::types::InterfaceRegistry> v) const {
    Context c = *this;
    c.InterfaceRegistry = std::move(v);
    return c;
  }
  Context WithAux(bool v) const {
    Context c = *this;
    c.IsAux = v;
    return c;
  }
  Context WithLedgerHasProtobuf(bool v) const {
    Context c = *this;
    c.LedgerHasProtobuf = v;
    return c;
  }
  Context WithPreprocessTxHook(PreprocessTxFn v) const {
    Context c = *this;
    c.PreprocessTxHook = std::move(v);
    return c;
  }
  // Any number of options; they replace the record's.
  template <typename... Opts>
  Context WithKeyringOptions(Opts&&... opts) const {
    Context c = *this;
    c.KeyringOptions = std::vector<crypto::keyring::Option>{crypto::keyring::Option(std::forward<Opts>(opts))...};
    return c;
  }
  // An empty home leaves HomeDir as it was.
  Context WithHomeDir(std::string dir) const {
    Context c = *this;
    if (!dir.empty()) c.HomeDir = std::move(dir);
    return c;
  }
  // Input reads `in` through one 4096-byte buffer, which every keyring and
  // prompt of the copies then shares (a reader WithInput made already is
  // kept). `in` must outlive the copies.
  Context WithInput(std::istream* in) const;
  // A new settings reader: environment prefix `prefix` (empty: the running
  // program's base name), "." and "-" read as "_", the environment looked
  // up for every key.
  Context WithConfigReader(std::string_view prefix) const;

  const types::AccAddress& GetFromAddress() const { return FromAddress; }
  const types::AccAddress& GetFeePayerAddress() const { return FeePayer; }
  const types::AccAddress& GetFeeGranterAddress() const { return FeeGranter; }
  const std::string& GetFromName() const { return FromName; }

  // Printing. JSON goes to Output (standard output when absent) followed by
  // one "\n"; with OutputFormat exactly "text" it is converted to YAML
  // (block style, sorted keys) and written without an added line break.
  // Encoding, conversion and write errors are returned.
  errors::Error PrintProto(const google::protobuf::Message& msg) const;
  errors::Error PrintObjectLegacy(const codec::lodex::Object& v) const;
  errors::Error PrintRaw(std::string_view json) const;
  // The bytes as they are, without a line break.
  errors::Error PrintString(std::string_view text) const;
  errors::Error PrintBytes(std::string_view bytes) const;
  errors::Error printOutput(std::string_view json) const;

  // The client context as a gRPC connection: an absent request or reply is
  // ErrInvalidRequest "request cannot be nil". A transaction service
  // broadcast request goes to TxServiceBroadcast whatever else is set (its
  // reply must be a BroadcastTxResponse: ErrInvalidRequest "expected %T, got
  // %T"). With GRPCClient the call goes over it, or, with a
  // GRPCConnProvider, over the connection of the height (Height, or the
  // outgoing metadata's when Height is below 1; a bad header fails before
  // any call). Without it the request, encoded with gRPCCodec, travels as
  // an ACI query of the method path through Client (QueryACI, no proof) at
  // the metadata's height when above 0, else at Height; the answer is
  // decoded into the reply, its height comes back in the header option as
  // "x-halvoro-block-height", and a reply type that unpacks packed values
  // (UnpackInterfacesMessage) has them unpacked through InterfaceRegistry
  // when it is set, whose error is returned. Generated message types carry
  // no such hook: their packed values come back as sent, for the caller to
  // unpack as the interface it expects.
  errors::Error Invoke(const core::RequestContextRef& ctx, std::string_view method,
                       const google::protobuf::Message* request, google::protobuf::Message* reply,
                       const CallOptions& options) const override;

  // The RPC client, or "no RPC client is defined in offline mode".
  errors::Result<std::shared_ptr<ZarvRPC>> GetNode() const;
  // The command context, or a background one (never cancelled) when there
  // is none; every call made through the record runs under it.
  core::RequestContextRef GetCmdContextWithFallback() const;
  core::RequestContextRef CallContext() const { return GetCmdContextWithFallback(); }

  // Broadcasts in BroadcastMode ("sync" or "async"); any other mode fails with
  // "unsupported return type %s; supported types: sync, async".
  errors::Result<types::TxResponse> BroadcastTx(const core::Bytes& tx) const;
  // One engine broadcast each, under GetCmdContextWithFallback. A known
  // mempool rejection (CheckZarvError) is the coded response and no error;
  // any other error comes back unchanged.
  errors::Result<types::TxResponse> BroadcastTxSync(const core::Bytes& tx) const;
  errors::Result<types::TxResponse> BroadcastTxAsync(const core::Bytes& tx) const;

  // GRPCClient, or with a GRPCConnProvider its connection of `height`.
  std::shared_ptr<const GRPCClientConn> GetGRPCConn(int64_t height) const;
  // The record carries no streaming calls: "streaming rpc not supported".
  errors::Error NewStream() const;

  // The codec of the ACI query path: Codec's gRPC codec when Codec has an
  // interface registry, otherwise one over a process-wide codec with an
  // empty registry (made once, read-only after).
  codec::GRPCCodec gRPCCodec() const;

  // An ACI query through Client (GetNode's error without one) at the
  // request's height, or at Height when the request's is 0, under
  // GetCmdContextWithFallback. Transport errors come back unchanged; an
  // answer with a code other than 0 is a gRPC status error of that code
  // alone (18 InvalidArgument, 4 Unauthenticated, 22 NotFound, any other
  // Unknown; the codespace is not read) with the answer's log as message.
  // Otherwise the answer as the node sent it. A proof asked for with Prove
  // is returned in the answer unverified: checking it against a trusted
  // header is the caller's business.
  errors::Result<olvenar::aci::ResponseQuery> QueryACI(const olvenar::aci::RequestQuery& req) const;

  // An ACI query's value and the height it was answered at.
  struct QueryAnswer {
    core::Bytes Value;
    int64_t Height = 0;
  };
  // QueryACI of `path` (no data) at Height, without a proof.
  errors::Result<QueryAnswer> Query(std::string_view path) const;
  errors::Result<QueryAnswer> QueryWithData(std::string_view path, const core::Bytes& data) const;
  // "/store/<store_name>/key" with the key as data.
  errors::Result<QueryAnswer> QueryStore(const core::Bytes& key, std::string_view store_name) const;
};

// Opens the keyring of `backend` in the Context's KeyringDir under its
// KeyringServiceName, its passphrase prompt reading the Context's Input; in
// a dry run (Simulate) always a new in-memory one. The opener's errors come
// back unchanged. Opening touches no store: a backend that cannot serve here
// fails at the first use of a key, so a command that never touches one still
// runs under client.toml's default backend.
errors::Result<std::shared_ptr<crypto::keyring::Keyring>> NewKeyringFromBackend(const Context& ctx,
                                                                                std::string_view backend);

// The transaction service's broadcast: an absent request or empty tx_bytes
// fails with status 3 "invalid empty tx"; mode SYNC broadcasts "sync", ASYNC
// "async", every other mode "unspecified" (which BroadcastTx refuses).
errors::Result<halvoro::tx::v1beta1::BroadcastTxResponse> TxServiceBroadcast(
    const core::RequestContextRef& ctx, const halvoro::tx::v1beta1::BroadcastTxRequest* req,
    const Context& client_ctx);

struct ProtoBlock {
  std::shared_ptr<const olvenar::types::BlockID> BlockID;
  std::shared_ptr<const olvenar::types::Block> Block;
};

// The block at `height` (absent: the latest) and its ID, in protobuf form,
// through the RPC client; its errors are returned.
errors::Result<ProtoBlock> GetProtoBlock(const core::RequestContextRef& ctx, const Context& client_ctx,
                                         std::optional<int64_t> height);

}  // namespace framework::client

#endif  // FRAMEWORK_CLIENT_CONTEXT_H_
