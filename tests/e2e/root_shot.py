"""Saves everything the X display shows (menus and tooltips included) as a PNG.

    /usr/bin/python3 root_shot.py <path.png>
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

root = Gdk.get_default_root_window()
shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
if shot is None:
    sys.exit("cannot read the root window")
shot.savev(sys.argv[1], "png", [], [])
