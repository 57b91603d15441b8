#!/usr/bin/python3
# polkitd's CheckAuthorization for the broker's tests, on a private system
# bus: each check is answered after a delay, as a real polkitd takes time;
# the broker's action is granted to the given uids alone, the uid asked of
# the bus as polkitd asks it. The settings file records, for each uid, how
# many checks it had in flight at most, and how many checks were asked.
#
#   slow_polkit.py '{"delay_ms": 2, "granted_uids": [0], "record": "/path/record.json"}'
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

settings = json.loads(sys.argv[1])
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
bus_driver = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")
in_flight = {}
record = {"checks": 0, "most_in_flight": {}}


def keep_record():
    with open(settings["record"] + ".new", "w") as out:
        json.dump(record, out)
    os.replace(settings["record"] + ".new", settings["record"])


class Authority(dbus.service.Object):
    @dbus.service.method("org.freedesktop.PolicyKit1.Authority", in_signature="(sa{sv})sa{ss}us",
                         out_signature="(bba{ss})", async_callbacks=("reply", "error"))
    def CheckAuthorization(self, subject, action, details, flags, cancel_id, reply, error):
        uid = int(bus_driver.GetConnectionUnixUser(str(subject[1]["name"])))
        key = str(uid)
        in_flight[key] = in_flight.get(key, 0) + 1
        record["checks"] += 1
        record["most_in_flight"][key] = max(record["most_in_flight"].get(key, 0), in_flight[key])
        keep_record()
        granted = uid in settings["granted_uids"] and action == "org.tidewick.disks.run"

        def answer():
            in_flight[key] -= 1
            reply(dbus.Struct((granted, False, dbus.Dictionary({}, signature="ss"))))
            return False

        GLib.timeout_add(settings["delay_ms"], answer)


name = dbus.service.BusName("org.freedesktop.PolicyKit1", bus)
Authority(bus, "/org/freedesktop/PolicyKit1/Authority")
keep_record()
GLib.MainLoop().run()
