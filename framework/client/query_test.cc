/*
 * Checks how pagination flags become a PageRequest, which flags AddPaginationFlagsToCmd registers,
 * and how a gas setting is parsed. The pagination tests let the flags helper register its flags on
 * a command, set some of them as text and compare what is read back. The tables attach each row's
 * input to its assertions, so a failing row can be told from the others.
 */
#include "framework/client/query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "framework/client/flags/flags.h"
#include "framework/types/errors.h"

namespace framework::client {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Rows that set no limit expect 100, the registered default, and not zero. Page 3 with limit 10
// gives 10 × 2 = 20. In the error rows offset and limit are fillers that are not compared.
TEST(PageRequest, FlagsBecomeThePageRequest) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> set;
    std::string error;  // empty: success
    uint64_t offset;
    uint64_t limit;
  } cases[] = {
      {{}, "", 0, 100},
      {{{"page", "3"}, {"limit", "10"}}, "", 20, 10},
      {{{"page", "1"}, {"offset", "5"}}, "", 5, 100},
      {{{"page", "2"}, {"offset", "5"}}, "page and offset cannot be used together: invalid request", 0, 0},
      {{{"page", "0"}, {"offset", "7"}, {"limit", "3"}}, "", 7, 3},
      {{{"page", "5"}, {"limit", "0"}}, "", 0, 0},
      // The largest products that fit are kept as they are.
      {{{"page", std::to_string(kMax)}, {"limit", "1"}}, "", kMax - 1, 1},
      {{{"page", "6148914691236517206"}, {"limit", "3"}}, "", kMax, 3},
      // One past: (page − 1) × limit is 2^64, which a wrapping product takes
      // for offset 0, the first page.
      {{{"page", "4611686018427387905"}, {"limit", "4"}},
       "page 4611686018427387905 with limit 4 is out of range: invalid request", 0, 0},
      {{{"page", "6148914691236517207"}, {"limit", "3"}},
       "page 6148914691236517207 with limit 3 is out of range: invalid request", 0, 0},
      {{{"page", std::to_string(kMax)}, {"limit", std::to_string(kMax)}},
       "page 18446744073709551615 with limit 18446744073709551615 is out of range: invalid request", 0, 0},
  };
  for (const Case& c : cases) {
    // A new command for each row keeps a flag set by one row from reaching the next.
    cli::Command cmd;
    cmd.Use = "balances";
    flags::AddPaginationFlagsToCmd(cmd, "all balances");
    std::string what;
    for (const auto& [name, value] : c.set) {
      // Set returns an error that tests false on success, hence ASSERT_FALSE.
      ASSERT_FALSE(cmd.Flags().Set(name, value)) << name;
      what += std::string(name) + "=" + value + " ";
    }
    auto got = ReadPageRequest(cmd.Flags());
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << what;
      EXPECT_EQ(got.error().Message(), c.error) << what;
      // Message and identity are checked apart: wrapping adds text in front, yet errors::Is must
      // still find ErrInvalidRequest.
      EXPECT_TRUE(errors::Is(got.error(), types::ErrInvalidRequest)) << what;
      // A failed result holds no request, so the value checks below must not run.
      continue;
    }
    ASSERT_TRUE(got) << what << got.error().Message();
    EXPECT_EQ(got->offset(), c.offset) << what;
    EXPECT_EQ(got->limit(), c.limit) << what;
  }
}

TEST(PageRequest, KeyIsTheTypedTextAndMissingFlagsReadAsZero) {
  cli::Command cmd;
  flags::AddPaginationFlagsToCmd(cmd, "votes");
  // This text is also valid base64, so a reader that decoded it would give another key and fail
  // the comparison below.
  ASSERT_FALSE(cmd.Flags().Set("page-key", "AQI="));
  ASSERT_FALSE(cmd.Flags().Set("count-total", "true"));
  ASSERT_FALSE(cmd.Flags().Set("reverse", "true"));
  auto got = ReadPageRequest(cmd.Flags());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key(), "AQI=");  // not base64-decoded
  EXPECT_TRUE(got->count_total());
  EXPECT_TRUE(got->reverse());

  // With no flags registered, all fields take the zero path of the reader: limit is 0 here, while
  // a registered but unset limit reads as 100.
  cli::FlagSet bare;
  auto zero = ReadPageRequest(bare);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->limit(), 0u);
  EXPECT_EQ(zero->offset(), 0u);
  EXPECT_EQ(zero->key(), "");
}

// Pins names, types, defaults and help texts. The word passed in ("delegations") appears in each
// usage except that of reverse.
TEST(PageRequest, PaginationFlagsAndTheirHelp) {
  cli::Command cmd;
  flags::AddPaginationFlagsToCmd(cmd, "delegations");
  struct Want {
    const char* name;
    const char* type;
    const char* def;
    const char* usage;
  } want[] = {
      {"page", "uint", "1", "pagination page of delegations to query for. This sets offset to a multiple of limit"},
      {"page-key", "string", "", "pagination page-key of delegations to query for"},
      {"offset", "uint", "0", "pagination offset of delegations to query for"},
      {"limit", "uint", "100", "pagination limit of delegations to query for"},
      {"count-total", "bool", "false", "count total number of records in delegations to query for"},
      {"reverse", "bool", "false", "results are sorted in descending order"},
  };
  for (const Want& w : want) {
    const cli::Flag* f = cmd.Flags().Lookup(w.name);
    // This has to be an ASSERT, since the next lines dereference the pointer.
    ASSERT_NE(f, nullptr) << w.name;
    EXPECT_EQ(f->Value->Type(), w.type) << w.name;
    EXPECT_EQ(f->DefValue, w.def) << w.name;
    EXPECT_EQ(f->Usage, w.usage) << w.name;
  }
  // The loop looks up just the listed names; the count catches an additional flag it would miss.
  EXPECT_EQ(cmd.Flags().Sorted().size(), 6u);
}

// Empty text gives the default of 200000, and only the exact lower-case "auto" turns simulation
// on. Numbers must be plain digits: a sign, a space or a fraction fails. 2^64 − 1 is the largest
// value accepted, and one more is an error instead of wrapping to 0.
TEST(PageRequest, ParseGasSetting) {
  struct Case {
    const char* text;
    bool ok;
    bool simulate;
    uint64_t gas;
  } cases[] = {
      {"", true, false, 200000},
      {"auto", true, true, 0},
      {"0", true, false, 0},
      {"12345", true, false, 12345},
      {"18446744073709551615", true, false, kMax},
      {"18446744073709551616", false, false, 0},
      {"-1", false, false, 0},
      {"1.5", false, false, 0},
      {"AUTO", false, false, 0},
      {" 5", false, false, 0},
      {"+5", false, false, 0},
  };
  for (const Case& c : cases) {
    auto got = flags::ParseGasSetting(c.text);
    if (!c.ok) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Message(), "gas must be either integer or auto") << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->Simulate, c.simulate) << c.text;
    EXPECT_EQ(got->Gas, c.gas) << c.text;
  }
}

}  // namespace
}  // namespace framework::client
