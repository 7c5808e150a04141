"""What the interface checks do with Lumora's window on the X display: find
it, take and keep screenshots, click in it, and close it as a window
manager would."""
import time

from Xlib import X, protocol
from Xlib.ext import xtest

from screenshots import write_png


def find_lumora_window(root):
    def search(window):
        try:
            if window.get_wm_name() == "Halvex Lumora" and window.get_attributes().map_state == X.IsViewable:
                return window
            for child in window.query_tree().children:
                found = search(child)
                if found:
                    return found
        except Exception:  # a window that went away meanwhile
            return None
        return None
    return search(root)


def grab(window):
    geometry = window.get_geometry()
    image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xffffffff)
    return geometry.width, geometry.height, image.data


def save_shot(shot, path):
    width, height, data = shot
    rgb = bytearray()
    for i in range(0, len(data), 4):
        rgb += bytes((data[i + 2], data[i + 1], data[i]))
    write_png(path, width, height, bytes(rgb))


def click(screen, window, x, y):
    """A left click at (x, y) of the window."""
    origin = window.translate_coords(screen.screen().root, 0, 0)
    xtest.fake_input(screen, X.MotionNotify, x=-origin.x + x, y=-origin.y + y)
    screen.sync()
    time.sleep(0.05)
    xtest.fake_input(screen, X.ButtonPress, 1)
    xtest.fake_input(screen, X.ButtonRelease, 1)
    screen.sync()


def close_window(screen, window):
    """What a window manager does when the user closes the window."""
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    screen.flush()
