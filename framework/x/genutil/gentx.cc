/*
 * Gathers signed genesis transactions into a genesis file and runs them through a transaction
 * handler to obtain validator updates. CollectTxs reads them from a directory and checks each
 * against the genesis balances; GenAppStateFromConfig calls it, puts the result into the
 * application state and saves both config.toml and the genesis. DeliverGenTxs takes such
 * transactions as JSON, executes them and then asks staking for the validator updates. Between
 * these steps the application state moves from text to a map of compact sections and back, through
 * DecodeAppState and EncodeAppState.
 */
#include "framework/x/genutil/gentx.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/genesis/json_format.h"
#include "engine/libs/json/json.h"
#include "engine/types/genesis.h"
#include "framework/types/address.h"
#include "framework/types/coin_proto.h"
#include "framework/x/bank/types/genesis.h"
#include "framework/x/staking/types/msg.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::genutil {

namespace {

namespace fs = std::filesystem;
using errors::Error;
using errors::Result;

// `format` with the cause's text in its last place, unwrapping to the cause.
template <typename... Args>
Error causef(const Error& cause, std::string_view format, const Args&... args) {
  // Bound to a named variable because fmt::make_format_args takes its arguments by reference and
  // the text must live until vformat has run.
  const std::string& text = cause.Message();
  return errors::WithCause(fmt::vformat(format, fmt::make_format_args(args..., text)), cause);
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Fail(errors::Newf("open {}: {}", path, std::strerror(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only a read error on the file counts. An empty file makes the insertion set a failure flag on
  // `ss`, which is not tested, so it yields empty text.
  if (in.bad()) return errors::Fail(errors::Newf("read {}: {}", path, std::strerror(errno)));
  return std::move(ss).str();
}

// A copy held by value, so that the balances stay usable after the iteration callback has
// returned.
struct GenesisBalanceCopy {
  std::string Address;
  framework::types::Coins Coins;
};

// Go's %+v of the balance map: keys in order, each {Address:… Coins:…}.
std::string balanceMapText(const std::map<std::string, GenesisBalanceCopy>& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, b] : m) {
    if (!first) out += ' ';
    first = false;
    out += fmt::format("{}:{{Address:{} Coins:{}}}", k, b.Address, b.Coins.String());
  }
  out += ']';
  return out;
}

}  // namespace

Error BankGenesisBalancesIterator::IterateGenesisBalances(
    const codec::ProtoCodec& cdc, const AppState& app_state,
    const std::function<bool(const bank::types::GenesisBalance&)>& cb) const {
  return bank::types::GenesisBalancesIterator{}.IterateGenesisBalances(cdc, app_state, cb);
}

TxEncodingConfig EncodingConfigOf(const auth::tx::TxConfig& config) {
  return {config.GetTxJSONDecoder(), config.GetTxJSONEncoder(), config.GetTxEncoder()};
}

Error DefaultMessageValidator(const std::vector<MsgPtr>& msgs) {
  if (msgs.size() != 1) {
    return errors::Newf("unexpected number of GenTx messages; got: {}, expected: 1", msgs.size());
  }
  // A cast of a null pointer gives null, so a null message takes this branch too and is named
  // <nil>. The count check above guarantees that msgs[0] exists.
  if (dynamic_cast<const staking::types::MsgCreateValidator*>(msgs[0].get()) == nullptr) {
    const std::string name = msgs[0] ? msgs[0]->GetDescriptor()->full_name() : std::string("<nil>");
    return errors::Newf("unexpected GenTx message type; expected: MsgCreateValidator, got: {}", name);
  }
  return {};
}

// When decoding fails Tx is null; after a later failure it is returned together with the error, so
// callers test Err before using Tx. An empty validator accepts any messages that could be read.
CheckedGenTx ValidateAndGetGenTx(std::string_view gentx_json, const auth::tx::TxDecoder& json_decoder,
                                 const MessageValidator& validator) {
  auto tx = json_decoder(core::BytesView(gentx_json));
  if (!tx) return {nullptr, causef(tx.error(), "failed to decode gentx: {}, error: {}", gentx_json)};
  auto msgs = (*tx)->GetMsgs();
  if (!msgs) return {*tx, msgs.error()};
  return {*tx, validator ? validator(*msgs) : Error()};
}

Error ValidateGenesis(const types::GenesisState& gs, const auth::tx::TxDecoder& json_decoder,
                      const MessageValidator& validator) {
  for (const auto& gentx : gs.GenTxs) {
    if (Error err = ValidateAndGetGenTx(gentx, json_decoder, validator).Err) return err;
  }
  return {};
}

Result<AppState> DecodeAppState(std::string_view app_state_json) {
  // An absent "app_state" is input that ends before its first value; the
  // genesis commands recognise a missing state by this text.
  if (app_state_json.empty()) return errors::Fail(errors::New("unexpected end of JSON input"));
  std::map<std::string, engine::types::RawJSON> raw;
  if (Error err = engine::libs::json::Unmarshal(app_state_json, &raw)) return errors::Fail(err);
  AppState out;
  for (auto& [k, v] : raw) {
    // A null section decodes to no text; it stays null.
    if (v.text.empty()) {
      out.emplace_hint(out.end(), k, "null");
      continue;
    }
    auto compact = ::core::genesis::CompactJSON(v.text);
    if (!compact) return errors::Fail(compact.error());
    out.emplace_hint(out.end(), k, std::move(*compact));
  }
  return out;
}

// Each name is marshalled, not just wrapped in quotes, so characters that need escaping stay valid
// JSON. Sections are compacted first, then the whole object is indented once by two blanks; an
// empty map starts from {}.
Result<std::string> EncodeAppState(const AppState& app_state) {
  std::string compact = "{";
  bool first = true;
  for (const auto& [name, section] : app_state) {
    if (!first) compact += ',';
    first = false;
    auto key = engine::libs::json::Marshal(name);
    if (!key) return errors::Fail(key.error());
    auto value = ::core::genesis::CompactJSON(section);
    if (!value) return errors::Fail(value.error());
    compact += *key;
    compact += ':';
    compact += *value;
  }
  compact += '}';
  return ::core::genesis::IndentJSON(compact, "  ");
}

Result<CollectedTxs> CollectTxs(const codec::ProtoCodec& cdc, const auth::tx::TxDecoder& json_decoder,
                                std::string_view moniker, const std::string& dir, const types::AppGenesis& genesis,
                                const MessageValidator& validator, const GenesisBalancesIterator& balances,
                                const x::tx::signing::AddressCodec& val_address_codec, std::source_location caller) {
  auto app_state = DecodeAppState(genesis.AppState);
  if (!app_state) return errors::Fail(app_state.error());

  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  // Both the constructor and the increment report through `ec`, so a failure midway ends the loop
  // and is seen below, and is not taken for the end of the directory.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // No gentx was ever written there (gentx makes the directory): none.
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  if (ec) return errors::Fail(errors::Newf("open {}: {}", dir, ec.message()));
  // Directory order is unspecified, so the entries are sorted by name: the same files give the
  // same transaction order on each machine.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });

  std::map<std::string, GenesisBalanceCopy> balance_map;
  Error iter_err = balances.IterateGenesisBalances(cdc, *app_state, [&](const bank::types::GenesisBalance& b) {
    // Keyed by address text; if an address occurs twice, the later balance replaces the earlier
    // one. Returning false lets the iteration go on.
    balance_map[b.GetAddress()] = {b.GetAddress(), b.GetCoins()};
    return false;
  });
  if (iter_err) return errors::Fail(iter_err);

  CollectedTxs out;
  std::vector<std::string> peers;
  for (const auto& entry : entries) {
    std::error_code dir_ec;
    if (entry.is_directory(dir_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".json")) continue;
    auto bytes = readFile(entry.path().string());
    if (!bytes) return errors::Fail(bytes.error());
    auto checked = ValidateAndGetGenTx(*bytes, json_decoder, validator);
    if (checked.Err) return errors::Fail(checked.Err);
    out.Txs.push_back(checked.Tx);
    const std::string memo = checked.Tx->GetMemo();
    auto msgs = checked.Tx->GetMsgs();
    if (!msgs) return errors::Fail(msgs.error());
    // Only the first message is looked at, since the default validator allows just one; the test
    // for an empty list keeps index 0 valid.
    const auto* msg = msgs->empty() ? nullptr : dynamic_cast<const staking::types::MsgCreateValidator*>((*msgs)[0].get());
    if (msg == nullptr) {
      // Only a validator that lets other messages through gets here.
      Error err = DefaultMessageValidator(*msgs);
      // `err` cannot be empty here: the list is empty or its first message has the wrong type, and
      // DefaultMessageValidator rejects both.
      return errors::Fail(err);
    }

    auto val_bytes = val_address_codec.StringToBytes(msg->validator_address());
    if (!val_bytes) return errors::Fail(val_bytes.error());
    // The validator and its account share the same address bytes but are written differently, so
    // the bytes are turned into account text, the form used to search the balance map.
    const std::string acc_text = framework::types::AccAddress(*val_bytes).String();

    auto found = balance_map.find(acc_text);
    if (found == balance_map.end()) {
      std::fputs(fmt::format("CollectTxs-1, called from {}#{}\n", caller.file_name(), caller.line()).c_str(), stdout);
      std::fflush(stdout);
      return errors::Fail(
          errors::Newf("account {} balance not in genesis state: {}", acc_text, balanceMapText(balance_map)));
    }
    auto delegation = framework::types::CoinFromProto(msg->value());
    if (!delegation) return errors::Fail(delegation.error());
    const math::Int available = found->second.Coins.AmountOf(delegation->Denom);
    // Equality is enough: a balance of 100 covers a delegation of 100, while 101 fails.
    if (available.LT(delegation->Amount)) {
      return errors::Fail(errors::Newf("insufficient fund for delegation {}: {} < {}", found->second.Address,
                                       available.String(), delegation->Amount.String()));
    }
    // The moniker decides whether a transaction counts as this node's own, whose memo must not end
    // up in the node's own peer list.
    if (msg->description().moniker() != moniker) peers.push_back(memo);
  }
  std::sort(peers.begin(), peers.end());
  for (size_t i = 0; i < peers.size(); ++i) {
    if (i > 0) out.PersistentPeers += ',';
    out.PersistentPeers += peers[i];
  }
  return out;
}

Result<std::string> GenAppStateFromConfig(const codec::ProtoCodec& cdc, const TxEncodingConfig& tx_config,
                                          engine::config::Config& config, const types::InitConfig& init_config,
                                          types::AppGenesis& genesis, const GenesisBalancesIterator& balances,
                                          const MessageValidator& validator,
                                          const x::tx::signing::AddressCodec& val_address_codec) {
  auto collected = CollectTxs(cdc, tx_config.JSONDecoder, config.Base.Moniker, init_config.GenTxsDir, genesis,
                              validator, balances, val_address_codec);
  if (!collected) return errors::Fail(collected.error());
  // Refused before anything is written: a failed collection must leave the
  // node's configuration as it was.
  if (collected->Txs.empty()) return errors::Fail(errors::New("there must be at least one genesis tx"));

  auto app_state = DecodeAppState(genesis.AppState);
  if (!app_state) return errors::Fail(app_state.error());
  if (Error err = SetGenTxsInAppGenesisState(tx_config.JSONEncoder, *app_state, collected->Txs)) {
    return errors::Fail(err);
  }
  auto encoded = EncodeAppState(*app_state);
  if (!encoded) return errors::Fail(encoded.error());

  genesis.AppState = *encoded;
  // Validation comes before both writes, so a genesis rejected here changes neither file, though
  // the caller's `genesis` already holds the new state.
  if (Error err = genesis.ValidateAndComplete()) return errors::Fail(err);

  config.P2P.PersistentPeers = collected->PersistentPeers;
  engine::config::WriteConfigFile((fs::path(config.Base.RootDir) / "config" / "config.toml").string(), config);
  if (Error err = ExportGenesisFile(genesis, config.Base.GenesisFile())) return errors::Fail(err);
  return std::move(*encoded);
}

Error SetGenTxsInAppGenesisState(const auth::tx::TxEncoder& json_encoder, AppState& app_state,
                                 const std::vector<TxPtr>& txs) {
  types::GenesisState gs;
  // A missing genutil section is not an error; the work then starts from a default-constructed
  // state.
  if (auto it = app_state.find(types::kModuleName); it != app_state.end()) {
    auto decoded = types::UnmarshalGenesisState(it->second);
    if (!decoded) return causef(decoded.error(), "failed to unmarshal genutil genesis state: {}");
  }
  gs.GenTxs.reserve(txs.size());
  for (const auto& tx : txs) {
    auto json = json_encoder(*tx);
    if (!json) return json.error();
    gs.GenTxs.emplace_back(json->begin(), json->end());
  }
  auto section = types::MarshalGenesisState(gs);
  if (!section) return section.error();
  // The map is changed only after every transaction has been encoded, so a failure above leaves
  // `app_state` as it was.
  app_state.insert_or_assign(std::string(types::kModuleName), std::move(*section));
  return {};
}

Error ValidateAccountInGenesis(const AppState& app_state, const GenesisBalancesIterator& balances,
                               std::string_view address, const framework::types::Coins& coins,
                               const codec::ProtoCodec& cdc) {
  auto it = app_state.find("staking");
  if (it == app_state.end()) return errors::New("missing staking genesis state in the application state");
  staking::types::GenesisState staking_genesis;
  if (Error err = cdc.UnmarshalJSON(it->second, &staking_genesis)) {
    return causef(err, "failed to unmarshal staking genesis state: {}");
  }
  // Only this denomination is compared; other denominations in `coins` have no influence on the
  // result.
  const std::string& bond_denom = staking_genesis.params().bond_denom();

  // Letter case is ignored, so ABC matches abc. The casts matter because std::tolower is undefined
  // for negative char values.
  auto equal_fold = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  bool found = false;
  Error result;
  Error iter_err = balances.IterateGenesisBalances(cdc, app_state, [&](const bank::types::GenesisBalance& b) {
    if (!equal_fold(b.GetAddress(), address)) return false;
    found = true;
    const math::Int available = b.GetCoins().AmountOf(bond_denom);
    const math::Int wanted = coins.AmountOf(bond_denom);
    // With 100 available, 100 wanted passes and 101 does not. The callback can only answer true or
    // false, so the message leaves through `result`, and true ends the search at the first
    // matching account.
    if (wanted.GT(available)) {
      result = errors::Newf("account {} has a balance in genesis, but it only has {}{} available to stake, not {}{}",
                            address, available.String(), bond_denom, wanted.String(), bond_denom);
    }
    return true;
  });
  // The order of these tests counts: a broken iteration could make an account look absent, so its
  // error goes first.
  if (iter_err) return iter_err;
  if (!found) return errors::Newf("account {} does not have a balance in the genesis state", address);
  return result;
}

Result<ValidatorUpdates> DeliverGenTxs(const framework::types::Context& ctx, const std::vector<std::string>& gentxs,
                                       StakingKeeper& staking, TxHandler& deliver, const TxEncodingConfig& tx_config) {
  for (const auto& gentx : gentxs) {
    auto tx = tx_config.JSONDecoder(core::BytesView(gentx));
    if (!tx) return errors::Fail(causef(tx.error(), "failed to decode GenTx '{}': {}", gentx));
    // ExecuteGenesisTx is given the encoded form, not the JSON, hence the decoding and encoding of
    // each transaction.
    auto bytes = tx_config.Encoder(**tx);
    if (!bytes) return errors::Fail(causef(bytes.error(), "failed to encode GenTx '{}': {}", gentx));
    if (Error err = deliver.ExecuteGenesisTx(*bytes)) {
      return errors::Fail(causef(err, "failed to execute DeliverTx for '{}': {}", gentx));
    }
  }
  // Asked once, after all transactions have run, so the updates can reflect them together. An
  // empty list still reaches this call.
  return staking.ApplyAndReturnValidatorSetUpdates(ctx);
}

Error ExportGenesisFile(types::AppGenesis& genesis, const std::string& path) {
  // Works on the caller's object: values filled in on completion stay visible after the call, and
  // a failed validation returns before the file is touched.
  if (Error err = genesis.ValidateAndComplete()) return err;
  return genesis.SaveAs(path);
}

Result<GenesisFileState> GenesisStateFromGenFile(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return errors::Fail(errors::Newf("{} does not exist, run `init` first", path));
  GenesisFileState out;
  auto genesis = types::AppGenesisFromFile(path);
  if (!genesis) return errors::Fail(genesis.error());
  out.Genesis = std::move(*genesis);
  // Both forms are returned: `Genesis` keeps the state as text, `State` holds it split by module,
  // and changing one does not update the other.
  auto state = DecodeAppState(out.Genesis.AppState);
  if (!state) return errors::Fail(state.error());
  out.State = std::move(*state);
  return out;
}

}  // namespace framework::x::genutil
