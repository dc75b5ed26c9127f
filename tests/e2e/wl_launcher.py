#!/usr/bin/python3
"""A dock's launcher for the Wayland bed: a window titled "Lanzador" that starts the
program of its spec file whenever it gets a key press, with the activation token
the toolkit's launch context asks the compositor for, for that very key press.

    wl_launcher.py SPEC.json      {"argv": [...], "env": {...}}

Prints "ready", then per launch "launched <token>" and "ended <status>".
"""
import json
import subprocess
import sys
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

spec = json.loads(open(sys.argv[1]).read())


def say(line):
    print(line, flush=True)


def launch(window, event):
    context = window.get_display().get_app_launch_context()
    context.set_timestamp(event.time)
    info = Gio.AppInfo.create_from_commandline(
        spec["argv"][0], "varno", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
    # What GLib's launch would put in DESKTOP_STARTUP_ID; started here by hand so
    # that the launcher sees the program's exit status.
    token = context.get_startup_notify_id(info, []) or ""
    env = dict(spec["env"])
    if token:
        env["DESKTOP_STARTUP_ID"] = token
    proc = subprocess.Popen(spec["argv"], env=env, stdin=subprocess.DEVNULL)
    say(f"launched {token}")

    def wait():
        say(f"ended {proc.wait()}")
    threading.Thread(target=wait, daemon=True).start()
    return True


window = Gtk.Window(title="Lanzador")
window.set_default_size(300, 200)
window.connect("key-press-event", launch)
window.connect("destroy", Gtk.main_quit)
window.show_all()
say("ready")
Gtk.main()
