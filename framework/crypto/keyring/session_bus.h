// The session bus through GIO, for the Secret Service and KDE Wallet stores.
// Kept out of the headers others include: GIO's headers are large.
#ifndef FRAMEWORK_CRYPTO_KEYRING_SESSION_BUS_H_
#define FRAMEWORK_CRYPTO_KEYRING_SESSION_BUS_H_

#include <gio/gio.h>

#include <memory>
#include <string>

#include "framework/errors/result.h"

namespace framework::crypto::keyring {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using BusPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

// The GError's text as our error (and frees it).
errors::Error FromGError(GError* err);

// A connection of our own to the session bus, or glib's reason there is
// none (without DBUS_SESSION_BUS_ADDRESS and $DISPLAY: "Cannot autolaunch
// D-Bus without X11 $DISPLAY"). Private, so that it follows the bus named
// now and closes with the caller's use.
errors::Result<BusPtr> SessionBus();

// Makes the process-wide session bus connection, the one libsecret uses,
// fail its calls when the bus goes away instead of ending the process.
errors::Error KeepSharedSessionBus();

// Absent when `name` has an owner on the bus or can be activated there;
// otherwise "<name> is not on the session bus".
errors::Error BusOffers(GDBusConnection* bus, const std::string& name);

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_SESSION_BUS_H_
