// The KDE Wallet store: our client of the wallet daemon's D-Bus interface.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "framework/crypto/keyring/entry.h"
#include "framework/crypto/keyring/os_stores.h"
#include "framework/crypto/keyring/session_bus.h"

namespace framework::crypto::keyring {
namespace {

constexpr const char* kService = "org.kde.kwalletd5";
constexpr const char* kPath = "/modules/kwalletd5";
constexpr const char* kInterface = "org.kde.KWallet";
// Opening a wallet can wait on the person unlocking it.
constexpr int kOpenTimeoutMs = 120000;
constexpr int kCallTimeoutMs = 10000;
// Limit on the text read back for one entry, 1,048,576 bytes. Get refuses a longer text before
// decoding it; a text of exactly this size still passes.
constexpr size_t kMaxEntry = 1 << 20;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Each operation except LockWrites first gets the wallet handle through Handle, then makes one
// D-Bus call through Call, which takes the connection from Bus. mu_ guards bus_ and handle_ and is
// not held during a D-Bus method call.
class KWalletStore final : public Store {
 public:
  KWalletStore(std::string wallet, std::string app, std::string folder, std::string lock_dir)
      : wallet_(std::move(wallet)), app_(std::move(app)), folder_(std::move(folder)), lock_dir_(std::move(lock_dir)) {}

  errors::Result<core::Bytes> Get(std::string_view key) const override {
    auto h = Handle();
    if (!h) return errors::Fail(h.error());
    // The key is a string_view and need not end in a NUL, so a temporary string supplies one.
    // g_variant_new copies its strings, so the temporary only has to last for this expression.
    auto reply = Call("readEntry", g_variant_new("(isss)", *h, folder_.c_str(), std::string(key).c_str(), app_.c_str()),
                      "(ay)");
    if (!reply) return errors::Fail(reply.error());
    // The child comes with a reference of its own, and data points into it, so the bytes are
    // copied into text before the unref.
    GVariant* bytes = g_variant_get_child_value(reply->get(), 0);
    gsize n = 0;
    const char* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &n, 1));
    // An empty array can come back as a null pointer, which must not reach the std::string
    // constructor.
    std::string text(data ? data : "", data ? n : 0);
    g_variant_unref(bytes);
    // The daemon answers a missing entry with no bytes.
    if (text.empty()) return errors::Fail(ErrItemNotFound());
    if (text.size() > kMaxEntry) return errors::Fail(errors::New("not a keyring entry"));
    auto out = DecodeEntry(text);
    std::fill(text.begin(), text.end(), '\0');
    return out;
  }
  errors::Error Set(std::string_view key, core::BytesView data) override {
    auto h = Handle();
    if (!h) return h.error();
    std::string text = EncodeEntry(key, data);
    // GLib copies the bytes here, so text can be overwritten once the call is done. The new value
    // is floating, and "@ay" below hands it to the argument tuple, which frees it.
    GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
    auto reply = Call("writeEntry",
                      g_variant_new("(iss@ays)", *h, folder_.c_str(), std::string(key).c_str(), value, app_.c_str()),
                      "(i)");
    std::fill(text.begin(), text.end(), '\0');
    if (!reply) return reply.error();
    gint32 rc = 0;
    g_variant_get(reply->get(), "(i)", &rc);
    if (rc != 0) return errors::Newf("kwallet: writing {} failed ({})", key, rc);
    return {};
  }
  errors::Error Remove(std::string_view key) override {
    auto h = Handle();
    if (!h) return h.error();
    auto reply =
        Call("removeEntry", g_variant_new("(isss)", *h, folder_.c_str(), std::string(key).c_str(), app_.c_str()), "(i)");
    if (!reply) return reply.error();
    gint32 rc = 0;
    g_variant_get(reply->get(), "(i)", &rc);
    // Any nonzero result is reported as a missing entry, whatever made the daemon refuse.
    if (rc != 0) return ErrItemNotFound();
    return {};
  }
  errors::Result<std::vector<std::string>> Keys() const override {
    auto h = Handle();
    if (!h) return errors::Fail(h.error());
    auto reply = Call("entryList", g_variant_new("(iss)", *h, folder_.c_str(), app_.c_str()), "(as)");
    if (!reply) return errors::Fail(reply.error());
    GVariantIter* it = nullptr;
    g_variant_get(reply->get(), "(as)", &it);
    std::vector<std::string> out;
    // "&s" lends a pointer into the reply instead of allocating, so each name is copied into out
    // while reply is still alive.
    const gchar* k = nullptr;
    while (g_variant_iter_next(it, "&s", &k)) out.emplace_back(k);
    g_variant_iter_free(it);
    return out;
  }
  errors::Result<std::unique_ptr<Lock>> LockWrites() override { return LockDir(lock_dir_); }

