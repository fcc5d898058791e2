// The RPC client: how a program that is not the consensus engine (the node's
// own services, the command line) asks a node for transactions and blocks.
// The HTTP client and the in-process client implement it; every method may
// be called from many threads at once.
#ifndef ENGINE_RPC_CLIENT_CLIENT_H_
#define ENGINE_RPC_CLIENT_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/types/block.h"
#include "engine/types/block_id.h"
#include "engine/types/tx.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "olvenar/aci/types.pb.h"

namespace engine::rpc::client {

using framework::core::Bytes;
using framework::core::RequestContextRef;
using framework::errors::Result;

// A committed transaction with its execution result.
struct ResultTx {
  Bytes Hash;
  int64_t Height = 0;
  uint32_t Index = 0;
  olvenar::aci::ExecTxResult TxResult;
  Bytes Tx;
  std::optional<types::TxProof> Proof;  // only when asked for
};

struct ResultTxSearch {
  std::vector<ResultTx> Txs;  // one page, in the node's order
  int64_t TotalCount = 0;     // matches over all pages
};

struct ResultBlock {
  types::BlockID BlockID;
  std::shared_ptr<const types::Block> Block;
};

// The answer of a synchronous or asynchronous broadcast.
struct ResultBroadcastTx {
  uint32_t Code = 0;
  Bytes Data;
  std::string Log;
  std::string Codespace;
  Bytes Hash;
};

class Client {
 public:
  virtual ~Client() = default;
  // An unknown hash fails with a TxNotFoundError (below).
  virtual Result<ResultTx> Tx(const RequestContextRef& ctx, const Bytes& hash, bool prove) = 0;
  virtual Result<ResultTxSearch> TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                                          std::optional<int64_t> page, std::optional<int64_t> per_page,
                                          const std::string& order_by) = 0;
  // Absent height: the latest block.
  virtual Result<ResultBlock> Block(const RequestContextRef& ctx, std::optional<int64_t> height) = 0;
  virtual Result<ResultBroadcastTx> BroadcastTxSync(const RequestContextRef& ctx, const Bytes& tx) = 0;
  virtual Result<ResultBroadcastTx> BroadcastTxAsync(const RequestContextRef& ctx, const Bytes& tx) = 0;
};

// The node's answer that it holds no transaction of a hash: "tx (%X) not
// found". Callers recognise it by kind (errors::As), never by its text, so
// another failure that happens to mention "not found" is not mistaken for it.
class TxNotFoundError final : public framework::errors::ErrorValue {
 public:
  explicit TxNotFoundError(Bytes hash) : hash_(std::move(hash)) {}
  std::string Message() const override;
  const Bytes& Hash() const { return hash_; }

 private:
  Bytes hash_;
};

framework::errors::Error NewTxNotFoundError(Bytes hash);

}  // namespace engine::rpc::client

#endif  // ENGINE_RPC_CLIENT_CLIENT_H_
