#!/usr/bin/python3
# A desktop notification server for the tests, on the session bus the
# environment names: it owns org.freedesktop.Notifications, writes each
# Notify call as one JSON line to the log file, answers with ids from 7 up
# (a call that replaces keeps its id), and writes the ready file once the
# name is its own. It ends by itself after 120 s.
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.next = 7

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces)
        if nid == 0:
            nid = self.next
            self.next += 1
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"app": str(app), "replaces": int(replaces), "summary": str(summary),
                                "body": str(body), "timeout": int(timeout), "id": nid}) + "\n")
        return dbus.UInt32(nid)

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "qor", "1", "1.2")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus)
    server = Server(bus, sys.argv[1])
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("ready\n")
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(120, loop.quit)
    loop.run()
    del server, name


main()
