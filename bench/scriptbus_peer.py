#!/usr/bin/python3
"""The python3-dbus side of bench_scriptbus.

serve: an echo service "com.tarvo.Echo" at /Echo, interface
  com.tarvo.Qor.Scripting, whose Perform(s, as) answers (the first
  argument, 0): the reference a call of qor's service is measured against.
client: reads lines "NAME N" from standard input and makes N Perform
  calls of "getinfo PROCESSID" to the bus name NAME, one after the other;
  prints the seconds they took.
"""
import sys
import time

import dbus

IFACE = "com.tarvo.Qor.Scripting"


def serve():
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)

    class Echo(dbus.service.Object):
        @dbus.service.method(IFACE, in_signature="sas", out_signature="si")
        def Perform(self, command, args):
            return (args[0] if args else "", 0)

    bus = dbus.SessionBus()
    name = dbus.service.BusName("com.tarvo.Echo", bus)
    Echo(bus, "/Echo")
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


def client():
    bus = dbus.SessionBus()
    objects = {}
    for line in sys.stdin:
        name, count = line.split()
        if name not in objects:
            path = "/Echo" if name == "com.tarvo.Echo" else "/com/tarvo/Qor"
            objects[name] = dbus.Interface(bus.get_object(name, path), IFACE)
        target = objects[name]
        start = time.perf_counter()
        for _ in range(int(count)):
            target.Perform("getinfo", ["PROCESSID"])
        print(time.perf_counter() - start, flush=True)


if __name__ == "__main__":
    serve() if sys.argv[1] == "serve" else client()
