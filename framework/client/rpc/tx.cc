/*
 * Waits for a transaction to be included in a block and prints its outcome, and builds transaction
 * responses from commit results. The command runs waitTx, which takes the hash from its argument
 * or from piped output, subscribes to the matching event, asks once for the transaction itself,
 * then loops until an event, the deadline or a lost connection ends the wait. Both ways of finding
 * the transaction fill the same commit result and leave through printCommit. Scope guards release
 * the client, the deadline and the subscription, and their declaration order matters.
 */
#include "framework/client/rpc/tx.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/rpc/client/http/http.h"
#include "engine/types/events.h"
#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/client/flags/flags.h"
#include "framework/core/json_value.h"
#include "framework/types/errors.h"
#include "framework/types/result_proto.h"
#include "framework/version/version.h"
#include "halvoro/base/aci/v1beta1/aci.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::client::rpc {

namespace {

constexpr char kFlagTimeout[] = "timeout";
// Subscribe and UnsubscribeAll must pass the same name, as the release finds the subscription by
// it.
constexpr char kSubscriber[] = "subscriber";
// How often the wait looks at the event connection between events.
constexpr auto kConnectionCheck = std::chrono::milliseconds(100);
// Serves both as the spacing between health calls and as the time limit of each.
constexpr auto kNodeCheck = std::chrono::seconds(1);
constexpr auto kReleaseWait = std::chrono::seconds(5);

// R is the message of either check, which must offer the same accessors. Height and hash come from
// the outer result, everything else from r.
template <typename R>
types::TxResponse fromResult(const ResultBroadcastTxCommit& res, const R& r) {
  types::TxResponse out;
  out.Height = res.Height;
  out.TxHash = core::HexUpper(res.Hash.Bytes());
  out.Codespace = r.codespace();
  out.Code = r.code();
  out.Data = core::HexUpper(r.data());
  out.RawLog = r.log();
  // A log that is no JSON list is not an error: Logs stays unset and the text is still in RawLog.
  auto logs = types::ParseACIMessageLogs(r.log());
  if (logs && *logs) out.Logs = **logs;
  out.Info = r.info();
  out.GasWanted = r.gas_wanted();
  out.GasUsed = r.gas_used();
  out.Events = types::EventsFromProto(r.events());
  return out;
}

std::string trimSpace(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

errors::Result<core::Bytes> hexHash(std::string_view text) {
  core::OptBytes b = core::HexDecode(text);
  if (!b) return errors::Fail(errors::Newf("encoding/hex: invalid byte in {:?}", std::string(text)));
  return *b;
}

// The dereference relies on newResponseFormatBroadcastTxCommit returning nothing only for a null
// pointer. waitTx leaves CheckTx at its defaults, code 0, so what is printed comes from TxResult.
errors::Error printCommit(const Context& ctx, const ResultBroadcastTxCommit& res) {
  auto r = newResponseFormatBroadcastTxCommit(&res);
  const auto proto = types::TxResponseToProto(*r);
  return ctx.PrintProto(proto);
}

errors::Result<WaitTxClient> httpClient(const std::string& nodeURI) {
  auto h = engine::rpc::client::http::HTTP::New(nodeURI, "/websocket");
  if (!h) return errors::Fail(h.error());
  std::shared_ptr<engine::rpc::client::http::HTTP> c = std::move(*h);
  WaitTxClient out;
  out.Client = c;
  // The websocket client notices a connection the node closed only at its
  // next write, and a wait writes nothing: once a second a health call goes
  // over the websocket, so that a closed connection shows as the client
  // reconnecting. (Asking over HTTP instead could reach another node that
  // took the port over.)
  out.Connected = [c, asked = std::chrono::steady_clock::now()]() mutable {
    auto& ws = c->events().ws();
    // A connection already known to be down is reported at once, without a health call.
    if (!ws.IsActive()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - asked >= kNodeCheck) {
      asked = now;
      auto [ctx, cancel] = core::WithDeadline(core::Background(), std::chrono::system_clock::now() + kNodeCheck);
      (void)ws.Call(ctx, "health", {});
      cancel();
    }
    // Looked at again because the call itself may be what reveals the closed connection; its own
    // result is ignored.
    return ws.IsActive();
  };
  return out;
}

std::string readAll(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

errors::Error waitTx(cli::Command& cmd, const std::vector<std::string>& args, const WaitTxClientFactory& factory) {
  auto ctx = GetClientTxContext(cmd);
  if (!ctx) return ctx.error();
  auto timeout = cmd.Flags().GetDuration(kFlagTimeout);
  if (!timeout) return timeout.error();

  auto made = factory(ctx->NodeURI);
  if (!made) return made.error();
  const std::shared_ptr<engine::rpc::client::Client> c = made->Client;
  if (auto err = c->Start()) return err;
  // Created only once Start has succeeded, so each later return stops the client. The reference
  // stays valid because the shared pointer c is declared earlier and thus destroyed later.
  struct StopClient {
    engine::rpc::client::Client& c;
    ~StopClient() { (void)c.Stop(); }
  } stop{*c};

  // The clock starts before the hash is read, so time spent on piped input counts towards the
  // timeout.
  auto [deadlineCtx, cancel] = core::WithDeadline(core::Background(), std::chrono::system_clock::now() + *timeout);
  struct Cancel {
    core::CancelFunc f;
    ~Cancel() { f(); }
  } cancelAtEnd{cancel};

  core::Bytes hash;
  if (!args.empty()) {
    auto h = hexHash(args[0]);
    if (!h) return h.error();
    hash = std::move(*h);
  } else {
    // Without an argument, the hash is looked for in the context's input, or standard input if
    // none is set, read to its end.
    std::istream& in = ctx->Input != nullptr ? *ctx->Input : std::cin;
    auto h = parseHashFromInput(readAll(in));
    if (!h) return h.error();
    hash = std::move(*h);
  }
  // Decoding and encoding again gives one spelling whatever was typed: "0abc" becomes "0ABC".
  const std::string hashHex = core::HexUpper(hash);

  // For that hash the query reads ov.event='Tx' AND tx.hash='0ABC'.
  const std::string query = fmt::format("{}='{}' AND {}='{}'", "ov.event", "Tx", "tx.hash", hashHex);
  auto events = c->Subscribe(deadlineCtx, kSubscriber, query);
  if (!events) {
    return errors::WithCause("failed to subscribe to tx: " + events.error().Message(), events.error());
  }
  // Released before the client stops (destroyed in reverse order). The
  // request waits for the websocket's write task, which is gone while the
  // client redials a node that stopped: the wait is bounded, as a stopped
  // node holds no subscription anyway.
  struct Unsubscribe {
    engine::rpc::client::Client& c;
    bool connectionLost = false;  // nothing to ask then
    ~Unsubscribe() {
      if (connectionLost) return;
      // Uses a deadline of its own, because deadlineCtx has already expired when the wait timed
      // out.
      auto [ctx, cancel] = core::WithDeadline(core::Background(), std::chrono::system_clock::now() + kReleaseWait);
      (void)c.UnsubscribeAll(ctx, kSubscriber);
      cancel();
    }
  } unsubscribe{*c};

  // Asked after subscribing, so that a transaction included between the
  // two is seen by one of them.
  if (auto found = c->Tx(deadlineCtx, hash, false)) {
    ResultBroadcastTxCommit res;
    res.TxResult = found->TxResult;
    res.Hash = found->Hash;
    res.Height = found->Height;
    return printCommit(*ctx, res);
  }

  // Reached whenever Tx gave no result; its error is not reported, since a transaction not yet in
  // a block is the normal case here.
  for (;;) {
    // Receive is given slices of 100 ms inside the overall deadline so that the connection can be
    // looked at in between. A slice that runs out makes Receive fail too, so a failure alone does
    // not end the loop; the two checks below decide.
    auto [slice, cancelSlice] =
        core::WithDeadline(deadlineCtx, std::chrono::system_clock::now() + kConnectionCheck);
    auto got = (*events)->Receive(slice);
    cancelSlice();
    if (got.ok()) {
      // The cast gives null both for an event without data and for data of another type.
      const auto* tx = dynamic_cast<const engine::types::EventDataTx*>(got.value->Data.get());
      if (tx == nullptr) break;  // the subscription is over
      ResultBroadcastTxCommit res;
      res.TxResult.Msg = tx->TxResult.result();
      // The hash is computed here as the SHA-256 of the transaction bytes the event carries.
      res.Hash = engine::libs::bytes::HexBytes(engine::crypto::Sha256(tx->TxResult.tx()));
      res.Height = tx->TxResult.height();
      return printCommit(*ctx, res);
    }
    // Tested before the connection, so a wait that has expired is reported as a timeout even if
    // the connection is gone as well.
    if (deadlineCtx->Err()) {
      return types::ErrLogic.Wrapf("timed out waiting for transaction {} to be included in a block", hashHex);
    }
    // A factory may leave Connected empty; the wait then ends only through Receive or the
    // deadline.
    if (made->Connected && !made->Connected()) {
      // Set before leaving, so that the guard skips a request that could hold up the exit for up
      // to five seconds.
      unsubscribe.connectionLost = true;
      break;
    }
  }
  // An ended subscription means nothing about the transaction: it is not
  // reported as included.
  return errors::Newf("subscription ended before transaction {} was included in a block", hashHex);
}

}  // namespace

std::optional<types::TxResponse> newTxResponseCheckTx(const ResultBroadcastTxCommit* res) {
  if (res == nullptr) return std::nullopt;
  return fromResult(*res, res->CheckTx.Msg);
}

std::optional<types::TxResponse> newTxResponseDeliverTx(const ResultBroadcastTxCommit* res) {
  if (res == nullptr) return std::nullopt;
  return fromResult(*res, res->TxResult.Msg);
}

// A failed CheckTx takes precedence: code 13 there and 0 in TxResult gives a response with code
// 13.
std::optional<types::TxResponse> newResponseFormatBroadcastTxCommit(const ResultBroadcastTxCommit* res) {
  if (res == nullptr) return std::nullopt;
  if (res->CheckTx.Msg.code() != 0) return newTxResponseCheckTx(res);
  return newTxResponseDeliverTx(res);
}

// Tries the input as a JSON object, then line by line. An object with no "txhash", or an empty
// one, falls through to the line search instead of failing at once.
errors::Result<core::Bytes> parseHashFromInput(std::string_view in) {
  // JSON output: the "txhash" value's raw text, its quotes stripped.
  if (auto v = core::ParseJSON(in); v && v->IsObject()) {
    if (const auto* h = v->Find("txhash")) {
      std::string text = trimSpace(h->raw);
      while (!text.empty() && text.front() == '"') text.erase(text.begin());
      while (!text.empty() && text.back() == '"') text.pop_back();
      if (!text.empty()) return hexHash(text);
    }
  }
  // Text (YAML) output: the first line beginning "txhash:".
  size_t from = 0;
  // The bound includes in.size() so that empty input still passes through once, as an empty line;
  // from then becomes size + 1 and the loop ends.
  while (from <= in.size()) {
    size_t to = in.find('\n', from);
    if (to == std::string_view::npos) to = in.size();
    const std::string_view line = in.substr(from, to - from);
    // The key must start the line, so an indented one is passed over. "txhash: 0ABC" leaves "
    // 0ABC" after its 7 characters, then trimmed. The first such line decides, even if its value
    // is not hex.
    if (line.starts_with("txhash:")) return hexHash(trimSpace(line.substr(7)));
    from = to + 1;
  }
  return errors::Fail(errors::New("txhash not found"));
}

std::unique_ptr<cli::Command> WaitTxCmd() { return WaitTxCmdWith(httpClient); }

// The factory is moved into RunE, so the command owns it and can run after this function has
// returned. It is called on each run and not while the command is built.
std::unique_ptr<cli::Command> WaitTxCmdWith(WaitTxClientFactory factory) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "wait-tx [hash]";
  c->Aliases = {"event-query-tx-for"};
  c->Short = "Wait for a transaction to be included in a block";
  c->Long = "Subscribes to a Zarvik WebSocket connection and waits for a transaction event with the given hash.";
  c->Example = fmt::format(
      "By providing the transaction hash:\n$ {0} q wait-tx [hash]\n\nOr, by piping a \"tx\" command:\n"
      "$ {0} tx [flags] | {0} q wait-tx\n",
      version::NewInfo().AppName);
  // No argument is valid too: the hash is then read from the input.
  c->Args = cli::MaximumNArgs(1);
  c->Flags().Duration(kFlagTimeout, "", std::chrono::seconds(15),
                      "The maximum time to wait for the transaction to be included in a block");
  flags::AddQueryFlagsToCmd(*c);
  c->RunE = [factory = std::move(factory)](cli::Command& cmd, const std::vector<std::string>& args) {
    return waitTx(cmd, args, factory);
  };
  return c;
}

}  // namespace framework::client::rpc
