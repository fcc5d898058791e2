// The Secret Service store over libsecret's password calls.
#include <libsecret/secret.h>

#include <algorithm>

#include "framework/crypto/keyring/entry.h"
#include "framework/crypto/keyring/os_stores.h"
#include "framework/crypto/keyring/session_bus.h"

namespace framework::crypto::keyring {
namespace {

// Names the service both as the destination of the calls in Keys() and as the name
// SecretServiceAvailable() looks for.
constexpr const char* kSecrets = "org.freedesktop.secrets";
// Bounds one D-Bus call, not a whole listing: Keys() makes one search call plus one call per item,
// so 3 items can wait up to 4 x 10 s. The libsecret calls in Get, Set and Remove do not take it.
constexpr int kCallTimeoutMs = 10000;

// Items are matched on their two attributes alone, not on the schema name,
// so that other tools (secret-tool) find and make the same items.
const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    // Zeroing the struct matters: libsecret reads the attribute list up to the first entry with a
    // null name, here the third.
    SecretSchema s{};
    s.name = "org.quorvane.Keyring";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "key";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// Every call first sets up libsecret's shared session bus connection through
// KeepSharedSessionBus(), so that a bus going away fails the call, not the
// process.
class SecretServiceStore final : public Store {
 public:
  SecretServiceStore(std::string service, std::string lock_dir)
      : service_(std::move(service)), lock_dir_(std::move(lock_dir)) {}

  errors::Result<core::Bytes> Get(std::string_view key) const override {
    if (errors::Error err = KeepSharedSessionBus()) return errors::Fail(err);
    // A string_view need not end in a null byte, and libsecret takes C strings, so the key is
    // copied first.
    std::string k(key);
    GError* err = nullptr;
    gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &err, "service", service_.c_str(), "key",
                                                k.c_str(), nullptr);
    // A null secret has two meanings, so the error is tested first: with err set the call failed,
    // without it no item matched.
    if (err) return errors::Fail(FromGError(err));
    if (!secret) return errors::Fail(ErrItemNotFound());
    auto data = DecodeEntry(secret);
    // The string belongs to libsecret and needs its own free function. It must stay alive until
    // DecodeEntry has read it.
    secret_password_free(secret);
    return data;
  }
  errors::Error Set(std::string_view key, core::BytesView data) override {
    if (errors::Error err = KeepSharedSessionBus()) return err;
    std::string k(key), text = EncodeEntry(key, data);
    GError* err = nullptr;
    // The key serves twice, as the item's label and as its "key" attribute. Storing under
    // attributes that already match an item updates that item instead of adding a second one.
    gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, k.c_str(), text.c_str(), nullptr,
                                             &err, "service", service_.c_str(), "key", k.c_str(), nullptr);
    std::fill(text.begin(), text.end(), '\0');
    if (!ok) return FromGError(err);
    return {};
  }
  errors::Error Remove(std::string_view key) override {
    if (errors::Error err = KeepSharedSessionBus()) return err;
    std::string k(key);
    GError* err = nullptr;
    // FALSE without an error means that nothing matched, so removing an absent key is reported as
    // ErrItemNotFound and not as success.
    gboolean removed = secret_password_clear_sync(Schema(), nullptr, &err, "service", service_.c_str(), "key",
                                                  k.c_str(), nullptr);
    if (err) return FromGError(err);
    if (!removed) return ErrItemNotFound();
    return {};
  }
  // Listed over the service's own D-Bus calls: libsecret's search makes a
  // proxy object per item, whose set-up it never frees.
  errors::Result<std::vector<std::string>> Keys() const override {
    // This connection is private and closes when `bus` leaves scope, so the shared connection and
    // its exit setting play no part here.
    auto bus = SessionBus();
    if (!bus) return errors::Fail(bus.error());
    GVariantBuilder attrs;
    g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
    // Only the service attribute is given, so the search matches the items of every key under this
    // service.
    g_variant_builder_add(&attrs, "{ss}", "service", service_.c_str());
    GError* err = nullptr;
    GVariant* found = g_dbus_connection_call_sync(bus->get(), kSecrets, "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "SearchItems",
                                                  g_variant_new("(a{ss})", &attrs), G_VARIANT_TYPE("(aoao)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
    if (!found) return errors::Fail(FromGError(err));
    std::vector<std::string> out;
    // Unlocked and locked items alike: a key's name is no secret.
    for (int list = 0; list < 2; ++list) {
      GVariantIter* it = nullptr;
      // "ao" allocates a new iterator, which must be freed on the early return below as well as
      // after the loop. Child 0 holds the unlocked paths, child 1 the locked ones.
      g_variant_get_child(found, list, "ao", &it);
      const gchar* path = nullptr;
      while (g_variant_iter_next(it, "&o", &path)) {
        GVariant* prop = g_dbus_connection_call_sync(
            bus->get(), kSecrets, path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
        // One item that cannot be read fails the whole listing, so a caller gets no partial list
        // that looks complete. An item deleted after the search can cause this.
        if (!prop) {
          g_variant_iter_free(it);
          g_variant_unref(found);
          return errors::Fail(FromGError(err));
        }
        GVariant* value = nullptr;
        g_variant_get(prop, "(v)", &value);
        const gchar* key = nullptr;
        // "&s" borrows the text from `value`, so it is copied into `out` before the unref. Items
        // without a "key" attribute are skipped, and duplicate names are kept.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}")) && g_variant_lookup(value, "key", "&s", &key))
          out.emplace_back(key);
        g_variant_unref(value);
        g_variant_unref(prop);
      }
      g_variant_iter_free(it);
    }
    g_variant_unref(found);
    return out;
  }
  errors::Result<std::unique_ptr<Lock>> LockWrites() override { return LockDir(lock_dir_); }

 private:
  std::string service_, lock_dir_;
};

}  // namespace

// Asks the bus about the name without calling the service itself, so a service that is merely
// activatable counts as available.
errors::Error SecretServiceAvailable() {
  auto bus = SessionBus();
  if (!bus) return bus.error();
  return BusOffers(bus->get(), kSecrets);
}

std::unique_ptr<Store> NewSecretServiceStore(std::string service, std::string lock_dir) {
  return std::make_unique<SecretServiceStore>(std::move(service), std::move(lock_dir));
}

}  // namespace framework::crypto::keyring
