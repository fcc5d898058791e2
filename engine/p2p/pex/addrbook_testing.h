// Test helpers of the address book and the peer exchange: addresses by
// number, and a fixture with a virtual clock and a book file in a fresh
// temporary folder.
#ifndef ENGINE_P2P_PEX_ADDRBOOK_TESTING_H_
#define ENGINE_P2P_PEX_ADDRBOOK_TESTING_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "engine/p2p/conn/clock.h"
#include "engine/p2p/pex/addrbook.h"

namespace engine::p2p::pex::testing {

// A valid node ID (40 hex digits) made from a number.
inline std::string IDOf(int i) { return fmt::format("{:040x}", i); }

inline NetAddress Addr(const std::string& id, const std::string& ip, uint16_t port = 26656) {
  NetAddress a;
  a.ID = id;
  auto parsed = libs::net::IP::Parse(ip);
  if (parsed) a.IP = parsed->To16();
  a.Port = port;
  return a;
}

class BookFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          fmt::format("qv-addrbook-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->random_seed() + counter()++);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    path = (dir / "addrbook.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::shared_ptr<addrBook> NewBook(bool strict) { return NewAddrBook(path, strict, &clock); }

  // `n` addresses of distinct groups (each its own source), numbered from
  // `first`; the first `nOld` of them are marked good.
  static void FillSpread(addrBook& book, int n, int nOld, int first = 0) {
    for (int i = 0; i < n; ++i) {
      const int k = first + i;
      const NetAddress a = Addr(IDOf(k), fmt::format("{}.{}.1.1", k / 250 + 1, k % 250));
      ASSERT_FALSE(book.AddAddress(a, a)) << a.String();
      if (i < nOld) book.MarkGood(a.ID);
    }
  }

  static std::string ReadFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void WriteFile(const std::string& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
  }

  conn::VirtualClock clock;
  std::filesystem::path dir;
  std::string path;

 private:
  static int& counter() {
    static int c = 0;
    return c;
  }
};

}  // namespace engine::p2p::pex::testing

#endif  // ENGINE_P2P_PEX_ADDRBOOK_TESTING_H_
