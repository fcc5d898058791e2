#!/usr/bin/python3
"""A stand-in for the KDE Wallet daemon on a private session bus, for tests.

It owns org.kde.kwalletd5, serves the org.kde.KWallet calls the keyring
makes (open, readEntry, writeEntry, removeEntry, entryList) on
/modules/kwalletd5 from memory, and appends one line per call to the log
file given as its argument: the method and its arguments as JSON.

Usage: fake_kwalletd.py <log file>   (DBUS_SESSION_BUS_ADDRESS names the bus)
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.kde.KWallet"
HANDLE = 7


class Wallet(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/modules/kwalletd5")
        self.log = log
        self.entries = {}

    def record(self, *args):
        def plain(a):
            if isinstance(a, bytes):
                return a.decode()
            return int(a) if isinstance(a, int) else str(a)
        with open(self.log, "a") as f:
            f.write(json.dumps([plain(a) for a in args]) + "\n")

    @dbus.service.method(IFACE, in_signature="sxs", out_signature="i")
    def open(self, wallet, wid, appid):
        self.record("open", wallet, int(wid), appid)
        return HANDLE if wallet == "kdewallet" else -1

    @dbus.service.method(IFACE, in_signature="isss", out_signature="ay")
    def readEntry(self, handle, folder, key, appid):
        self.record("readEntry", int(handle), folder, key, appid)
        return dbus.ByteArray(self.entries.get((str(folder), str(key)), b""))

    @dbus.service.method(IFACE, in_signature="issays", out_signature="i")
    def writeEntry(self, handle, folder, key, value, appid):
        self.record("writeEntry", int(handle), folder, key, bytes(value), appid)
        self.entries[(str(folder), str(key))] = bytes(value)
        return 0

    @dbus.service.method(IFACE, in_signature="isss", out_signature="i")
    def removeEntry(self, handle, folder, key, appid):
        self.record("removeEntry", int(handle), folder, key, appid)
        return 0 if self.entries.pop((str(folder), str(key)), None) is not None else -1

    @dbus.service.method(IFACE, in_signature="iss", out_signature="as")
    def entryList(self, handle, folder, appid):
        self.record("entryList", int(handle), folder, appid)
        return [k for (f, k) in self.entries if f == str(folder)]


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    wallet = Wallet(bus, sys.argv[1])
    name = dbus.service.BusName("org.kde.kwalletd5", bus)
    GLib.MainLoop().run()
    del wallet, name


if __name__ == "__main__":
    main()
