"""Prints what is drawn on the X screen: one line per drawn rectangle, "x y width height"
in screen coordinates, as the X server reports it (the DAMAGE extension), until stdin closes
or SECONDS have passed.
Usage: screen-damage.py SECONDS"""
import ctypes
import select
import sys
import time

REPORT_RAW_RECTANGLES = 0
DAMAGE_NOTIFY = 0


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("drawable", ctypes.c_ulong),
        ("damage", ctypes.c_ulong),
        ("level", ctypes.c_int),
        ("more", ctypes.c_int),
        ("timestamp", ctypes.c_ulong),
        ("area", XRectangle),
        ("geometry", XRectangle),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", XDamageNotifyEvent), ("pad", ctypes.c_long * 24)]


def main():
    seconds = float(sys.argv[1])
    x11 = ctypes.CDLL("libX11.so.6")
    damage = ctypes.CDLL("libXdamage.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                             ctypes.POINTER(ctypes.c_int)]
    damage.XDamageCreate.restype = ctypes.c_ulong
    damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    event_base, error_base = ctypes.c_int(), ctypes.c_int()
    if not damage.XDamageQueryExtension(display, ctypes.byref(event_base), ctypes.byref(error_base)):
        sys.exit("the X server has no DAMAGE extension")
    # The root window's damage takes in whatever is drawn in the windows on it.
    damage.XDamageCreate(display, x11.XDefaultRootWindow(display), REPORT_RAW_RECTANGLES)
    x11.XFlush(display)
    print("ready", flush=True)
    fd = x11.XConnectionNumber(display)
    end = time.monotonic() + seconds
    event = XEvent()
    while (left := end - time.monotonic()) > 0:
        readable, _, _ = select.select([fd, sys.stdin], [], [], left)
        if sys.stdin in readable and not sys.stdin.readline():
            break
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(event))
            if event.type == event_base.value + DAMAGE_NOTIFY:
                area = event.damage.area
                print(area.x, area.y, area.width, area.height, flush=True)


if __name__ == "__main__":
    main()
