#!/usr/bin/env python3
"""Small X11 chores for the screenshot and measurement scripts, through libX11 (no extra tools):
  xhelper.py warp X Y          move the pointer (Xvfb leaves it at the screen centre)
  xhelper.py find TITLE        print "ID X Y W H" of the first viewable client window so titled (one
                               with _NET_WM_PID: a window manager's frames and icons carry the title too)
  xhelper.py iconify ID        minimise the window as a window manager does on a bare Xvfb (unmap it
                               and set its WM_STATE to iconic), and ask a running manager as well
  xhelper.py state ID          print "iconic" or "normal" (the WM_STATE the window manager set)
  xhelper.py close ID          ask the window to close (WM_DELETE_WINDOW), as its close button does
  xhelper.py click X Y         move the pointer there and click the left button (XTest), then move it away
  xhelper.py click X Y MS      the same with the button held MS milliseconds (a quick tap when small)
  xhelper.py keys MS KEYSYM..  press and at once release each key (XTest), MS milliseconds apart
                               ("BackSpace", "q", ...): taps faster than the client's frames
Uses $DISPLAY."""
import ctypes
import ctypes.util
import sys

x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def windows_titled(d, title, parent):
    root, par, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x.XQueryTree(ctypes.c_void_p(d), ctypes.c_ulong(parent), ctypes.byref(root), ctypes.byref(par),
                        ctypes.byref(children), ctypes.byref(count)):
        return
    for i in range(count.value):
        w = children[i]
        name = ctypes.c_char_p()
        if x.XFetchName(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.byref(name)) and name.value is not None:
            if name.value.decode("utf-8", "replace") == title:
                yield w
        yield from windows_titled(d, title, w)  # window managers put clients inside frames


def main():
    d = x.XOpenDisplay(None)
    if not d:
        sys.exit("xhelper: cannot open the display")
    root = x.XDefaultRootWindow(ctypes.c_void_p(d))
    cmd = sys.argv[1]
    if cmd == "warp":
        x.XWarpPointer(ctypes.c_void_p(d), 0, ctypes.c_ulong(root), 0, 0, 0, 0, int(sys.argv[2]), int(sys.argv[3]))
    elif cmd == "find":
        pid_atom = x.XInternAtom(ctypes.c_void_p(d), b"_NET_WM_PID", 1)
        for w in windows_titled(d, sys.argv[2], root):
            typ, fmt, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.POINTER(ctypes.c_long)()
            x.XGetWindowProperty(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.c_ulong(pid_atom), 0, 1, 0, 6,
                                 ctypes.byref(typ), ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(after),
                                 ctypes.byref(data))
            if not pid_atom or not items.value:
                continue
            a = WindowAttributes()
            x.XGetWindowAttributes(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.byref(a))
            if a.map_state != 2:  # IsViewable
                continue
            ax, ay, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            x.XTranslateCoordinates(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.c_ulong(root), 0, 0,
                                    ctypes.byref(ax), ctypes.byref(ay), ctypes.byref(child))
            print(w, ax.value, ay.value, a.width, a.height)
            break
        else:
            sys.exit(1)
    elif cmd == "click":
        import time
        xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        px, py = int(sys.argv[2]), int(sys.argv[3])
        xtst.XTestFakeMotionEvent(ctypes.c_void_p(d), -1, px, py, 0)
        x.XSync(ctypes.c_void_p(d), 0)
        time.sleep(0.15)  # the client sees the hover for a frame or more before the press
        xtst.XTestFakeButtonEvent(ctypes.c_void_p(d), 1, 1, 0)
        x.XSync(ctypes.c_void_p(d), 0)
        time.sleep(int(sys.argv[4]) / 1000 if len(sys.argv) > 4 else 0.15)
        xtst.XTestFakeButtonEvent(ctypes.c_void_p(d), 1, 0, 0)
        x.XSync(ctypes.c_void_p(d), 0)
        time.sleep(0.15)
        xtst.XTestFakeMotionEvent(ctypes.c_void_p(d), -1, 2, 2, 0)
    elif cmd == "keys":
        import time
        xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        gap = int(sys.argv[2]) / 1000
        for name in sys.argv[3:]:
            code = x.XKeysymToKeycode(ctypes.c_void_p(d), x.XStringToKeysym(name.encode()))
            if not code:
                sys.exit("xhelper: no key for " + name)
            xtst.XTestFakeKeyEvent(ctypes.c_void_p(d), code, 1, 0)
            xtst.XTestFakeKeyEvent(ctypes.c_void_p(d), code, 0, 0)
            x.XSync(ctypes.c_void_p(d), 0)
            time.sleep(gap)
    elif cmd == "close":
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
        w = int(sys.argv[2])
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = w
        event.message_type = x.XInternAtom(ctypes.c_void_p(d), b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x.XInternAtom(ctypes.c_void_p(d), b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x.XSendEvent(ctypes.c_void_p(d), ctypes.c_ulong(w), 0, 0, ctypes.byref(event))
    elif cmd == "focus":  # focus WINDOW | root: the keyboard focus to the window, or away from every window
        w = root if sys.argv[2] == "root" else int(sys.argv[2])
        x.XSetInputFocus(ctypes.c_void_p(d), ctypes.c_ulong(w), 1, 0)  # RevertToPointerRoot, CurrentTime
    elif cmd == "iconify":
        w = ctypes.c_ulong(int(sys.argv[2]))
        x.XIconifyWindow(ctypes.c_void_p(d), w, 0)
        x.XUnmapWindow(ctypes.c_void_p(d), w)
        atom = x.XInternAtom(ctypes.c_void_p(d), b"WM_STATE", 0)
        state = (ctypes.c_long * 2)(3, 0)  # IconicState, no icon window
        x.XChangeProperty(ctypes.c_void_p(d), w, ctypes.c_ulong(atom), ctypes.c_ulong(atom), 32, 0,
                          ctypes.cast(state, ctypes.c_void_p), 2)
    elif cmd == "state":
        atom = x.XInternAtom(ctypes.c_void_p(d), b"WM_STATE", 1)
        typ, fmt, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_long)()
        x.XGetWindowProperty(ctypes.c_void_p(d), ctypes.c_ulong(int(sys.argv[2])), ctypes.c_ulong(atom), 0, 2, 0,
                             ctypes.c_ulong(atom), ctypes.byref(typ), ctypes.byref(fmt), ctypes.byref(items),
                             ctypes.byref(after), ctypes.byref(data))
        print("iconic" if items.value and data[0] == 3 else "normal")
    x.XSync(ctypes.c_void_p(d), 0)
    x.XCloseDisplay(ctypes.c_void_p(d))


if __name__ == "__main__":
    main()
