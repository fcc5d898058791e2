// The result records of the RPC methods: what each method answers, written
// with the engine JSON codec into the "result" member of the JSON-RPC
// answer and read back the same way by the clients. Member order and keys
// are the wire format.
//
// ACI records appear in two forms: ResponseCheckTx, ExecTxResult and
// ResponseQuery in protobuf JSON with every field written (ProtoJSON); the
// others (ResponseInfo, Event, ValidatorUpdate, the protobuf consensus
// parameters) in engine JSON with empty fields left out (EngineProto).
//
// Plain values; nothing here is shared between threads.
#ifndef ENGINE_RPC_CORE_TYPES_RESPONSES_H_
#define ENGINE_RPC_CORE_TYPES_RESPONSES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/json/json.h"
#include "engine/p2p/conn/connection.h"
#include "engine/p2p/node_info.h"
#include "engine/types/block.h"
#include "engine/types/block_id.h"
#include "engine/types/block_meta.h"
#include "engine/types/commit.h"
#include "engine/types/events.h"
#include "engine/types/genesis.h"
#include "engine/types/header.h"
#include "engine/types/params.h"
#include "engine/types/tx.h"
#include "engine/types/validator.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"

namespace engine::rpc::core::types {

using engine::libs::bytes::HexBytes;
using framework::errors::Error;
using framework::errors::Result;
namespace json = engine::libs::json;

// An ACI record in protobuf JSON: every field present, enumerations as
// numbers (ResponseCheckTx, ExecTxResult, ResponseQuery).
template <typename M>
struct ProtoJSON {
  // The wrapper adds no level to the JSON: under "tx_result" the message's own keys, such as
  // "code", follow directly.
  M Msg;
  Result<std::string> MarshalJSON() const;
  // A null resets Msg to an empty message and counts as success.
  Error UnmarshalJSON(std::string_view raw);
};

// A protobuf record in engine JSON: field names as keys, empty fields left
// out (ResponseInfo, Event, ValidatorUpdate, ConsensusParams).
template <typename M>
struct EngineProto {
  // Since empty fields are left out, a reader has to take a missing key as the zero value.
  // ProtoJSON would write that zero, so changing a member from one wrapper to the other changes
  // the wire format.
  M Msg;
  Result<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view raw);
};

// Raw JSON copied unchanged (round states, peer states); "null" when empty.
struct RawJSON {
  // Must hold one complete JSON value or nothing, because it is placed in the answer without
  // parsing or quoting.
  std::string Text;
  // Writing the empty text itself would leave a key without a value and break the surrounding
  // object.
  std::string MarshalJSON() const { return Text.empty() ? "null" : Text; }
  Error UnmarshalJSON(std::string_view raw);
};

// The node info record of the peer-to-peer layer in its JSON form.
struct NodeInfo {
  // Encoding goes through a mirror struct in the source file, so a member added to the
  // peer-to-peer record does not reach the wire until it is added there too.
  engine::p2p::DefaultNodeInfo Info;
  Result<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view raw);
};

// A connection's statistics, keyed by the member names.
struct ConnectionStatus {
  // The JSON form covers the duration, both monitors and the channels, with the duration in
  // nanoseconds.
  engine::p2p::ConnectionStatus Status;
  Result<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view raw);
};

struct ResultBlockchainInfo {
  int64_t LastHeight = 0;
  std::vector<std::shared_ptr<engine::types::BlockMeta>> BlockMetas;  // highest first; null entries kept

  static auto JSONFields() {
    return std::tuple{json::Field("last_height", &ResultBlockchainInfo::LastHeight),
                      json::Field("block_metas", &ResultBlockchainInfo::BlockMetas)};
  }
};

struct ResultGenesis {
  // Shared and const, so an answer can refer to a genesis document held elsewhere without copying
  // or changing it.
  std::shared_ptr<const engine::types::GenesisDoc> Genesis;
  static auto JSONFields() { return std::tuple{json::Field("genesis", &ResultGenesis::Genesis)}; }
};

