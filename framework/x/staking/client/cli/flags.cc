// The flag sets the staking commands share with each other and with the
// genesis-transaction command: one definition, one help text per flag.
#include <string>

#include "framework/x/staking/client/cli/tx.h"
#include "framework/x/staking/types/validator.h"

namespace framework::x::staking::client::cli {

namespace {

using ::framework::cli::FlagSet;

struct TextFlag {
  const char* name;
  const char* usage;
};

// One default serves the whole set. Rates and amounts are text flags too: nothing is parsed here,
// and an empty value lets the commands see that the flag was not given.
std::unique_ptr<FlagSet> TextFlags(std::initializer_list<TextFlag> flags, const std::string& def = "") {
  auto fs = std::make_unique<FlagSet>();
  for (const auto& f : flags) fs->String(f.name, "", def, f.usage);
  return fs;
}

}  // namespace

std::unique_ptr<FlagSet> FlagSetCommissionCreate() {
  return TextFlags({{FlagCommissionRate, "The initial commission rate percentage"},
                    {FlagCommissionMaxRate, "The maximum commission rate percentage"},
                    {FlagCommissionMaxChangeRate, "The maximum commission change rate percentage (per day)"}});
}

std::unique_ptr<FlagSet> FlagSetMinSelfDelegation() {
  return TextFlags({{FlagMinSelfDelegation, "The minimum self delegation required on the validator"}});
}

std::unique_ptr<FlagSet> FlagSetAmount() { return TextFlags({{FlagAmount, "Amount of coins to bond"}}); }

std::unique_ptr<FlagSet> FlagSetPublicKey() {
  return TextFlags({{FlagPubKey, "The validator's Protobuf JSON encoded public key"}});
}

// The default is a marker instead of an empty text, so a field left alone differs from one the
// user sets to "".
std::unique_ptr<FlagSet> flagSetDescriptionEdit() {
  return TextFlags({{FlagNewMoniker, "The validator's name"},
                    {FlagIdentity, "The (optional) identity signature (ex. UPort or Keybase)"},
                    {FlagWebsite, "The validator's (optional) website"},
                    {FlagSecurityContact, "The validator's (optional) security contact email"},
                    {FlagDetails, "The validator's (optional) details"}},
                   std::string(types::DoNotModifyDesc));
}

std::unique_ptr<FlagSet> flagSetCommissionUpdate() {
  return TextFlags({{FlagCommissionRate, "The new commission rate percentage"}});
}

// Moves the flag values out of `from`, which is used up afterwards and must not be parsed or read.
// Callers pass a set made on the spot; it lives until the end of that statement, which is long
// enough.
void AddFlagSet(FlagSet& to, FlagSet& from) {
  for (::framework::cli::Flag* f : from.Sorted()) {
    // On a name clash the flag already in `to` wins, with its own default and help text.
    if (to.Lookup(f->Name)) continue;
    auto copy = std::make_unique<::framework::cli::Flag>();
    copy->Name = f->Name;
    copy->Shorthand = f->Shorthand;
    copy->Usage = f->Usage;
    copy->DefValue = f->DefValue;
    copy->NoOptDefVal = f->NoOptDefVal;
    copy->Value = std::move(f->Value);
    to.Add(std::move(copy));
  }
}

}  // namespace framework::x::staking::client::cli
