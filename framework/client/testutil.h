// Fakes the client's tests share.
#ifndef FRAMEWORK_CLIENT_TESTUTIL_H_
#define FRAMEWORK_CLIENT_TESTUTIL_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/crypto/keyring/keyring.h"
#include "framework/types/pubkey.h"

namespace framework::client::testutil {

// Keys by name, with their addresses.
class FakeKeyring final : public crypto::keyring::Keyring {
 public:
  // The address is stored as given and not derived from key material, so a test can pick whatever
  // bytes it wants to look up.
  struct TestPub final : types::PubKey {
    explicit TestPub(core::Bytes a) : addr(std::move(a)) {}
    core::Bytes Address() const override { return addr; }
    core::Bytes addr;
  };
  // Adding a name that is already present replaces its record, address and type included.
  void Add(std::string name, core::Bytes addr, crypto::keyring::KeyType type = crypto::keyring::KeyType::kLocal) {
    records_[name] = {name, std::make_shared<TestPub>(std::move(addr)), type};
  }
  errors::Result<crypto::keyring::Record> Key(std::string_view uid) const override {
    // Counted before the search, so a failed lookup counts too. The counter is mutable because
    // both lookups are const.
    ++lookups;
    auto it = records_.find(std::string(uid));
    // The name asked for is part of the message: a missing "bob" gives "bob.info: key not found".
    if (it == records_.end()) return errors::Fail(errors::Newf("{}.info: key not found", uid));
    return it->second;
  }
  errors::Result<crypto::keyring::Record> KeyByAddress(const types::AccAddress& a) const override {
    ++lookups;
    // A linear scan in name order, since the map is sorted by name. If "alice" and "bob" were
    // added with the same address, the record of "alice" is returned.
    for (const auto& [_, r] : records_) {
      if (r.PubKey->Address() == a.Bytes()) return r;
    }
    return errors::Fail(errors::New("key with address not found"));
  }
  // This and the two account makers below exist to satisfy the interface. They return an error and
  // leave the records as they were.
  errors::Error Delete(std::string_view) override { return errors::New("unused"); }
  errors::Result<crypto::keyring::Record> NewAccount(std::string_view, std::string_view, std::string_view,
                                                     std::string_view, const crypto::keyring::SignatureAlgo&) override {
    return errors::Fail(errors::New("unused"));
  }
  errors::Result<std::pair<crypto::keyring::Record, std::string>> NewMnemonic(std::string_view,
                                                                               crypto::keyring::Language,
                                                                               std::string_view, std::string_view,
                                                                               const crypto::keyring::SignatureAlgo&) override {
    return errors::Fail(errors::New("unused"));
  }

  // How many times a key was looked up.
  mutable int lookups = 0;

 private:
  std::map<std::string, crypto::keyring::Record> records_;
};

}  // namespace framework::client::testutil

#endif  // FRAMEWORK_CLIENT_TESTUTIL_H_