struct ResultGenesisChunk {
  int64_t ChunkNumber = 0;
  int64_t TotalChunks = 0;
  // Written as an ordinary JSON string, not through BytesField, so it has to be text already.
  std::string Data;

  static auto JSONFields() {
    return std::tuple{json::Field("chunk", &ResultGenesisChunk::ChunkNumber),
                      json::Field("total", &ResultGenesisChunk::TotalChunks),
                      json::Field("data", &ResultGenesisChunk::Data)};
  }
};

struct ResultBlock {
  engine::types::BlockID BlockID;
  // Starts as a null pointer, which keeps "no block" distinct from a block with empty fields; the
  // block ID beside it is a plain value and is present in either case.
  std::shared_ptr<engine::types::Block> Block;

  static auto JSONFields() {
    return std::tuple{json::Field("block_id", &ResultBlock::BlockID), json::Field("block", &ResultBlock::Block)};
  }
};

struct ResultHeader {
  std::shared_ptr<engine::types::Header> Header;
  static auto JSONFields() { return std::tuple{json::Field("header", &ResultHeader::Header)}; }
};

// Both halves are pointers and nothing here ties them together, so the code that fills them must
// take the header and the commit from the same height.
struct SignedHeader {
  std::shared_ptr<engine::types::Header> Header;
  std::shared_ptr<engine::types::Commit> Commit;

  static auto JSONFields() {
    return std::tuple{json::Field("header", &SignedHeader::Header), json::Field("commit", &SignedHeader::Commit)};
  }
};

struct ResultCommit {
  // The types:: prefix is needed because the member has the name of its type; unqualified, the
  // name would change meaning within the struct, which compilers may reject.
  types::SignedHeader SignedHeader;
  bool CanonicalCommit = false;

  static auto JSONFields() {
    return std::tuple{json::Field("signed_header", &ResultCommit::SignedHeader),
                      json::Field("canonical", &ResultCommit::CanonicalCommit)};
  }
};

// Both encodings meet in this record. A transaction result shows its code even when it is 0, while
// an event or validator update omits its empty fields, so readers cannot treat the lists alike.
struct ResultBlockResults {
  int64_t Height = 0;
  std::vector<ProtoJSON<olvenar::aci::ExecTxResult>> TxsResults;
  std::vector<EngineProto<olvenar::aci::Event>> FinalizeBlockEvents;
  std::vector<EngineProto<olvenar::aci::ValidatorUpdate>> ValidatorUpdates;
  // Optional, so that "no update" differs from an update whose fields are all empty. The key is
  // not marked to be omitted, unlike the proof in ResultTx.
  std::optional<EngineProto<olvenar::types::ConsensusParams>> ConsensusParamUpdates;
  // Goes through BytesField because a hash may contain bytes that are not valid text; a plain
  // Field would treat them as characters.
  std::string AppHash;  // raw bytes

  static auto JSONFields() {
    return std::tuple{json::Field("height", &ResultBlockResults::Height),
                      json::Field("txs_results", &ResultBlockResults::TxsResults),
                      json::Field("finalize_block_events", &ResultBlockResults::FinalizeBlockEvents),
                      json::Field("validator_updates", &ResultBlockResults::ValidatorUpdates),
                      json::Field("consensus_param_updates", &ResultBlockResults::ConsensusParamUpdates),
                      json::BytesField("app_hash", &ResultBlockResults::AppHash)};
  }
};

struct ResultBlockSearch {
  std::vector<ResultBlock> Blocks;
  int64_t TotalCount = 0;

  static auto JSONFields() {
    return std::tuple{json::Field("blocks", &ResultBlockSearch::Blocks),
                      json::Field("total_count", &ResultBlockSearch::TotalCount)};
  }
};

// The validators route takes page and per_page, so the list may be only part of the set. Count and
// Total are stored numbers that the encoder does not derive from the list, and must be set along
// with it.
struct ResultValidators {
  int64_t BlockHeight = 0;
  std::vector<engine::types::ValidatorPtr> Validators;
  int64_t Count = 0;
  int64_t Total = 0;