 private:
  // Takes ownership of a floating `args`.
  errors::Result<VariantPtr> Call(const char* method, GVariant* args, const char* reply_type,
                                  int timeout = kCallTimeoutMs) const {
    auto bus = Bus();
    if (!bus) {
      // Nothing has consumed the floating arguments on this path. Sinking turns the floating
      // reference into an owned one, and the unref then frees it.
      g_variant_unref(g_variant_ref_sink(args));
      return errors::Fail(bus.error());
    }
    GError* err = nullptr;
    // GLib checks the answer against reply_type and fails the call on a mismatch, so the callers
    // can unpack with the same format unchecked. The call also consumes the floating args.
    GVariant* reply = g_dbus_connection_call_sync(*bus, kService, kPath, kInterface, method, args,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr,
                                                  &err);
    if (!reply) return errors::Fail(errors::Wrap(FromGError(err), fmt::format("kwallet {}", method)));
    return VariantPtr(reply);
  }
  // Connects at first use. A failure is not remembered, so the next call tries again; the returned
  // pointer is borrowed from bus_.
  errors::Result<GDBusConnection*> Bus() const {
    std::lock_guard<std::mutex> l(mu_);
    if (!bus_) {
      auto b = SessionBus();
      if (!b) return errors::Fail(b.error());
      bus_ = std::move(*b);
    }
    return bus_.get();
  }
  // The wallet is opened once per store.
  errors::Result<gint32> Handle() const {
    {
      // The lock ends with this block because Call goes through Bus, which takes the same
      // non-recursive mutex; holding it would deadlock.
      std::lock_guard<std::mutex> l(mu_);
      if (handle_ >= 0) return handle_;
    }
    // "x" reads a 64-bit variadic argument, so the zero needs the cast to have the right width.
    auto reply = Call("open", g_variant_new("(sxs)", wallet_.c_str(), static_cast<gint64>(0), app_.c_str()), "(i)",
                      kOpenTimeoutMs);
    if (!reply) return errors::Fail(reply.error());
    gint32 h = -1;
    g_variant_get(reply->get(), "(i)", &h);
    // handle_ stays at -1 here, so the next operation asks to open the wallet again.
    if (h < 0) return errors::Fail(errors::Newf("kwallet: the wallet {} could not be opened", wallet_));
    std::lock_guard<std::mutex> l(mu_);
    handle_ = h;
    return h;
  }

  std::string wallet_, app_, folder_, lock_dir_;
  mutable std::mutex mu_;
  mutable BusPtr bus_;
  // Negative means not opened yet; 0 is a valid handle.
  mutable gint32 handle_ = -1;
};

}  // namespace

// Asks only about the service name and opens no wallet, so it does not wait on an unlock.
errors::Error KWalletAvailable() {
  auto bus = SessionBus();
  if (!bus) return bus.error();
  return BusOffers(bus->get(), kService);
}

std::unique_ptr<Store> NewKWalletStore(std::string wallet, std::string app_id, std::string folder,
                                       std::string lock_dir) {
  return std::make_unique<KWalletStore>(std::move(wallet), std::move(app_id), std::move(folder), std::move(lock_dir));
}

}  // namespace framework::crypto::keyring
