"""Whether an XEmbed system tray runs on the X display. A tray owns the
selection _NET_SYSTEM_TRAY_S<screen>; a program that docks an icon looks for
its owner when it starts, so a test starts the program only once it is there."""

import ctypes


def xembed_tray_running(screen=0):
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    try:
        selection = x11.XInternAtom(display, f"_NET_SYSTEM_TRAY_S{screen}".encode(), 0)
        return x11.XGetSelectionOwner(display, selection) != 0
    finally:
        x11.XCloseDisplay(display)
