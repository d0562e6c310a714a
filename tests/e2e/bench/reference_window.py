#!/usr/bin/python3
"""A bare GTK + WebKitGTK window showing one mascot picture the way the app's
pages place it, for comparing what the app costs with what WebKit itself
costs for the same picture.

usage: reference_window.py PICTURE.svg bob|still [never]

"never" paints the page without compositing (WebKit's hardware acceleration
policy "never").
"""

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

PAGE = """<!doctype html>
<html><head><style>
html, body { margin: 0; height: 100%; background: #FFFBF0; }
.face { display: block; height: 110px; margin: 120px auto; }
.bob { animation: bob 2.4s ease-in-out infinite; }
@keyframes bob { 50% { transform: translateY(-5px); } }
@media (prefers-reduced-motion: reduce) { .bob { animation: none; } }
</style></head>
<body><img class="face CLASS" src="PICTURE" alt=""></body></html>
"""


def main():
    picture, motion, *policy = sys.argv[1:]
    folder, name = os.path.split(os.path.abspath(picture))
    page = PAGE.replace("PICTURE", name).replace("CLASS", "bob" if motion == "bob" else "")
    window = Gtk.Window(title="reference")
    window.set_default_size(980, 680)
    view = WebKit2.WebView()
    if policy == ["never"]:
        view.get_settings().set_hardware_acceleration_policy(
            WebKit2.HardwareAccelerationPolicy.NEVER)
    window.add(view)
    # Says when the page is in, so the counting starts after the loading.
    view.connect("load-changed", lambda _, event: event == WebKit2.LoadEvent.FINISHED
                 and print("loaded", flush=True))
    view.load_html(page, "file://" + folder + "/")
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
