// Event data: the names, keys and payloads of what the event bus publishes,
// and the queries that select them.
//
// A payload reaches subscribers as a pubsub::Message whose data is an
// OVEventDataPtr shared read-only by every receiver; EventDataAs reads it
// as one concrete kind and reports any other kind as an error.
#ifndef ENGINE_TYPES_EVENTS_H_
#define ENGINE_TYPES_EVENTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/json/json.h"
#include "engine/libs/pubsub/pubsub.h"
#include "engine/libs/pubsub/query/query.h"
#include "engine/types/block.h"
#include "engine/types/block_id.h"
#include "engine/types/evidence.h"
#include "engine/types/header.h"
#include "engine/types/tx.h"
#include "engine/types/validator.h"
#include "engine/types/vote.h"
#include "olvenar/aci/types.pb.h"

namespace engine::types {

using engine::libs::bytes::HexBytes;
using framework::errors::Error;
using framework::errors::Result;

// Keys the bus itself sets in every event map it publishes ("ov.event") and
// in those of transactions ("tx.hash", "tx.height").
inline constexpr std::string_view EventTypeKey = "ov.event";
inline constexpr std::string_view TxHashKey = "tx.hash";
inline constexpr std::string_view TxHeightKey = "tx.height";

// Event type names: the values of "ov.event".
inline constexpr std::string_view EventNewBlock = "NewBlock";
inline constexpr std::string_view EventNewBlockHeader = "NewBlockHeader";
inline constexpr std::string_view EventNewBlockEvents = "NewBlockEvents";
inline constexpr std::string_view EventNewEvidence = "NewEvidence";
inline constexpr std::string_view EventTx = "Tx";
inline constexpr std::string_view EventValidatorSetUpdates = "ValidatorSetUpdates";
inline constexpr std::string_view EventCompleteProposal = "CompleteProposal";
inline constexpr std::string_view EventLock = "Lock";
inline constexpr std::string_view EventNewRound = "NewRound";
inline constexpr std::string_view EventNewRoundStep = "NewRoundStep";
inline constexpr std::string_view EventPolka = "Polka";
inline constexpr std::string_view EventRelock = "Relock";
inline constexpr std::string_view EventTimeoutPropose = "TimeoutPropose";
inline constexpr std::string_view EventTimeoutWait = "TimeoutWait";
inline constexpr std::string_view EventUnlock = "Unlock";
inline constexpr std::string_view EventValidBlock = "ValidBlock";
inline constexpr std::string_view EventVote = "Vote";

// ---- queries ----------------------------------------------------------------

// A compiled event query in the form the publish-subscribe server takes.
class CompiledQuery final : public engine::libs::pubsub::Query {
 public:
  explicit CompiledQuery(engine::libs::pubsub::query::Query q) : q_(std::move(q)) {}
  Result<bool> Matches(const engine::libs::pubsub::Events& events) const override { return q_.Matches(events); }
  std::string String() const override { return q_.String(); }
  const engine::libs::pubsub::query::Query& Compiled() const { return q_; }

 private:
  engine::libs::pubsub::query::Query q_;
};
using QueryRef = std::shared_ptr<const CompiledQuery>;

// Wraps a query compiled from client text.
QueryRef WrapQuery(engine::libs::pubsub::query::Query q);
// ov.event='<name>'; aborts when the name breaks the query syntax.
QueryRef QueryForEvent(std::string_view event_type);
// ov.event='Tx' AND tx.hash='<SHA-256 of tx, upper-case hex>'.
QueryRef EventQueryTxFor(const Tx& tx);

// The prebuilt per-event queries, each compiled once on first use.
const QueryRef& EventQueryCompleteProposal();
const QueryRef& EventQueryLock();
const QueryRef& EventQueryNewBlock();
const QueryRef& EventQueryNewBlockHeader();
const QueryRef& EventQueryNewBlockEvents();
const QueryRef& EventQueryNewEvidence();
const QueryRef& EventQueryNewRound();
const QueryRef& EventQueryNewRoundStep();
const QueryRef& EventQueryPolka();
const QueryRef& EventQueryRelock();
const QueryRef& EventQueryTimeoutPropose();
const QueryRef& EventQueryTimeoutWait();
const QueryRef& EventQueryTx();
const QueryRef& EventQueryUnlock();
const QueryRef& EventQueryValidatorSetUpdates();
const QueryRef& EventQueryValidBlock();
const QueryRef& EventQueryVote();

// ---- payloads ---------------------------------------------------------------

// Any event payload. In an interface slot of the engine JSON codec a payload
// is written as {"type": <its registered name>, "value": ...}.
class OVEventData {
 public:
  virtual ~OVEventData() = default;
};
using OVEventDataPtr = std::shared_ptr<const OVEventData>;

// The ACI messages in payloads are written in engine JSON: field names as
// keys, zero and empty fields left out.
struct EventDataNewBlock final : OVEventData {
  BlockPtr Block;
  ::engine::types::BlockID BlockID;
  // Shared with the executor that made it and with every subscriber: a
  // block's answer, with all its transactions' events, is not copied for
  // the publication. Absent reads as the empty answer.
  std::shared_ptr<const olvenar::aci::ResponseFinalizeBlock> ResultFinalizeBlock;

  const olvenar::aci::ResponseFinalizeBlock& Response() const {
    return ResultFinalizeBlock ? *ResultFinalizeBlock : olvenar::aci::ResponseFinalizeBlock::default_instance();
  }
  Result<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view raw);
};

