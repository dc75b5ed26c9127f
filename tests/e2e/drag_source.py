"""A window of another program that files are dragged from, as from a file
manager: it offers the URIs given on its command line as text/uri-list, sits
at the screen's top-left corner and prints "ready" once it is on screen."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

uris = sys.argv[1:]
win = Gtk.Window(title="Origen")
win.set_default_size(240, 160)
win.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="Arrastra"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY)


def on_get(widget, context, data, info, time):
    data.set_uris(uris)


box.connect("drag-data-get", on_get)
win.connect("map-event", lambda *a: (print("ready", flush=True), False)[1])
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
