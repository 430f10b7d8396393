"""The close a window manager's close button asks a window for (WM_DELETE_WINDOW, an X11 client
message), sent through libX11 (ctypes) by the GUI monkey. Each XConnection is used by one thread only."""

import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

_ClientMessage = 33


class _ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", _ClientMessageData)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window that is gone by the time a message reaches it is no fault of the monkey's: X errors are
# ignored (libX11's own handler would end the process).
_ignore_errors = _ErrorHandler(lambda display, error: 0)

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XSetErrorHandler.argtypes = [_ErrorHandler]
_x11.XSetErrorHandler(_ignore_errors)


class XConnection:
    def __init__(self, display_name):
        self.display = _x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the X display {display_name}")
        self.wm_protocols = _x11.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.wm_delete_window = _x11.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)

    def close(self):
        if self.display:
            _x11.XCloseDisplay(self.display)
            self.display = None

    def ask_to_close(self, window):
        """What a window manager's close button sends."""
        event = _XEvent()
        event.xclient.type = _ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.wm_protocols
        event.xclient.format = 32
        event.xclient.data.l[0] = self.wm_delete_window
        _x11.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        _x11.XFlush(self.display)
