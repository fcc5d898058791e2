/*
 * Builds the debug command tree, whose subcommands decode public keys, addresses and byte lists
 * given as text and print them in other encodings, or list registered types and address prefixes.
 * Cmd assembles the tree; the work sits in RunE lambdas, which fetch the context from the command
 * when they need its codecs. Parsing is kept in getPubKeyFromRawString, parseAddress and
 * parseRawBytes, which return results and print nothing. The first two try encodings in a fixed
 * order and take the first that fits, so that order is part of their behaviour.
 */
#include "framework/client/debug/debug.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <vector>

#include <fmt/format.h>

#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/codec/legacy/legacy.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/codec/lodex/lodex.h"
#include "framework/core/base64.h"
#include "framework/core/hex.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/address.h"
#include "framework/types/config.h"
#include "framework/types/errors.h"
#include "framework/version/version.h"

namespace framework::client::debug {

namespace {

constexpr char kFlagPubkeyType[] = "type";

// Help examples are formatted while the tree is built, so the name is read then and not when help
// is printed.
std::string appName() { return version::NewInfo().AppName; }

std::unique_ptr<cli::Command> command(std::string use, std::string short_text) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  return c;
}

// The length picks the key kind: 32 bytes count only when ed25519 was asked for, and 33 bytes make
// a secp256k1 key whatever keytype says. Null means no fit, which tells getPubKeyFromRawString to
// try the next encoding.
std::shared_ptr<const types::PubKey> keyFromBytes(const core::Bytes& b, std::string_view keytype) {
  if (keytype == crypto::keys::kEd25519 && b.size() == 32) return crypto::keys::NewPubKey(crypto::keys::kEd25519, b);
  if (b.size() == 33) return crypto::keys::NewPubKey(crypto::keys::kSecp256k1, b);
  return nullptr;
}

// The reference leads to the context's own codec when it has one, so it must not be kept longer
// than that codec lives; otherwise it is the shared default.
const codec::LegacyLodex& legacyOf(const Context& ctx) {
  return ctx.LegacyLodex ? *ctx.LegacyLodex : codec::legacy::Cdc();
}

errors::Result<std::string> lodexJSON(const Context& ctx, const types::PubKey& key) {
  const auto* obj = dynamic_cast<const codec::lodex::Object*>(&key);
  if (obj == nullptr) return errors::Fail(errors::Newf("{} has no Lodex form", key.Type()));
  return legacyOf(ctx).MarshalJSON(*obj);
}

std::string byteList(const core::Bytes& b) {
  std::string out = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += ' ';
    // The cast keeps bytes from 128 up positive where char is signed: the bytes 01 FF give "[1
    // 255]".
    out += std::to_string(static_cast<unsigned char>(b[i]));
  }
  return out + "]";
}

// Reads one signed decimal number from -128 to 127 and sets *out only on success. "300" parses as
// an int and then fails the range check; "12x" stops at the x, short of the end, and is a syntax
// error.
errors::Error parseInt8(std::string_view piece, int8_t* out) {
  int v = 0;
  const char* end = piece.data() + piece.size();
  const char* begin = piece.data();
  // A leading "+" is a sign the number parser accepts.
  if (!piece.empty() && piece.front() == '+') ++begin;
  auto [p, ec] = std::from_chars(begin, end, v, 10);
  // Since from_chars accepts a minus itself, "+-5" would pass once the plus is skipped; this
  // refuses it, along with an empty piece and a lone "+".
  const bool digits = begin != end && !(begin != piece.data() && *begin == '-');
  if (!digits || p != end || ec == std::errc::invalid_argument) {
    return errors::Newf("strconv.ParseInt: parsing {:?}: invalid syntax", std::string(piece));
  }
  // A number too big for int leaves v at 0, so the range test must look at ec as well as at v.
  if (ec == std::errc::result_out_of_range || v < -128 || v > 127) {
    return errors::Newf("strconv.ParseInt: parsing {:?}: value out of range", std::string(piece));
  }
  *out = static_cast<int8_t>(v);
  return {};
}

