#include "framework/client/flags/flags.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fmt/format.h"

namespace framework::client::flags {

namespace {

// A 64-bit float flag ("float64"), read as strconv.ParseFloat reads it.
class Float64Value final : public cli::FlagValue {
 public:
  explicit Float64Value(double v) : v_(v) {}
  errors::Error Set(std::string_view s) override {
    const std::string text(s);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() ||
        text.find_first_of("xXpP") != std::string::npos) {  // no hexadecimal floats
      return errors::Newf("strconv.ParseFloat: parsing \"{}\": invalid syntax", text);
    }
    if (errno == ERANGE && std::isinf(v)) {
      return errors::Newf("strconv.ParseFloat: parsing \"{}\": value out of range", text);
    }
    v_ = v;
    return errors::Error();
  }
  std::string String() const override { return fmt::format("{}", v_); }
  std::string Type() const override { return "float64"; }

 private:
  double v_;
};

cli::Flag& Float64(cli::FlagSet& fs, std::string name, double def, std::string usage) {
  auto f = std::make_unique<cli::Flag>();
  f->Name = std::move(name);
  f->Usage = std::move(usage);
  f->Value = std::make_unique<Float64Value>(def);
  f->DefValue = f->Value->String();
  return fs.Add(std::move(f));
}

template <class Name>
std::string Joined(const std::vector<Name>& names) {
  std::string s;
  for (const auto& n : names) {
    if (!s.empty()) s += ' ';
    s += n;
  }
  return s;
}

}  // namespace

const std::vector<FlagGroup>& TxFlagGroups() {
  static const std::vector<FlagGroup> groups = {
      {FlagGroup::kMutuallyExclusive, {kFlagTimeoutHeight, kFlagTimeoutDuration}},
      {FlagGroup::kMutuallyExclusive, {kFlagUnordered, kFlagSequence}},
      {FlagGroup::kRequiredTogether, {kFlagUnordered, kFlagTimeoutDuration}},
  };
  return groups;
}

void AddPaginationFlagsToCmd(cli::Command& cmd, std::string_view noun) {
  cli::FlagSet& fs = cmd.Flags();
  fs.Uint("page", "", 1,
          fmt::format("pagination page of {} to query for. This sets offset to a multiple of limit", noun));
  fs.String("page-key", "", "", fmt::format("pagination page-key of {} to query for", noun));
  fs.Uint("offset", "", 0, fmt::format("pagination offset of {} to query for", noun));
  fs.Uint("limit", "", 100, fmt::format("pagination limit of {} to query for", noun));
  fs.Bool("count-total", "", false, fmt::format("count total number of records in {} to query for", noun));
  fs.Bool("reverse", "", false, "results are sorted in descending order");
}

errors::Result<GasSetting> ParseGasSetting(std::string_view text) {
  if (text.empty()) return GasSetting{false, kDefaultGasLimit};
  if (text == kGasFlagAuto) return GasSetting{true, 0};
  uint64_t v = 0;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit || v > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
      return errors::Fail(errors::Newf("gas must be either integer or {}", kGasFlagAuto));
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return GasSetting{false, v};
}

void AddKeyringFlags(cli::FlagSet& fs) {
  fs.String(kFlagKeyringDir, "", "", "The client Keyring directory; if omitted, the default 'home' directory will be used");
  fs.String(kFlagKeyringBackend, "", "os", "Select keyring's backend (os|file|kwallet|pass|test|memory)");
}

void AddQueryFlagsToCmd(cli::Command& cmd) {
  cli::FlagSet& fs = cmd.Flags();
  fs.String(kFlagNode, "", "tcp://localhost:26657", "<host>:<port> to Zarvik RPC interface for this chain");
  fs.String("grpc-addr", "", "", "the gRPC endpoint to use for this chain");
  fs.Bool("grpc-insecure", "", false, "allow gRPC over insecure channels, if not the server must use TLS");
  fs.Int("height", "", 0, "Use a specific height to query state at (this can error if the node is pruning state)");
  fs.String(kFlagOutput, "o", "text", "Output format (text|json)");
  // A query that signs (it defined chain-id first) cannot run without the
  // chain; on every other query there is nothing to mark.
  (void)fs.MarkRequired(kFlagChainID);
}

