// query tx and query txs: committed transactions by hash, account and
// sequence, signatures, or an event query.
#include "framework/x/auth/client/cli/cli.h"

#include "framework/x/auth/client/tx.h"

#include <fmt/format.h>

#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/types/errors.h"
#include "framework/types/result_proto.h"
#include "framework/x/auth/client/cli/helpers.h"
#include "framework/x/auth/tx/query.h"

namespace framework::x::auth::client::cli {

namespace fc = framework::client;
namespace flags = framework::client::flags;

namespace {

constexpr char kFlagType[] = "type";
constexpr char kTypeHash[] = "hash";
// This text and kTypeSig serve twice: as values of --type and as the attribute key that
// eventCondition puts after "tx.". Renaming one changes the search sent to the node as well as the
// flag.
constexpr char kTypeAccSeq[] = "acc_seq";
constexpr char kTypeSig[] = "signature";
constexpr char kFlagQuery[] = "query";
constexpr char kFlagPage[] = "page";
constexpr char kFlagLimit[] = "limit";
constexpr char kFlagOrderBy[] = "order_by";

halvoro::base::aci::v1beta1::SearchTxsResult searchToProto(const types::SearchTxsResult& r) {
  halvoro::base::aci::v1beta1::SearchTxsResult out;
  out.set_total_count(r.TotalCount);
  out.set_count(r.Count);
  out.set_page_number(r.PageNumber);
  out.set_page_total(r.PageTotal);
  out.set_limit(r.Limit);
  for (const auto& tx : r.Txs) {
    // A null entry is skipped, so the list can be shorter than the count, which is copied from the
    // result and not recomputed.
    if (tx) *out.add_txs() = types::TxResponseToProto(*tx);
  }
  return out;
}

// The condition "tx.<key>='<value>'", the value as it is: the node's
// query language reads it.
std::string eventCondition(std::string_view key, std::string_view value) {
  // Key acc_seq with value halvoro1x/3 gives tx.acc_seq='halvoro1x/3'.
  return fmt::format("{}.{}='{}'", "tx", key, value);
}

// Picks one of three look-ups by --type and prints exactly one transaction, or returns an error.
// args[0] can be read without a size check because QueryTxCmd demands exactly one argument. An
// empty argument is refused before the node is asked.
errors::Error makeQueryTxCmd(framework::cli::Command& cmd, const std::vector<std::string>& args) {
  auto ctx = fc::GetClientQueryContext(cmd);
  if (!ctx) return ctx.error();
  auto type = cmd.Flags().GetString(kFlagType);
  if (!type) return type.error();
  if (*type == kTypeHash) {
    if (args[0].empty()) return errors::New("argument should be a tx hash");
    auto res = x::auth::tx::QueryTx(*ctx, args[0]);
    if (!res) return res.error();
    // An empty response counts as not found, so the user gets an error and not a blank
    // transaction.
    if (res->Empty()) return errors::Newf("no transaction found with hash {}", args[0]);
    return ctx->PrintProto(types::TxResponseToProto(*res));
  }
  if (*type == kTypeAccSeq) {
    if (args[0].empty()) return errors::New("`acc_seq` type takes an argument '<addr>/<seq>'");
    // Page 1 with 100 results is enough, since a second match is already an error. The number in
    // that error is the size of the returned page.
    auto res = x::auth::tx::QueryTxsByEvents(*ctx, 1, 100, eventCondition(kTypeAccSeq, args[0]), "");
    if (!res) return res.error();
    if (res->Txs.empty()) return errors::New("found no txs matching given address and sequence combination");
    if (res->Txs.size() > 1) {
      return errors::Newf("found {} txs matching given address and sequence combination", res->Txs.size());
    }
    return ctx->PrintProto(types::TxResponseToProto(*res->Txs[0]));
  }
  if (*type == kTypeSig) {
    auto sigs = ParseSigArgs(args);
    if (!sigs) return sigs.error();
    // All signatures must match the same transaction: "a,b" becomes tx.signature='a' AND
    // tx.signature='b'.
    std::string query;
    for (size_t i = 0; i < sigs->size(); ++i) {
      if (i > 0) query += " AND ";
      query += eventCondition(kTypeSig, (*sigs)[i]);
    }
    auto res = x::auth::tx::QueryTxsByEvents(*ctx, 1, 100, query, "");
    if (!res) return res.error();
    if (res->Txs.empty()) return errors::New("found no txs matching given signatures");
    if (res->Txs.size() > 1) {
      // Unlike the acc_seq branch this wraps ErrLogic, so callers can test for it with errors::Is
      // and the message ends in ": internal logic error".
      return types::ErrLogic.Wrapf("found {} txs matching given signatures", res->Txs.size());
    }
    return ctx->PrintProto(types::TxResponseToProto(*res->Txs[0]));
  }
  return errors::Newf("unknown --{} value {}", kFlagType, *type);
}

errors::Error makeQueryTxsCmd(framework::cli::Command& cmd, const std::vector<std::string>&) {
  auto ctx = fc::GetClientQueryContext(cmd);
  if (!ctx) return ctx.error();
  auto query = cmd.Flags().GetString(kFlagQuery);
  if (!query) return query.error();
  auto page = cmd.Flags().GetInt(kFlagPage);
  if (!page) return page.error();
  auto limit = cmd.Flags().GetInt(kFlagLimit);
  if (!limit) return limit.error();
  auto order = cmd.Flags().GetString(kFlagOrderBy);
  if (!order) return order.error();
  // Passed on as given: the search itself takes a page or limit below 1
  // as 1 and 100, and the node judges the order text.
  auto res = x::auth::tx::QueryTxsByEvents(*ctx, *page, *limit, *query, *order);
  if (!res) return res.error();
  // A search without matches is printed like any other result, where query tx turns it into an
  // error.
  return ctx->PrintProto(searchToProto(*res));
}

}  // namespace

// Splits the single argument at its commas and does no more: pieces are neither trimmed nor
// checked as base64. It tests the argument count itself because it can be called without the
// command's own argument check.
errors::Result<std::vector<std::string>> ParseSigArgs(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) {
    return errors::Fail(errors::New("argument should be comma-separated signatures"));
  }
  std::vector<std::string> out;
  // The view points into args[0], which outlives the loop; each piece is copied into out.
  std::string_view rest = args[0];
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a further comma, substr(0, npos) takes the whole rest, so the last piece is stored
    // before the loop ends. Empty pieces are kept: "a,,b" gives a, an empty string and b, and "a,"
    // gives a and an empty string.
    out.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::unique_ptr<Command> QueryTxCmd() {
  auto c = std::make_unique<Command>();
  c->Use = "tx --type=[hash|acc_seq|signature] [hash|acc_seq|signature]";
  c->Short =
      "Query for a transaction by hash, \"<addr>/<seq>\" combination or comma-separated signatures in a committed "
      "block";
  const std::string app = appName();
  // The format text begins and ends with a newline; trimSpace removes both, so the help starts at
  // "Example:".
  c->Long = trimSpace(fmt::format(
      "\nExample:\n$ {} query tx <hash>\n$ {} query tx --{}={} <addr>/<sequence>\n$ {} query tx --{}={} "
      "<sig1_base64>,<sig2_base64...>\n",
      app, app, kFlagType, kTypeAccSeq, app, kFlagType, kTypeSig));
  c->Args = framework::cli::ExactArgs(1);
  c->RunE = makeQueryTxCmd;
  flags::AddQueryFlagsToCmd(*c);
  // With hash as the default, "query tx <hash>" works without --type.
  c->Flags().String(kFlagType, "", kTypeHash,
                    fmt::format("The type to be used when querying tx, can be one of \"{}\", \"{}\", \"{}\"",
                                kTypeHash, kTypeAccSeq, kTypeSig));
  return c;
}

std::unique_ptr<Command> QueryTxsByEventsCmd() {
  auto c = std::make_unique<Command>();
  c->Use = "txs";
  c->Short = "Query for paginated transactions that match a set of events";
  c->Long =
      "Search for transactions that match the exact given events where results are paginated.\n"
      "The events query is directly passed to Olvenar's RPC TxSearch method and must\n"
      "conform to Olvenar's query syntax.\n\n"
      "Please refer to each module's documentation for the full set of events to query\n"
      "for. Each module documents its respective events under 'xx_events.md'.\n";
  c->Example = fmt::format(
      "$ {} query txs --query \"message.sender='halvoro1...' AND message.action='withdraw_delegator_reward' AND "
      "tx.height > 7\" --page 1 --limit 30",
      appName());
  // Positional arguments are accepted but have no effect, as makeQueryTxsCmd leaves that parameter
  // unnamed.
  c->Args = framework::cli::ArbitraryArgs();
  c->RunE = makeQueryTxsCmd;
  flags::AddQueryFlagsToCmd(*c);
  // The defaults 1 and 100 equal what the search uses for values below 1, so "--page 0 --limit 0"
  // asks for the same page as leaving both out.
  c->Flags().Int(kFlagPage, "", 1, "Query a specific page of paginated results");
  c->Flags().Int(kFlagLimit, "", 100, "Query number of transactions results per page returned");
  c->Flags().String(kFlagQuery, "", "", "The transactions events query per Olvenar's query semantics");
  // Passed on unvalidated: the node judges the order text.
  c->Flags().String(kFlagOrderBy, "", "", "The ordering semantics (asc|desc)");
  (void)c->Flags().MarkRequired(kFlagQuery);
  return c;
}

}  // namespace framework::x::auth::client::cli
