// The parts of adding genesis accounts that need no account types: the
// bulk input record and the choice of account a record makes.
#ifndef FRAMEWORK_X_GENUTIL_ACCOUNTS_H_
#define FRAMEWORK_X_GENUTIL_ACCOUNTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// First: the transaction headers name framework::types::tx as types::tx,
// which the account module's types namespace would hide.
#include "framework/x/genutil/gentx.h"

#include "framework/codec/proto_codec.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/x/auth/types/account.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::genutil {

// One element of a bulk input: {"address", "coins", "vesting_amt",
// "vesting_start", "vesting_end", "module_name"}, the last four left out
// when empty or 0; each coin {"denom","amount"} with the amount a decimal
// string.
struct GenesisAccount {
  std::string Address;
  framework::types::Coins Coins;
  framework::types::Coins VestingAmt;
  int64_t VestingStart = 0;
  int64_t VestingEnd = 0;
  std::string ModuleName;
};

// A JSON array of records (outside input: every malformed member is an
// error naming it; unknown members are refused). Coins are taken as
// written; their checks come with the account's own validation.
errors::Result<std::vector<GenesisAccount>> ParseGenesisAccounts(std::string_view json);
// The array in the same form.
std::string MarshalGenesisAccounts(const std::vector<GenesisAccount>& accounts);

// Which account a balance and its vesting parameters make.
enum class GenesisAccountKind { kBase, kModule, kDelayedVesting, kContinuousVesting };

struct GenesisAccountPlan {
  GenesisAccountKind Kind = GenesisAccountKind::kBase;
  framework::types::Coins Balance;  // sorted by denomination
  framework::types::Coins Vesting;  // sorted; empty unless vesting
  int64_t Start = 0;                // continuous vesting only
  int64_t End = 0;                  // vesting only
  std::string ModuleName;           // module accounts only
};

// A vesting amount with a non-zero coin makes a vesting account: it fails
// "vesting amount cannot be greater than total amount" when the balance is
// all zero or some vesting coin exceeds the balance in its denomination;
// then start 0 and end set give a delayed account, both set a continuous
// one, and end 0 fails "invalid vesting parameters; must supply start and
// end time or end time". Otherwise a module name makes a module account,
// and anything else a base account.
errors::Result<GenesisAccountPlan> PlanGenesisAccount(framework::types::Coins balance,
                                                      framework::types::Coins vesting, int64_t vesting_start,
                                                      int64_t vesting_end, std::string module_name);

// The genesis account of an address and its balance: a base account
// (number and sequence 0, no key), a module account of the plan's name
// (address derived from it, permissions "burner" and "minter"), or a
// delayed or continuous vesting account. In order: the vesting record
// ("failed to create base vesting account: <cause>"), PlanGenesisAccount's
// checks, then the account's own validation ("failed to validate new
// genesis account: <cause>").
struct NewGenesisAccountResult {
  auth::types::GenesisAccountPtr Account;
  GenesisAccountPlan Plan;
};
errors::Result<NewGenesisAccountResult> NewGenesisAccount(const framework::types::AccAddress& address,
                                                          framework::types::Coins balance,
                                                          framework::types::Coins vesting, int64_t vesting_start,
                                                          int64_t vesting_end, std::string module_name);

// Adds one account with its balance to the genesis file at `path` and adds
// the coins to the bank supply; the file is replaced whole, and any failure
// leaves it as it was. With `append`, an address that already has an
// account gets the coins added to its balance instead; an existing account
// with no balance entry is refused ("account %s has no balance in the
// genesis state"), since adding to it would write a file the bank refuses.
// The texts are coins ("10stake,4uvarn"; empty for none).
errors::Error AddGenesisAccount(const codec::ProtoCodec& cdc, const framework::types::AccAddress& address,
                                bool append, const std::string& path, std::string_view amount,
                                std::string_view vesting_amount, int64_t vesting_start, int64_t vesting_end,
                                const std::string& module_name);

// The bulk form: every record in order, one rewrite at the end, the sum of
// all records' coins added to the supply. An address given twice in the
// input is refused ("duplicate account %s in the input"), as is one that
// names an existing account without a balance entry; nothing is written
// on any failure.
errors::Error AddGenesisAccounts(const codec::ProtoCodec& cdc, const x::tx::signing::AddressCodec& address_codec,
                                 const std::vector<GenesisAccount>& accounts, bool append, const std::string& path);

}  // namespace framework::x::genutil

#endif  // FRAMEWORK_X_GENUTIL_ACCOUNTS_H_
