// Results of executing messages and transactions.
//
//   Result            what a message handler returns: data, events and one
//                     packed response per message
//   GasInfo, SimulationResponse, MsgData, TxMsgData
//   ACIMessageLog     the log of one message, parsed from a result's log
//   TxResponse        a transaction as the node reports it after broadcast
//                     or search; SearchTxsResult and SearchBlocksResult are
//                     pages of search results
//
// The records travel as the protobuf messages of halvoro.base.aci.v1beta1
// (result_proto.h converts). The builders never fail: missing input gives
// none and a log that is not JSON gives no parsed logs. The String forms
// never fail either; a failure gives the empty text.
#ifndef FRAMEWORK_TYPES_RESULT_H_
#define FRAMEWORK_TYPES_RESULT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/codec/types/any.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/events.h"

namespace olvenar::types {
class Block;
}  // namespace olvenar::types

namespace framework::types {

using codec::types::Any;

struct GasInfo {
  uint64_t GasWanted = 0;
  uint64_t GasUsed = 0;
  // YAML of the protobuf JSON.
  std::string String() const;
};

struct Result {
  core::Bytes Data;  // deprecated: the responses are in MsgResponses
  std::string Log;
  ::framework::types::Events Events;
  std::vector<Any> MsgResponses;

  // A new list with the same events.
  ::framework::types::Events GetEvents() const { return Events; }
  std::string String() const;
};

struct SimulationResponse {
  ::framework::types::GasInfo GasInfo;
  std::shared_ptr<::framework::types::Result> Result;
};

struct MsgData {  // deprecated
  std::string MsgType;
  core::Bytes Data;
};

struct TxMsgData {
  std::vector<MsgData> Data;  // deprecated
  std::vector<Any> MsgResponses;
};

struct ACIMessageLog {
  uint32_t MsgIndex = 0;
  std::string Log;
  StringEvents Events;
  friend bool operator==(const ACIMessageLog&, const ACIMessageLog&) = default;
};
using ACIMessageLogs = std::vector<ACIMessageLog>;

// Parses a JSON list of logs (keys msg_index, log, events; type and
// attributes; key and value). JSON null gives none.
errors::Result<std::optional<ACIMessageLogs>> ParseACIMessageLogs(std::string_view json);
// The logs in legacy JSON; the empty text for absent logs.
std::string String(const std::optional<ACIMessageLogs>& logs);

// A transaction's messages; a transaction unpacked from a TxResponse
// implements it.
class HasMsgs : public codec::types::CachedValue {
 public:
  virtual std::vector<std::shared_ptr<const google::protobuf::Message>> GetMsgs() const = 0;
};

struct TxResponse final : codec::types::UnpackInterfacesMessage {
  int64_t Height = 0;
  std::string TxHash;
  std::string Codespace;
  uint32_t Code = 0;
  std::string Data;  // upper-case hexadecimal
  std::string RawLog;
  std::optional<ACIMessageLogs> Logs;  // absent: no list at all
  std::string Info;
  int64_t GasWanted = 0;
  int64_t GasUsed = 0;
  std::shared_ptr<Any> Tx;
  std::string Timestamp;
  ::framework::types::Events Events;

  // No hash and no list of logs.
  bool Empty() const { return TxHash.empty() && !Logs.has_value(); }
  // Unpacks Tx as a transaction; nothing to do without Tx.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;
  // The unpacked transaction cached in Tx, when there is one.
  std::shared_ptr<const HasMsgs> GetTx() const;
  std::string String() const;
};

struct SearchTxsResult final : codec::types::UnpackInterfacesMessage {
  uint64_t TotalCount = 0;
  uint64_t Count = 0;
  uint64_t PageNumber = 0;
  uint64_t PageTotal = 0;
  uint64_t Limit = 0;
  std::vector<std::shared_ptr<TxResponse>> Txs;

  // Unpacks every transaction in order; the first error.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;
};

struct SearchBlocksResult {
  int64_t TotalCount = 0;
  int64_t Count = 0;
  int64_t PageNumber = 0;
  int64_t PageTotal = 0;
  int64_t Limit = 0;
  std::vector<std::shared_ptr<::olvenar::types::Block>> Blocks;
};

// ---- the engine's RPC answers, as far as the builders read them ----------
// (The block lookup's answer, ResultBlock, is in result_block.h, which
// pulls in the engine's block.)

// The ACI result of one transaction of a finalised block.
struct ExecTxResult {
  uint32_t Code = 0;
  core::Bytes Data;
  std::string Log;
  std::string Info;
  int64_t GasWanted = 0;
  int64_t GasUsed = 0;
  ::framework::types::Events Events;
  std::string Codespace;
};

// The answer of the RPC transaction lookup (the inclusion proof is not read).
struct ResultTx {
  core::Bytes Hash;
  int64_t Height = 0;
  uint32_t Index = 0;
  ExecTxResult TxResult;
  core::Bytes Tx;
};

// The answer of a synchronous or asynchronous broadcast.
struct ResultBroadcastTx {
  uint32_t Code = 0;
  core::Bytes Data;
  std::string Log;
  std::string Codespace;
  core::Bytes Hash;
};

// ---- builders -------------------------------------------------------------

// The Result of a handler's answer: the handler's error when present; else
// the response packed (an absent response gives the packing error), its
// bytes as Data and, with an event manager, all the events it holds.
errors::Result<Result> WrapServiceResult(const EventManager* em,
                                         std::shared_ptr<const google::protobuf::Message> response,
                                         const errors::Error& handler_error);

std::optional<TxResponse> NewResponseResultTx(const ResultTx* res, std::shared_ptr<Any> tx, std::string timestamp);
std::optional<TxResponse> NewResponseFormatBroadcastTx(const ResultBroadcastTx* res);

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_RESULT_H_
