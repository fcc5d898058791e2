/*
 * Builds grants and messages from addresses and an allowance, unpacks the allowance again, and
 * checks single grants and whole genesis states. An allowance travels packed in an Any, so the
 * checks first unpack it and then ask the object itself to validate. Genesis checking can also
 * take marks read from the raw JSON, since an explicit empty spend limit is lost once the text is
 * a protobuf message: GivenEmptySpendLimits reads them, and ValidateGenesis applies them by grant
 * index.
 */
#include "framework/x/feegrant/grant.h"

#include <set>
#include <string>

#include "framework/core/json_value.h"
#include "framework/types/errors.h"
#include "framework/x/feegrant/errors.h"

namespace framework::x::feegrant {

using framework::types::ErrInvalidAddress;

errors::Result<Grant> NewGrant(const AccAddress& granter, const AccAddress& grantee, const FeeAllowanceI& allowance) {
  auto any = PackAllowance(allowance);
  if (!any) return errors::Fail(any.error());
  Grant g;
  g.set_granter(granter.String());
  g.set_grantee(grantee.String());
  *g.mutable_allowance() = std::move(*any);
  return g;
}

errors::Result<AllowancePtr> GetGrant(const Grant& g) {
  if (!g.has_allowance()) return errors::Fail(ErrNoAllowance.Wrap("failed to get allowance"));
  auto a = UnpackAllowance(g.allowance());
  // The cause of a failed unpack is replaced by the same text as a missing allowance, so callers
  // cannot tell the two apart.
  if (!a) return errors::Fail(ErrNoAllowance.Wrap("failed to get allowance"));
  return a;
}

errors::Error ValidateGrant(const Grant& g) {
  if (g.granter().empty()) return ErrInvalidAddress.Wrap("missing granter address");
  if (g.grantee().empty()) return ErrInvalidAddress.Wrap("missing grantee address");
  if (g.grantee() == g.granter()) return ErrInvalidAddress.Wrap("cannot self-grant fee authorization");
  auto a = GetGrant(g);
  if (!a) return a.error();
  return (*a)->ValidateBasic();
}

errors::Result<fpb::MsgGrantAllowance> NewMsgGrantAllowance(const FeeAllowanceI& allowance, const AccAddress& granter,
                                                            const AccAddress& grantee) {
  auto any = PackAllowance(allowance);
  if (!any) return errors::Fail(any.error());
  fpb::MsgGrantAllowance m;
  m.set_granter(granter.String());
  m.set_grantee(grantee.String());
  *m.mutable_allowance() = std::move(*any);
  return m;
}

errors::Result<AllowancePtr> GetFeeAllowanceI(const fpb::MsgGrantAllowance& msg) {
  if (!msg.has_allowance()) return errors::Fail(ErrNoAllowance.Wrap("failed to get allowance"));
  auto a = UnpackAllowance(msg.allowance());
  if (!a) return errors::Fail(ErrNoAllowance.Wrap("failed to get allowance"));
  return a;
}

fpb::MsgRevokeAllowance NewMsgRevokeAllowance(const AccAddress& granter, const AccAddress& grantee) {
  fpb::MsgRevokeAllowance m;
  m.set_granter(granter.String());
  m.set_grantee(grantee.String());
  return m;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The lead byte gives the length of a UTF-8 sequence: C3 A9 has n = 2 and is copied whole. A
    // byte that cannot lead, or a sequence cut off by the end of s, is written as one hex escape,
    // so FF becomes \xff and the loop goes on with the next byte.
    size_t n = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    if (ok) {
      out.append(s.substr(i, n));
      // The loop adds one more, so a two-byte sequence advances i by 2 in all.
      i += n - 1;
      continue;
    }
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  out.push_back('"');
  return out;
}

namespace {

// Makes the innermost basic limit a given empty one.
void MarkGivenEmpty(FeeAllowanceI& a) {
  if (auto* b = dynamic_cast<BasicAllowance*>(&a)) {
    b->SetSpendLimit(Coins());
  } else if (auto* p = dynamic_cast<PeriodicAllowance*>(&a)) {
    p->SetBasicSpendLimit(Coins());
  } else if (auto* w = dynamic_cast<AllowedMsgAllowance*>(&a)) {
    // A message filter holds another allowance, so the mark is passed inward until a basic or
    // periodic one is reached; if the inner one cannot be read, nothing is marked.
    if (auto inner = w->GetAllowance()) MarkGivenEmpty(**inner);
  }
}

bool EmptyLimitIn(const core::JSONValue& allowance, int depth) {
  // The depth counts message filters around the allowance: ten of them are followed, an eleventh
  // gives false, which bounds the recursion on nested input.
  if (!allowance.IsObject() || depth > 10) return false;
  const auto* type = allowance.Find("@type");
  if (type == nullptr) return false;
  auto emptyList = [](const core::JSONValue* basic) {
    const auto* sl = basic && basic->IsObject() ? basic->Find("spend_limit") : nullptr;
    return sl != nullptr && sl->IsArray() && sl->items.empty();
  };
  if (type->text == "/halvoro.feegrant.v1beta1.BasicAllowance") return emptyList(&allowance);
  if (type->text == "/halvoro.feegrant.v1beta1.PeriodicAllowance") return emptyList(allowance.Find("basic"));
  if (type->text == "/halvoro.feegrant.v1beta1.AllowedMsgAllowance") {
    const auto* inner = allowance.Find("allowance");
    return inner != nullptr && EmptyLimitIn(*inner, depth + 1);
  }
  return false;
}

}  // namespace

std::vector<bool> GivenEmptySpendLimits(std::string_view genesisJSON) {
  std::vector<bool> out;
  auto doc = core::ParseJSON(genesisJSON);
  if (!doc || !doc->IsObject()) return out;
  const auto* list = doc->Find("allowances");
  if (list == nullptr || !list->IsArray()) return out;
  for (const auto& g : list->items) {
    const auto* a = g.IsObject() ? g.Find("allowance") : nullptr;
    // An entry is added even for an item that is no object, so index i here stays in step with
    // grant i.
    out.push_back(a != nullptr && EmptyLimitIn(*a, 0));
  }
  return out;
}

errors::Error ValidateGenesis(const GenesisState& gs) { return ValidateGenesis(gs, {}); }

errors::Error ValidateGenesis(const GenesisState& gs, const std::vector<bool>& givenEmpty) {
  std::set<std::string, std::less<>> seen;
  for (int i = 0; i < gs.allowances_size(); ++i) {
    const auto& g = gs.allowances(i);
    // The separator keeps the pairs ab, c and a, bc apart.
    std::string key = g.granter() + "|" + g.grantee();
    if (!seen.insert(std::move(key)).second) {
      return errors::Newf("duplicate feegrant found from granter {} to grantee {}", Quote(g.granter()),
                          Quote(g.grantee()));
    }
    auto a = GetGrant(g);
    if (!a) return a.error();
    // Marks may be fewer than the grants, or missing altogether; grants without one count as
    // unmarked. The mark must be set before ValidateBasic, which is what reports it.
    if (static_cast<size_t>(i) < givenEmpty.size() && givenEmpty[i]) MarkGivenEmpty(**a);
    if (auto err = (*a)->ValidateBasic()) return err;
  }
  return {};
}

}  // namespace framework::x::feegrant
