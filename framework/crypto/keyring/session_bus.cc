/*
 * Opens session bus connections through GIO and asks the bus daemon which names it knows.
 * SessionBus() gives the caller a private connection that it owns, while KeepSharedSessionBus()
 * adjusts the one glib shares across the process. Failures become errors through FromGError(),
 * which consumes the GError.
 */
#include "framework/crypto/keyring/session_bus.h"

#include <fmt/format.h>

namespace framework::crypto::keyring {
namespace {

// A bus that does not answer within this long cannot serve a prompt-free
// command either.
constexpr int kCallTimeoutMs = 5000;

// `method` must take no arguments and return one string array. A failed call also yields false, so
// callers cannot tell it from a missing name.
bool ListHas(GDBusConnection* bus, const char* method, const std::string& name) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (!reply) {
    g_error_free(err);
    return false;
  }
  GVariantIter* it = nullptr;
  g_variant_get(reply, "(as)", &it);
  bool found = false;
  const gchar* n = nullptr;
  while (!found && g_variant_iter_next(it, "&s", &n)) found = name == n;
  g_variant_iter_free(it);
  g_variant_unref(reply);
  return found;
}

}  // namespace

// A null err is accepted and gives a generic text. The message belongs to err, so it is read
// before the free.
errors::Error FromGError(GError* err) {
  if (!err) return errors::New("unknown D-Bus failure");
  errors::Error out = errors::New(err->message ? err->message : "unknown D-Bus failure");
  g_error_free(err);
  return out;
}

errors::Result<BusPtr> SessionBus() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) return errors::Fail(FromGError(err));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  // The address is ours to free, and freeing it before the check covers both outcomes.
  g_free(address);
  if (!bus) return errors::Fail(FromGError(err));
  return BusPtr(bus);
}

errors::Error KeepSharedSessionBus() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) return FromGError(err);
  // A bus that goes away fails the calls on it; by default glib would end
  // the whole process instead.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Drops just the reference g_bus_get_sync handed to us; other holders keep the connection.
  g_object_unref(bus);
  return {};
}

errors::Error BusOffers(GDBusConnection* bus, const std::string& name) {
  // Activatable names are asked for only if no owner was found, so a silent bus can cost two
  // timeouts, 10 s.
  if (ListHas(bus, "ListNames", name) || ListHas(bus, "ListActivatableNames", name)) return {};
  return errors::Newf("{} is not on the session bus", name);
}

}  // namespace framework::crypto::keyring
