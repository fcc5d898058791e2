/*
 * Converts the result records that need their own JSON code, while the plain records rely on their
 * field lists. Protobuf messages are handed to one of two codecs, and raw state text passes
 * through unparsed. Node info and connection statistics are copied to and from private mirror
 * structs whose field lists fix the keys and their order. The file also registers the concrete
 * types that results carry behind interface pointers, which must happen before such results are
 * encoded.
 */
#include "engine/rpc/core/types/responses.h"

#include <chrono>

#include "engine/aci/types/types.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"

namespace engine::rpc::core::types {

namespace fe = framework::errors;

template <typename M>
Result<std::string> ProtoJSON<M>::MarshalJSON() const {
  return engine::aci::types::MarshalJSON(Msg);
}

template <typename M>
Error ProtoJSON<M>::UnmarshalJSON(std::string_view raw) {
  // A JSON null resets the message instead of reaching the protobuf parser, so a reused record
  // keeps nothing from an earlier decode.
  if (raw == "null") {
    Msg.Clear();
    return {};
  }
  return engine::aci::types::UnmarshalJSON(raw, Msg);
}

template <typename M>
Result<std::string> EngineProto<M>::MarshalJSON() const {
  std::string out;
  // The encoder appends to a local string, so on failure the caller gets the error and no partial
  // text.
  if (Error err = engine::types::AppendProtoEngineJSON(Msg, out)) return fe::Fail(err);
  return out;
}

template <typename M>
Error EngineProto<M>::UnmarshalJSON(std::string_view raw) {
  return engine::types::DecodeProtoEngineJSON(raw, Msg);
}

// The template bodies live in this source file, so other files can link only against the
// instantiations listed here. Wrapping a further message type in ProtoJSON or EngineProto needs a
// line of its own.
template struct ProtoJSON<olvenar::aci::ResponseCheckTx>;
template struct ProtoJSON<olvenar::aci::ExecTxResult>;
template struct ProtoJSON<olvenar::aci::ResponseQuery>;
template struct EngineProto<olvenar::aci::ResponseInfo>;
template struct EngineProto<olvenar::aci::Event>;
template struct EngineProto<olvenar::aci::ValidatorUpdate>;
template struct EngineProto<olvenar::types::ConsensusParams>;

Error RawJSON::UnmarshalJSON(std::string_view raw) {
  // Null becomes empty text, which MarshalJSON writes as null again, so the value survives a round
  // trip. Other input is kept as it came, spacing included.
  Text = raw == "null" ? std::string() : std::string(raw);
  return {};
}

namespace {

// The JSON shapes of the peer-to-peer records, member for member.
struct ProtocolVersionJSON {
  uint64_t P2P = 0, Block = 0, App = 0;
  static auto JSONFields() {
    return std::tuple{json::Field("p2p", &ProtocolVersionJSON::P2P), json::Field("block", &ProtocolVersionJSON::Block),
                      json::Field("app", &ProtocolVersionJSON::App)};
  }
};

struct NodeInfoOtherJSON {
  std::string TxIndex, RPCAddress;
  static auto JSONFields() {
    return std::tuple{json::Field("tx_index", &NodeInfoOtherJSON::TxIndex),
                      json::Field("rpc_address", &NodeInfoOtherJSON::RPCAddress)};
  }
};

// Members are copied by hand in both directions, so a new one needs a line in the field list, in
// MarshalJSON and in UnmarshalJSON.
struct NodeInfoJSON {
  ProtocolVersionJSON ProtocolVersion;
  std::string ID, ListenAddr, Network, Version;
  HexBytes Channels;
  std::string Moniker;
  NodeInfoOtherJSON Other;
  static auto JSONFields() {
    return std::tuple{json::Field("protocol_version", &NodeInfoJSON::ProtocolVersion),
                      json::Field("id", &NodeInfoJSON::ID),
                      json::Field("listen_addr", &NodeInfoJSON::ListenAddr),
                      json::Field("network", &NodeInfoJSON::Network),
                      json::Field("version", &NodeInfoJSON::Version),
                      json::Field("channels", &NodeInfoJSON::Channels),
                      json::Field("moniker", &NodeInfoJSON::Moniker),
                      json::Field("other", &NodeInfoJSON::Other)};
  }
};

// The keys repeat the member names, capitals included, unlike the snake_case keys of the node
// info.
struct ChannelStatusJSON {
  uint8_t ID = 0;
  int64_t SendQueueCapacity = 0, SendQueueSize = 0, Priority = 0, RecentlySent = 0;
  static auto JSONFields() {
    return std::tuple{json::Field("ID", &ChannelStatusJSON::ID),
                      json::Field("SendQueueCapacity", &ChannelStatusJSON::SendQueueCapacity),
                      json::Field("SendQueueSize", &ChannelStatusJSON::SendQueueSize),
                      json::Field("Priority", &ChannelStatusJSON::Priority),
                      json::Field("RecentlySent", &ChannelStatusJSON::RecentlySent)};
  }
};

struct ConnectionStatusJSON {
  int64_t Duration = 0;
  engine::libs::flowrate::Status SendMonitor, RecvMonitor;
  std::vector<ChannelStatusJSON> Channels;
  static auto JSONFields() {
    return std::tuple{json::Field("Duration", &ConnectionStatusJSON::Duration),
                      json::Field("SendMonitor", &ConnectionStatusJSON::SendMonitor),
                      json::Field("RecvMonitor", &ConnectionStatusJSON::RecvMonitor),
                      json::Field("Channels", &ConnectionStatusJSON::Channels)};
  }
};

}  // namespace

Result<std::string> NodeInfo::MarshalJSON() const {
  NodeInfoJSON j;
  // The braces fill by position, so the order p2p, block, app must match the mirror struct;
  // swapped values of the same type would still compile.
  j.ProtocolVersion = {Info.ProtocolVersion.P2P, Info.ProtocolVersion.Block, Info.ProtocolVersion.App};
  j.ID = Info.DefaultNodeID;
  j.ListenAddr = Info.ListenAddr;
  j.Network = Info.Network;
  j.Version = Info.Version;
  j.Channels = Info.Channels;
  j.Moniker = Info.Moniker;
  j.Other = {Info.Other.TxIndex, Info.Other.RPCAddress};
  return json::Marshal(j);
}

Error NodeInfo::UnmarshalJSON(std::string_view raw) {
  NodeInfoJSON j;
  // Decoding goes into the mirror first, so a failure returns with Info untouched.
  if (Error err = json::Unmarshal(raw, &j)) return err;
  // Clearing first means that members without a JSON counterpart return to their defaults instead
  // of keeping old values.
  Info = {};
  Info.ProtocolVersion = {j.ProtocolVersion.P2P, j.ProtocolVersion.Block, j.ProtocolVersion.App};
  Info.DefaultNodeID = j.ID;
  Info.ListenAddr = j.ListenAddr;
  Info.Network = j.Network;
  Info.Version = j.Version;
  Info.Channels = j.Channels;
  Info.Moniker = j.Moniker;
  Info.Other = {j.Other.TxIndex, j.Other.RPCAddress};
  return {};
}

Result<std::string> ConnectionStatus::MarshalJSON() const {
  ConnectionStatusJSON j;
  // The duration is written as a bare count of nanoseconds: 1.5 seconds becomes 1500000000.
  // UnmarshalJSON reads the same unit.
  j.Duration = Status.Duration.count();
  j.SendMonitor = Status.SendMonitor;
  j.RecvMonitor = Status.RecvMonitor;
  for (const auto& c : Status.Channels) {
    j.Channels.push_back({c.ID, c.SendQueueCapacity, c.SendQueueSize, c.Priority, c.RecentlySent});
  }
  return json::Marshal(j);
}

Error ConnectionStatus::UnmarshalJSON(std::string_view raw) {
  ConnectionStatusJSON j;
  if (Error err = json::Unmarshal(raw, &j)) return err;
  Status = {};
  Status.Duration = std::chrono::nanoseconds(j.Duration);
  Status.SendMonitor = j.SendMonitor;
  Status.RecvMonitor = j.RecvMonitor;
  for (const auto& c : j.Channels) {
    // The mirror holds these three as 64-bit integers and the record takes them as int; braces
    // refuse an implicit narrowing, hence the casts.
    Status.Channels.push_back({c.ID, static_cast<int>(c.SendQueueCapacity), static_cast<int>(c.SendQueueSize),
                               static_cast<int>(c.Priority), c.RecentlySent});
  }
  return {};
}

// NodeEnv and GetRoutes both call this, so repeated calls in one process are normal. A new key
// type that results may carry needs its registration here.
void RegisterResultJSONTypes() {
  engine::crypto::ed25519::RegisterJSONTypes();
  engine::crypto::secp256k1::RegisterJSONTypes();
  engine::crypto::secp256k1eth::RegisterJSONTypes();
  engine::crypto::mldsa65::RegisterJSONTypes();
  engine::types::RegisterEventJSONTypes();
  engine::types::RegisterEvidenceJSONTypes();
}

bool TxIndexEnabled(const ResultStatus* status) {
  // The null test comes first, so a missing status gives false. The comparison is case-sensitive:
  // "on" gives true, while "ON" and an empty string give false.
  return status != nullptr && status->NodeInfo.Info.Other.TxIndex == "on";
}

}  // namespace engine::rpc::core::types