// Strips every repeat of c from both ends, not just one. The result is a view into the caller's
// text and must not outlive it.
std::string_view trimAll(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

}  // namespace

// Hex comes before base64 because a string of hex digits can be valid base64 too. Text that
// decodes to the wrong size is not an error yet: 64 hex digits make 32 bytes, which fit only
// ed25519, so with secp256k1 asked for the search moves on.
errors::Result<std::shared_ptr<const types::PubKey>> getPubKeyFromRawString(std::string_view text,
                                                                           std::string_view keytype) {
  if (auto b = core::DecodeHex(text)) {
    if (auto k = keyFromBytes(*b, keytype)) return k;
  }
  if (auto b = core::Base64Decode(text)) {
    if (auto k = keyFromBytes(*b, keytype)) return k;
  }
  // UnmarshalPubKey is not given keytype, so a key found here may be of another type than the one
  // asked for.
  for (std::string_view kind : {types::Bech32PubKeyTypeAccPub, types::Bech32PubKeyTypeValPub,
                                types::Bech32PubKeyTypeConsPub}) {
    if (auto k = types::UnmarshalPubKey(kind, text)) return std::shared_ptr<const types::PubKey>(*k);
  }
  return errors::Fail(
      errors::Newf("pubkey '{}' invalid; expected hex, base64, or bech32 of correct size", std::string(text)));
}

// Hex is tried first, and its bytes are returned without a length check here. The four attempts
// stay in named variables because a total failure reports the error of each.
errors::Result<core::Bytes> parseAddress(std::string_view text) {
  auto hex = core::DecodeHex(text);
  if (hex) return *hex;
  auto acc = types::AccAddressFromBech32(text);
  if (acc) return acc->Bytes();
  auto val = types::ValAddressFromBech32(text);
  if (val) return val->Bytes();
  auto con = types::ConsAddressFromBech32(text);
  if (con) return con->Bytes();
  const std::string message = fmt::format(
      "expected hex or bech32. Got errors: hex: {}, bech32 acc: {}, bech32 val: {}, bech32 con: {}",
      hex.error().Message(), acc.error().Message(), val.error().Message(), con.error().Message());
  return errors::Fail(errors::WithCause(message, errors::Join({hex.error(), acc.error(), val.error(), con.error()})));
}

// "[72 101]" loses its brackets, splits at the space and gives the bytes 48 65 in hex; -1 gives
// FF. Exactly one space separates two pieces: a double or trailing space makes an empty piece,
// which parseInt8 refuses, and "[]" fails the same way.
errors::Result<core::Bytes> parseRawBytes(std::string_view text) {
  const std::string_view inner = trimAll(trimAll(text, '['), ']');
  core::Bytes out;
  size_t from = 0;
  for (;;) {
    const size_t to = inner.find(' ', from);
    const std::string_view piece = inner.substr(from, to == std::string_view::npos ? inner.npos : to - from);
    int8_t v = 0;
    if (auto err = parseInt8(piece, &v)) return errors::Fail(err);
    out.push_back(static_cast<char>(v));
    if (to == std::string_view::npos) break;
    from = to + 1;
  }
  return out;
}

std::unique_ptr<cli::Command> CodecCmd() {
  auto c = command("codec", "Tool for helping with debugging your application codec");
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) { return ValidateCmd(cmd, args); };

  auto list = command("list-interfaces", "List all registered interface type URLs");
  list->Long = "List all registered interface type URLs using the application codec";
  list->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> errors::Error {
    const Context ctx = GetClientContextFromCmd(cmd);
    // Without a registry in the context nothing is printed and the command still succeeds.
    if (const auto* reg = ctx.Codec.InterfaceRegistry()) {
      for (const std::string& name : reg->ListAllInterfaces()) cmd.OutOrStdout() << name << "\n";
    }
    return {};
  };
  c->AddCommand(std::move(list));

  auto impls = command("list-implementations [interface]", "List the registered type URLs for the provided interface");
  impls->Long =
      "List the registered type URLs that can be used for the provided interface name using the application codec";
  impls->Args = cli::ExactArgs(1);
  impls->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    const Context ctx = GetClientContextFromCmd(cmd);
    if (const auto* reg = ctx.Codec.InterfaceRegistry()) {
      for (const std::string& url : reg->ListImplementations(args[0])) cmd.OutOrStdout() << url << "\n";
    }
    return {};
  };
  c->AddCommand(std::move(impls));
  return c;
}