void AddTxFlagsToCmd(cli::Command& cmd) {
  cli::FlagSet& fs = cmd.Flags();
  fs.String(kFlagOutput, "o", "json", "Output format (text|json)");
  if (cmd.LookupFlag(kFlagFrom) == nullptr) {
    fs.String(kFlagFrom, "", "", "Name or address of private key with which to sign");
  }
  fs.Uint(kFlagAccountNumber, "a", 0, "The account number of the signing account (offline mode only)");
  fs.Uint(kFlagSequence, "s", 0, "The sequence number of the signing account (offline mode only)");
  fs.String(kFlagNote, "", "", "Note to add a description to the transaction (previously --memo)");
  fs.String(kFlagFees, "", "", "Fees to pay along with transaction; eg: 10ulumo");
  fs.String(kFlagGasPrices, "", "", "Gas prices in decimal format to determine the transaction fee (e.g. 0.1ulumo)");
  fs.String(kFlagNode, "", "tcp://localhost:26657", "<host>:<port> to Zarvik rpc interface for this chain");
  fs.Bool(kFlagUseLedger, "", false, "Use a connected Ledger device");
  Float64(fs, kFlagGasAdjustment, 1,
          "adjustment factor to be multiplied against the estimate returned by the tx simulation; if the gas limit "
          "is set manually this flag is ignored");
  fs.String(kFlagBroadcastMode, "b", "sync", "Transaction broadcasting mode (sync|async)");
  fs.Bool(kFlagDryRun, "", false,
          "ignore the --gas flag and perform a simulation of a transaction, but don't broadcast it (when enabled, "
          "the local Keybase is not accessible)");
  fs.Bool(kFlagGenerateOnly, "", false,
          "Build an unsigned transaction and write it to STDOUT (when enabled, the local Keybase only accessed when "
          "providing a key name)");
  fs.Bool(kFlagOffline, "", false, "Offline mode (does not allow any online functionality)");
  fs.Bool(kFlagSkipConfirmation, "y", false, "Skip tx broadcasting prompt confirmation");
  fs.String(kFlagSignMode, "", "", "Choose sign mode (direct|lodex-json|direct-aux), this is an advanced feature");
  fs.Uint(kFlagTimeoutHeight, "", 0,
          "DEPRECATED: Please use --timeout-duration instead. Set a block timeout height to prevent the tx from "
          "being committed past a certain height");
  fs.Duration(kFlagTimeoutDuration, "", std::chrono::nanoseconds(0),
              "TimeoutDuration is the duration the transaction will be considered valid in the mempool. The "
              "transaction's unordered nonce will be set to the time of transaction creation + the duration value "
              "passed. If the transaction is still in the mempool, and the block time has passed the time of "
              "submission + TimeoutDuration, the transaction will be rejected.");
  fs.Bool(kFlagUnordered, "", false,
          "Enable unordered transaction delivery; must be used in conjunction with --timeout-duration");
  fs.String(kFlagFeePayer, "", "", "Fee payer pays fees for the transaction instead of deducting from the signer");
  fs.String(kFlagFeeGranter, "", "", "Fee granter grants fees for the transaction");
  fs.String(kFlagTip, "", "",
            "Tip is the amount that is going to be transferred to the fee payer on the target chain. This flag is "
            "only valid when used with --aux, and is ignored if the target chain didn't enable the TipDecorator");
  fs.Bool(kFlagAux, "", false, "Generate aux signer data instead of sending a tx");
  fs.String(kFlagChainID, "", "", "The network chain ID");
  fs.String(kFlagGas, "", "",
            fmt::format("gas limit to set per-transaction; set to \"{0}\" to calculate sufficient gas automatically. "
                        "Note: \"{0}\" option doesn't always report accurate results. Set a valid coin value to "
                        "adjust the result. Can be used instead of \"{1}\". (default {2})",
                        kGasFlagAuto, kFlagFees, kDefaultGasLimit));
  AddKeyringFlags(fs);
}

errors::Error CheckFlagGroups(const cli::FlagSet& fs, const std::vector<FlagGroup>& groups) {
  for (const FlagGroup& g : groups) {
    // Counted first; the names are gathered only for an error's text.
    size_t given = 0;
    bool complete = true;
    for (const auto& n : g.Names) {
      const cli::Flag* f = fs.Lookup(n);
      if (f == nullptr) {
        complete = false;
        break;
      }
      if (f->Changed) ++given;
    }
    if (!complete || given == 0) continue;
    const bool exclusive = g.Rule == FlagGroup::kMutuallyExclusive && given > 1;
    const bool together = g.Rule == FlagGroup::kRequiredTogether && given < g.Names.size();
    if (!exclusive && !together) continue;
    std::vector<std::string_view> set, missing;
    for (const auto& n : g.Names) (fs.Lookup(n)->Changed ? set : missing).push_back(n);
    if (exclusive) {
      std::sort(set.begin(), set.end());
      return errors::Newf("if any flags in the group [{}] are set none of the others can be; [{}] were all set",
                          Joined(g.Names), Joined(set));
    }
    std::sort(missing.begin(), missing.end());
    return errors::Newf("if any flags in the group [{}] are set they must all be set; missing [{}]",
                        Joined(g.Names), Joined(missing));
  }
  return errors::Error();
}

std::unique_ptr<cli::Command> LineBreak() {
  auto c = std::make_unique<cli::Command>();
  c->RunE = [](cli::Command&, const std::vector<std::string>&) { return errors::Error(); };
  return c;
}

}  // namespace framework::client::flags
