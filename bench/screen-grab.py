"""Grabs a rectangle of the X screen on request, fast: one line on stdin asks for a
capture; the answer on stdout is its pixels as BGRX, row after row.
Usage: screen-grab.py X Y WIDTH HEIGHT
ImageMagick's import takes seconds per capture on a busy machine; this takes milliseconds."""
import ctypes
import sys

ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)
Z_PIXMAP = 2


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_char)),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


def main():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    root = x11.XDefaultRootWindow(display)
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    out = sys.stdout.buffer
    for _ in sys.stdin:
        image = x11.XGetImage(display, root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        out.write(ctypes.string_at(image.contents.data, image.contents.bytes_per_line * height))
        out.flush()
        x11.XFree(image.contents.data)
        x11.XFree(image)


if __name__ == "__main__":
    main()