struct EventDataNewBlockHeader final : OVEventData {
  ::engine::types::Header Header;

  static auto JSONFields() { return std::tuple{engine::libs::json::Field("header", &EventDataNewBlockHeader::Header)}; }
};

struct EventDataNewBlockEvents final : OVEventData {
  int64_t Height = 0;
  std::vector<olvenar::aci::Event> Events;
  int64_t NumTxs = 0;

  Result<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view raw);
};

struct EventDataNewEvidence final : OVEventData {
  int64_t Height = 0;
  EvidencePtr Evidence;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &EventDataNewEvidence::Height),
                      json::Field("evidence", &EventDataNewEvidence::Evidence)};
  }
};

struct EventDataTx final : OVEventData {
  olvenar::aci::TxResult TxResult;

  EventDataTx() = default;
  // Transaction `index` of a block's answer, its result read in place from
  // the answer, which the event keeps alive: a block's results and their
  // events are not copied once per transaction. Copies of the event own
  // their result.
  EventDataTx(int64_t height, uint32_t index, std::string tx,
              std::shared_ptr<const olvenar::aci::ResponseFinalizeBlock> answer);
  EventDataTx(const EventDataTx& other) : OVEventData(), TxResult(other.TxResult) {}
  EventDataTx(EventDataTx&& other) noexcept
      : OVEventData(), TxResult(std::move(other.TxResult)), answer_(std::move(other.answer_)) {}
  EventDataTx& operator=(const EventDataTx& other);
  EventDataTx& operator=(EventDataTx&& other) noexcept;
  ~EventDataTx() override { release(); }

  Result<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view raw);

 private:
  // Hands a borrowed result back to its answer before TxResult is changed
  // or destroyed.
  void release() noexcept;
  std::shared_ptr<const olvenar::aci::ResponseFinalizeBlock> answer_;  // set while the result is borrowed
};

struct EventDataRoundState final : OVEventData {
  int64_t Height = 0;
  int32_t Round = 0;
  std::string Step;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &EventDataRoundState::Height),
                      json::Field("round", &EventDataRoundState::Round),
                      json::Field("step", &EventDataRoundState::Step)};
  }
};

struct ValidatorInfo {
  HexBytes Address;
  int32_t Index = 0;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("address", &ValidatorInfo::Address), json::Field("index", &ValidatorInfo::Index)};
  }
};

struct EventDataNewRound final : OVEventData {
  int64_t Height = 0;
  int32_t Round = 0;
  std::string Step;
  ValidatorInfo Proposer;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &EventDataNewRound::Height), json::Field("round", &EventDataNewRound::Round),
                      json::Field("step", &EventDataNewRound::Step),
                      json::Field("proposer", &EventDataNewRound::Proposer)};
  }
};

struct EventDataCompleteProposal final : OVEventData {
  int64_t Height = 0;
  int32_t Round = 0;
  std::string Step;
  ::engine::types::BlockID BlockID;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &EventDataCompleteProposal::Height),
                      json::Field("round", &EventDataCompleteProposal::Round),
                      json::Field("step", &EventDataCompleteProposal::Step),
                      json::Field("block_id", &EventDataCompleteProposal::BlockID)};
  }
};

struct EventDataVote final : OVEventData {
  VotePtr Vote;

  static auto JSONFields() { return std::tuple{engine::libs::json::Field("Vote", &EventDataVote::Vote)}; }
};

struct EventDataValidatorSetUpdates final : OVEventData {
  std::vector<ValidatorPtr> ValidatorUpdates;

  static auto JSONFields() {
    return std::tuple{
        engine::libs::json::Field("validator_updates", &EventDataValidatorSetUpdates::ValidatorUpdates)};
  }
};

// Written as the bare JSON string.
struct EventDataString final : OVEventData {
  std::string Value;

  EventDataString() = default;
  explicit EventDataString(std::string v) : Value(std::move(v)) {}
  Result<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view raw);
};

// The engine JSON form that payloads use for the protobuf records they
// carry (field names as keys, zero and empty fields left out); RPC results
// write ACI records that are not in protobuf JSON the same way.
Error AppendProtoEngineJSON(const google::protobuf::Message& m, std::string& out);
Error DecodeProtoEngineJSON(std::string_view raw, google::protobuf::Message& m);

// Registers every payload type under its "olvenar/event/..." name; once per
// process, before any payload is encoded. Later calls do nothing.
void RegisterEventJSONTypes();

// The registered JSON name of the payload's kind; "<nil>" for none and
// "unknown" for a kind that is not a payload type.
std::string_view EventDataName(const OVEventData* data);
std::string_view EventDataNameOf(const std::type_info& type);

// The payload of a delivered message as T. A message that carries no
// payload or one of another kind is an error naming both kinds, never an
// abort: subscribers share one bus for many kinds of message.
Result<const OVEventData*> EventDataOf(const engine::libs::pubsub::Message& msg);
template <typename T>
Result<const T*> EventDataAs(const engine::libs::pubsub::Message& msg) {
  auto data = EventDataOf(msg);
  if (!data) return framework::errors::Fail(data.error());
  if (const auto* typed = dynamic_cast<const T*>(*data)) return typed;
  return framework::errors::Fail(framework::errors::Newf("event data is {}, not {}", EventDataName(*data),
                                                         EventDataNameOf(typeid(T))));
}

}  // namespace engine::types

#endif  // ENGINE_TYPES_EVENTS_H_