  static auto JSONFields() {
    return std::tuple{json::Field("block_height", &ResultValidators::BlockHeight),
                      json::Field("validators", &ResultValidators::Validators),
                      json::Field("count", &ResultValidators::Count), json::Field("total", &ResultValidators::Total)};
  }
};

struct ResultConsensusParams {
  int64_t BlockHeight = 0;
  // This is the engine's own parameter type, whereas ResultBlockResults carries the protobuf
  // message of the same name. The two are encoded by different code and are not interchangeable.
  engine::types::ConsensusParams ConsensusParams;

  static auto JSONFields() {
    return std::tuple{json::Field("block_height", &ResultConsensusParams::BlockHeight),
                      json::Field("consensus_params", &ResultConsensusParams::ConsensusParams)};
  }
};

// The latest and earliest halves have the same four fields in the same order. Heights start at 0
// and hashes empty, so a record that was never filled still encodes with all its keys.
struct SyncInfo {
  HexBytes LatestBlockHash;
  HexBytes LatestAppHash;
  int64_t LatestBlockHeight = 0;
  framework::core::Time LatestBlockTime;
  HexBytes EarliestBlockHash;
  HexBytes EarliestAppHash;
  int64_t EarliestBlockHeight = 0;
  framework::core::Time EarliestBlockTime;
  bool CatchingUp = false;

  static auto JSONFields() {
    return std::tuple{json::Field("latest_block_hash", &SyncInfo::LatestBlockHash),
                      json::Field("latest_app_hash", &SyncInfo::LatestAppHash),
                      json::Field("latest_block_height", &SyncInfo::LatestBlockHeight),
                      json::Field("latest_block_time", &SyncInfo::LatestBlockTime),
                      json::Field("earliest_block_hash", &SyncInfo::EarliestBlockHash),
                      json::Field("earliest_app_hash", &SyncInfo::EarliestAppHash),
                      json::Field("earliest_block_height", &SyncInfo::EarliestBlockHeight),
                      json::Field("earliest_block_time", &SyncInfo::EarliestBlockTime),
                      json::Field("catching_up", &SyncInfo::CatchingUp)};
  }
};

struct ValidatorInfo {
  HexBytes Address;
  // Points to an interface, so the encoder needs the registered name of the concrete key type;
  // RegisterResultJSONTypes must have run before.
  engine::crypto::PubKeyPtr PubKey;
  int64_t VotingPower = 0;

  static auto JSONFields() {
    return std::tuple{json::Field("address", &ValidatorInfo::Address), json::Field("pub_key", &ValidatorInfo::PubKey),
                      json::Field("voting_power", &ValidatorInfo::VotingPower)};
  }
};

// TxIndexEnabled reads the indexing flag through NodeInfo.Info.Other, so it works on a decoded
// answer just as on a record filled in process.
struct ResultStatus {
  types::NodeInfo NodeInfo;
  types::SyncInfo SyncInfo;
  types::ValidatorInfo ValidatorInfo;

  static auto JSONFields() {
    return std::tuple{json::Field("node_info", &ResultStatus::NodeInfo),
                      json::Field("sync_info", &ResultStatus::SyncInfo),
                      json::Field("validator_info", &ResultStatus::ValidatorInfo)};
  }
};

// Registers the JSON names of what results carry in interface slots (keys,
// evidence, event payloads); once per process, before encoding. Later calls
// do nothing.
void RegisterResultJSONTypes();

// True when the status is present and its node says "tx_index" "on",
// exactly.
bool TxIndexEnabled(const ResultStatus* status);

// The key style changes inside this record: its own keys are snake_case, but below
// connection_status they are member names, as in connection_status.Channels[0].ID.
struct Peer {
  types::NodeInfo NodeInfo;
  bool IsOutbound = false;
  types::ConnectionStatus ConnectionStatus;
  std::string RemoteIP;

  static auto JSONFields() {
    return std::tuple{json::Field("node_info", &Peer::NodeInfo), json::Field("is_outbound", &Peer::IsOutbound),
                      json::Field("connection_status", &Peer::ConnectionStatus),
                      json::Field("remote_ip", &Peer::RemoteIP)};
  }
};

