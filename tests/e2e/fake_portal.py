#!/usr/bin/python3
"""A stand-in for the desktop's settings portal on the session bus: the
appearance color-scheme (0 no preference, 1 dark, 2 light), answered as the
real portal does (Read wraps the value twice, ReadOne once) and changed on
request with its SettingChanged signal.

    fake_portal.py VALUE
    busctl --user call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \\
        org.freedesktop.DBus.Mock Set u 2          (what FakePortal.set does)
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "org.freedesktop.DBus.Mock"
NS, KEY = "org.freedesktop.appearance", "color-scheme"


class Portal(dbus.service.Object):
    def __init__(self, bus, value: int):
        super().__init__(bus, PATH)
        self.value = value

    def _known(self, ns, key):
        if (ns, key) != (NS, KEY):
            raise dbus.exceptions.DBusException("Requested setting not found",
                                                name="org.freedesktop.portal.Error.NotFound")

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, ns, key):
        self._known(ns, key)
        return dbus.UInt32(self.value, variant_level=2)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, ns, key):
        self._known(ns, key)
        return dbus.UInt32(self.value, variant_level=1)

    @dbus.service.method(SETTINGS, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        return {NS: {KEY: dbus.UInt32(self.value, variant_level=1)}}

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, ns, key, value):
        pass

    @dbus.service.method(CONTROL, in_signature="u")
    def Set(self, value):
        self.value = int(value)
        self.SettingChanged(NS, KEY, dbus.UInt32(self.value, variant_level=1))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, int(sys.argv[1]) if len(sys.argv) > 1 else 0)
    name = dbus.service.BusName(NAME, bus)  # noqa: F841  (held while we run)
    print("portal ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