std::unique_ptr<cli::Command> PubkeyCmd() {
  auto c = command("pubkey [pubkey]", "Decode a pubkey from proto JSON");
  c->Long = "Decode a pubkey from proto JSON and display its address.";
  c->Example = fmt::format(
      "{} debug pubkey "
      "'{{\"@type\":\"/halvoro.crypto.secp256k1.PubKey\",\"key\":\"AurroA7jvfPd1AadmmOvWM2rJSwipXfRf8yD6pLbA2DJ\"}}'",
      appName());
  c->Args = cli::ExactArgs(1);
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    const Context ctx = GetClientContextFromCmd(cmd);
    // slot owns the decoded value and key below only borrows it, so slot must stay in scope while
    // key is used.
    std::shared_ptr<const codec::types::CachedValue> slot;
    if (auto err = ctx.Codec.UnmarshalInterfaceJSON(args[0], crypto::keys::PubKeyInterface(), &slot)) return err;
    const auto* key = dynamic_cast<const types::PubKey*>(slot.get());
    if (key == nullptr) return errors::New("the value is no public key");
    cmd.OutOrStdout() << "Address: " << core::HexUpper(key->Address()) << "\n";
    cmd.OutOrStdout() << "PubKey Hex: " << core::HexLower(key->Bytes()) << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> PubkeyRawCmd() {
  auto c = command("pubkey-raw [pubkey] -t [{ed25519, secp256k1}]",
                   "Decode an ED25519 or secp256k1 pubkey from hex, base64, or bech32");
  const std::string app = appName();
  c->Long = "Decode a pubkey from hex, base64, or bech32.";
  c->Example = fmt::format(
      "$ {0} debug pubkey-raw 8FCA9D6D1F80947FD5E9A05309259746F5F72541121766D5F921339DD061174A\n"
      "$ {0} debug pubkey-raw j8qdbR+AlH/V6aBTCSWXRvX3JUESF2bV+SEzndBhF0o=\n"
      "$ {0} debug pubkey-raw halvoropub167uhtjeq3l9f6mglsz28l40f5pfsjfvhgm6lwf2pzgtkd40eyyeem5rpza9qpvrx2w",
      app);
  c->Args = cli::ExactArgs(1);
  c->Flags().String(kFlagPubkeyType, "t", "ed25519", "Pubkey type to decode (oneof secp256k1, ed25519)");
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    const Context ctx = GetClientContextFromCmd(cmd);
    std::string keytype = cmd.Flags().GetString(kFlagPubkeyType).value_or("");
    // Lower-casing lets "ED25519" match. tolower is undefined for most negative values, hence the
    // unsigned char parameter.
    std::transform(keytype.begin(), keytype.end(), keytype.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (keytype != crypto::keys::kSecp256k1 && keytype != crypto::keys::kEd25519) {
      return types::ErrInvalidType.Wrap("invalid pubkey type, expected oneof ed25519 or secp256k1");
    }
    auto key = getPubKeyFromRawString(args[0], keytype);
    if (!key) return key.error();
    std::ostream& out = cmd.OutOrStdout();
    std::string consensus;
    // The consensus form is made before the first write, so a failure there prints nothing. Both
    // tests are needed because the parsed key may differ from the type asked for: 33 raw bytes
    // give secp256k1 under either setting.
    if ((*key)->Type() == crypto::keys::kEd25519 && keytype == crypto::keys::kEd25519) {
      auto cons = types::MarshalPubKey(types::Bech32PubKeyTypeConsPub, **key);
      if (!cons) return cons.error();
      consensus = std::move(*cons);
      out << "Hex: " << core::HexUpper((*key)->Bytes()) << "\n";
    }
    out << "Parsed key as " << (*key)->Type() << "\n";
    // The JSON, account and validator forms are all made before the address is printed, so an
    // error leaves that block out instead of cutting it short.
    auto json = lodexJSON(ctx, **key);
    if (!json) return json.error();
    auto acc = types::MarshalPubKey(types::Bech32PubKeyTypeAccPub, **key);
    if (!acc) return acc.error();
    auto val = types::MarshalPubKey(types::Bech32PubKeyTypeValPub, **key);
    if (!val) return val.error();
    out << "Address: " << core::HexUpper((*key)->Address()) << "\n";
    out << "JSON (base64): " << *json << "\n";
    out << "Bech32 Acc: " << *acc << "\n";
    out << "Bech32 Validator Operator: " << *val << "\n";
    if (keytype == crypto::keys::kEd25519) out << "Bech32 Validator Consensus: " << consensus << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> AddrCmd() {
  auto c = command("addr [address]", "Convert an address between hex and bech32");
  c->Long = "Convert an address between hex encoding and bech32.";
  c->Example = fmt::format(
      "{} debug addr "
      "halvoro1qqqsyqcyq5rqwzqfpg9scrgwpugpzysne93wpk",
      appName());
  c->Args = cli::ExactArgs(1);
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) -> errors::Error {
    // The same bytes are shown under all three prefixes whichever form came in, so an account
    // address also yields its validator and consensus spelling.
    auto addr = parseAddress(args[0]);
    if (!addr) return addr.error();
    std::ostream& out = cmd.OutOrStdout();
    out << "Address: " << byteList(*addr) << "\n";
    out << "Address (hex): " << core::HexUpper(*addr) << "\n";
    out << "Bech32 Acc: " << types::AccAddress(*addr).String() << "\n";
    out << "Bech32 Val: " << types::ValAddress(*addr).String() << "\n";
    out << "Bech32 Con: " << types::ConsAddress(*addr).String() << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> RawBytesCmd() {
  auto c = command("raw-bytes <raw-bytes>", "Convert raw bytes output (eg. [10 21 13 255]) to hex");
  c->Long = "Convert raw-bytes to hex.";
  c->Example = fmt::format("{} debug raw-bytes '[72 101 108 108 111 44 32 112 108 97 121 103 114 111 117 110 100]'",
                           appName());
  c->Args = cli::ExactArgs(1);
  c->RunE = [](cli::Command&, const std::vector<std::string>& args) -> errors::Error {
    auto bytes = parseRawBytes(args[0]);
    if (!bytes) return bytes.error();
    // The process's standard output itself, not the command's.
    std::cout << core::HexUpper(*bytes) << "\n" << std::flush;
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> PrefixesCmd() {
  auto c = command("prefixes", "List prefixes used for Human-Readable Part (HRP) in Bech32");
  c->Long = "List prefixes used in Bech32 addresses.";
  c->Example = fmt::format("$ {} debug prefixes", appName());
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> errors::Error {
    // The prefixes are read when the command runs, so changes made to the global config after the
    // tree was built are shown.
    const types::Config& cfg = types::GetConfig();
    cmd.OutOrStdout() << "Bech32 Acc: " << cfg.GetBech32AccountAddrPrefix() << "\n"
                      << "Bech32 Val: " << cfg.GetBech32ValidatorAddrPrefix() << "\n"
                      << "Bech32 Con: " << cfg.GetBech32ConsensusAddrPrefix() << "\n";
    return {};
  };
  return c;
}

// Each call builds a fresh tree and hands it to the caller, who owns it; the subcommands move into
// their parent.
std::unique_ptr<cli::Command> Cmd() {
  auto c = command("debug", "Tool for helping with debugging your application");
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) { return ValidateCmd(cmd, args); };
  c->AddCommand(CodecCmd());
  c->AddCommand(PubkeyCmd());
  c->AddCommand(PubkeyRawCmd());
  c->AddCommand(AddrCmd());
  c->AddCommand(RawBytesCmd());
  c->AddCommand(PrefixesCmd());
  return c;
}

}  // namespace framework::client::debug