struct ResultNetInfo {
  bool Listening = false;
  std::vector<std::string> Listeners;
  // A number of its own, not computed from Peers, so both have to be set together.
  int64_t NPeers = 0;
  // An unset optional is written as null, so the code that fills the record must assign an empty
  // vector when no peer is connected.
  std::optional<std::vector<Peer>> Peers;  // [] when there are none

  static auto JSONFields() {
    return std::tuple{json::Field("listening", &ResultNetInfo::Listening),
                      json::Field("listeners", &ResultNetInfo::Listeners),
                      json::Field("n_peers", &ResultNetInfo::NPeers), json::Field("peers", &ResultNetInfo::Peers)};
  }
};

struct ResultDialSeeds {
  std::string Log;
  static auto JSONFields() { return std::tuple{json::Field("log", &ResultDialSeeds::Log)}; }
};

struct ResultDialPeers {
  std::string Log;
  static auto JSONFields() { return std::tuple{json::Field("log", &ResultDialPeers::Log)}; }
};

struct PeerStateInfo {
  std::string NodeAddress;
  // The state arrives already encoded and is embedded as a JSON value, not as a quoted string.
  RawJSON PeerState;

  static auto JSONFields() {
    return std::tuple{json::Field("node_address", &PeerStateInfo::NodeAddress),
                      json::Field("peer_state", &PeerStateInfo::PeerState)};
  }
};

struct ResultDumpConsensusState {
  RawJSON RoundState;
  // As in ResultNetInfo, an empty vector has to be assigned to get [] rather than null.
  std::optional<std::vector<PeerStateInfo>> Peers;  // [] when there are none

  static auto JSONFields() {
    return std::tuple{json::Field("round_state", &ResultDumpConsensusState::RoundState),
                      json::Field("peers", &ResultDumpConsensusState::Peers)};
  }
};

// Uses the same key as ResultDumpConsensusState. Because RawJSON accepts whatever shape it is
// given, the shared key does not promise the same members in both answers.
struct ResultConsensusState {
  RawJSON RoundState;
  static auto JSONFields() { return std::tuple{json::Field("round_state", &ResultConsensusState::RoundState)}; }
};

struct ResultUnconfirmedTxs {
  int64_t Count = 0;
  int64_t Total = 0;
  int64_t TotalBytes = 0;
  // Both states have a meaning here: unset for an answer that gives only the counts, and an empty
  // vector for a list that has no entries.
  std::optional<std::vector<engine::types::Tx>> Txs;  // null when no list is answered

  static auto JSONFields() {
    return std::tuple{json::Field("n_txs", &ResultUnconfirmedTxs::Count),
                      json::Field("total", &ResultUnconfirmedTxs::Total),
                      json::Field("total_bytes", &ResultUnconfirmedTxs::TotalBytes),
                      json::Field("txs", &ResultUnconfirmedTxs::Txs)};
  }
};

// The application's answer itself: its protobuf JSON is the whole result.
using ResultCheckTx = ProtoJSON<olvenar::aci::ResponseCheckTx>;

// Data and Hash are HexBytes and appear as hex text, which is the form a client compares with the
// hash it computed from its own transaction.
struct ResultBroadcastTx {
  uint32_t Code = 0;
  HexBytes Data;
  std::string Log;
  std::string Codespace;
  HexBytes Hash;

  static auto JSONFields() {
    return std::tuple{json::Field("code", &ResultBroadcastTx::Code), json::Field("data", &ResultBroadcastTx::Data),
                      json::Field("log", &ResultBroadcastTx::Log),
                      json::Field("codespace", &ResultBroadcastTx::Codespace),
                      json::Field("hash", &ResultBroadcastTx::Hash)};
  }
};

// Holds the outcome of two stages, each with its own code. ProtoJSON writes every field, so an
// untouched TxResult still shows code 0; a reader has to look at check_tx as well before taking
// that 0 for a successful execution.
struct ResultBroadcastTxCommit {
  ProtoJSON<olvenar::aci::ResponseCheckTx> CheckTx;
  ProtoJSON<olvenar::aci::ExecTxResult> TxResult;
  HexBytes Hash;
  int64_t Height = 0;

  static auto JSONFields() {
    return std::tuple{json::Field("check_tx", &ResultBroadcastTxCommit::CheckTx),
                      json::Field("tx_result", &ResultBroadcastTxCommit::TxResult),
                      json::Field("hash", &ResultBroadcastTxCommit::Hash),
                      json::Field("height", &ResultBroadcastTxCommit::Height)};
  }
};

// Height and Index together order the results: an ascending search sorts by height first and by
// index within the same height.
struct ResultTx {
  HexBytes Hash;
  int64_t Height = 0;
  uint32_t Index = 0;
  ProtoJSON<olvenar::aci::ExecTxResult> TxResult;
  engine::types::Tx Tx;
  // kOmitEmpty drops the whole key when the proof is unset, so clients must test for the key's
  // presence and not for a null value.
  std::optional<engine::types::TxProof> Proof;  // left out when absent

  static auto JSONFields() {
    return std::tuple{json::Field("hash", &ResultTx::Hash), json::Field("height", &ResultTx::Height),
                      json::Field("index", &ResultTx::Index), json::Field("tx_result", &ResultTx::TxResult),
                      json::Field("tx", &ResultTx::Tx), json::Field("proof", &ResultTx::Proof, json::kOmitEmpty)};
  }
};

struct ResultTxSearch {
  std::vector<ResultTx> Txs;
  // Counts all matches, not the entries in Txs: a search with 200000 matches and 30 per page
  // answers 30 records and a total of 200000.
  int64_t TotalCount = 0;

  static auto JSONFields() {
    return std::tuple{json::Field("txs", &ResultTxSearch::Txs),
                      json::Field("total_count", &ResultTxSearch::TotalCount)};
  }
};

// The info response leaves out empty fields while the query response in ResultACIQuery writes them
// all, so only here does a missing key stand for zero or empty.
struct ResultACIInfo {
  EngineProto<olvenar::aci::ResponseInfo> Response;
  static auto JSONFields() { return std::tuple{json::Field("response", &ResultACIInfo::Response)}; }
};

struct ResultACIQuery {
  ProtoJSON<olvenar::aci::ResponseQuery> Response;
  static auto JSONFields() { return std::tuple{json::Field("response", &ResultACIQuery::Response)}; }
};

struct ResultBroadcastEvidence {
  // Written with BytesField, unlike the hex hashes of the transaction results, so the two kinds of
  // hash do not look alike on the wire.
  std::string Hash;  // raw bytes
  static auto JSONFields() { return std::tuple{json::BytesField("hash", &ResultBroadcastEvidence::Hash)}; }
};

// One event pushed to a subscriber.
struct ResultEvent {
  std::string Query;
  // An interface pointer: the payload is written with its registered name, such as
  // "olvenar/event/Tx" under "type", which tells the reader what to decode.
  std::shared_ptr<const engine::types::OVEventData> Data;
  // One key maps to a list because several events may share it. Values are strings even for
  // numbers: a transaction at height 7 gives "tx.height" the list ["7"].
  std::map<std::string, std::vector<std::string>> Events;

  static auto JSONFields() {
    return std::tuple{json::Field("query", &ResultEvent::Query), json::Field("data", &ResultEvent::Data),
                      json::Field("events", &ResultEvent::Events)};
  }
};

// The records without members, each written as {}.
struct EmptyResult {
  std::string MarshalJSON() const { return "{}"; }
  // Accepts whatever it is given without looking at it, so an answer that later gains members
  // still decodes.
  Error UnmarshalJSON(std::string_view) { return {}; }
};
// The derived structs add nothing but a distinct type for each method, and inherit both JSON
// functions.
struct ResultSubscribe : EmptyResult {};
struct ResultUnsubscribe : EmptyResult {};
struct ResultUnsafeFlushMempool : EmptyResult {};
struct ResultHealth : EmptyResult {};

}  // namespace engine::rpc::core::types

#endif  // ENGINE_RPC_CORE_TYPES_RESPONSES_H_
