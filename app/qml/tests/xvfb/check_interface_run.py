#!/usr/bin/python3
"""Runs Lumora with its window on the X display of the caller (Xvfb) against
the emulated sensor module and walks it as a user would: product, sensor and
options page by mouse, START, the output page until the detection label has
turned to the detection colour and back, Esc back to the options page, and
closing the window, which must end the program with exit code 0. Screenshots
of the output page are kept in the artefact folder.

    check_interface_run.py LUMORA BUNDLE ARTEFACTS SPEED
"""
import os
import subprocess
import sys
import threading
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

from screenshots import write_png

lumora, bundle, artefacts, speed = sys.argv[1:]
os.makedirs(artefacts, exist_ok=True)

DETECTION = (0x4e, 0xa8, 0x90)
NO_DETECTION = (0x1a, 0x6e, 0x8c)
HIGHLIGHT = (0x29, 0x9f, 0xc0)
BACKGROUND = (0x02, 0x42, 0x54)
HEADER = 40  # the tool bar of the window


def fail(message):
    sys.exit(f"FAIL: {message}")


environment = dict(os.environ, CORVANE_DEVICE=f"device=j5module bus=i2c scene=walk speed={speed}",
                   LIBGL_ALWAYS_SOFTWARE="1")
program = subprocess.Popen([lumora, "-l", "2", "-f", bundle], env=environment, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
log = []


def read_log():
    for line in program.stdout:
        log.append(line.rstrip("\n"))


reader = threading.Thread(target=read_log, daemon=True)
reader.start()


def poll(condition, seconds, what):
    """The condition's first true value within the time, else None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if program.poll() is not None and not what.startswith("exit"):
            fail(f"Lumora ended with {program.returncode} while waiting for {what}")
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return None


def wait_for(condition, seconds, what):
    value = poll(condition, seconds, what)
    if not value:
        fail(f"timed out waiting for {what}")
    return value


def logged(text):
    return lambda: any(text in line for line in log)


screen = display.Display()
root = screen.screen().root


def find_window():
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


def pixel(shot, x, y):
    width, _, data = shot
    offset = (y * width + x) * 4
    blue, green, red = data[offset], data[offset + 1], data[offset + 2]
    return red, green, blue


def near(colour, wanted, tolerance=14):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def count(shot, wanted, top, bottom):
    width = shot[0]
    return sum(1 for y in range(top, bottom) for x in range(0, width, 2) if near(pixel(shot, x, y), wanted))


def page_index(shot):
    """The page indicator's brightest dot: the depth of the page stack less one."""
    width, height, _ = shot
    for y in range(height - 1, height - 40, -1):
        dots, x = [], 0
        while x < width:
            colour = pixel(shot, x, y)
            if not near(colour, BACKGROUND, 8) and colour[2] > colour[0]:
                start = x
                while x < width and not near(pixel(shot, x, y), BACKGROUND, 8):
                    x += 1
                dots.append(max(sum(pixel(shot, i, y)) for i in range(start, x)))
            x += 1
        if len(dots) == 4:
            return dots.index(max(dots))
    return None


def save(shot, name):
    width, height, data = shot
    rgb = bytearray()
    for i in range(0, len(data), 4):
        rgb += bytes((data[i + 2], data[i + 1], data[i]))
    write_png(os.path.join(artefacts, name), width, height, bytes(rgb))


def click(window, x, y):
    origin = window.translate_coords(root, 0, 0)
    xtest.fake_input(screen, X.MotionNotify, x=-origin.x + x, y=-origin.y + y)
    screen.sync()
    time.sleep(0.05)
    xtest.fake_input(screen, X.ButtonPress, 1)
    xtest.fake_input(screen, X.ButtonRelease, 1)
    screen.sync()


def press_key(window, name):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    code = screen.keysym_to_keycode(XK.string_to_keysym(name))
    xtest.fake_input(screen, X.KeyPress, code)
    xtest.fake_input(screen, X.KeyRelease, code)
    screen.sync()


def close(window):
    """What a window manager does when the user closes the window."""
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    screen.flush()


def holds_still(window):
    """True once three views a moment apart agree: no transition is running."""
    views = []
    def still():
        views.append(grab(window)[2])
        del views[:-3]
        return len(views) == 3 and views[0] == views[1] == views[2]
    return still


def wait_for_page(window, index, what):
    """Waits for the page and, as its entry transition ignores input, for it to settle."""
    try:
        wait_for(lambda: page_index(grab(window)) == index, 30, what)
        if index < 3:  # the output page never holds still
            wait_for(holds_still(window), 30, f"{what} to settle")
    except SystemExit:
        save(grab(window), "failure.png")
        raise


def act_until(action, condition, what, seconds=15, attempts=3):
    """Repeats an input that a busy program may have missed until it shows."""
    for _ in range(attempts):
        action()
        if poll(condition, seconds, what):
            return
    save(grab(window), "failure.png")
    fail(f"timed out waiting for {what}")


def click_to_page(window, x, y, index, what):
    act_until(lambda: click(window, x, y), lambda: page_index(grab(window)) == index, what)
    wait_for_page(window, index, what)


try:
    window = wait_for(find_window, 60, "the main window")
    wait_for_page(window, 0, "the product page")
    width, height, _ = grab(window)
    # The first button of a list sits 20 below the header.
    click_to_page(window, width // 2, HEADER + 60, 1, "the sensor page")
    click_to_page(window, width // 2, HEADER + 60, 2, "the options page")
    save(grab(window), "options-page.png")
    # START fills the bottom of the options page, above the page indicator.
    click_to_page(window, width // 2, height - 50, 3, "the output page")
    wait_for(logged("Starting Corvane thread"), 10, "the run to start")
    time.sleep(1.0)
    save(grab(window), "output-page.png")

    # The label follows the kept presence; the product keeps none (timeout 0).
    label = (HEADER, HEADER + 60)
    seen = []
    def label_turned_back():
        shot = grab(window)
        detected = count(shot, DETECTION, *label) > 20
        if detected and "detection" not in seen:
            seen.append("detection")
            save(shot, "output-page-detection.png")
        if not detected and "detection" in seen and count(shot, NO_DETECTION, *label) > 20:
            save(shot, "output-page-empty-again.png")
            return True
        return False
    wait_for(label_turned_back, 60, "the detection label to turn to the detection colour and back")

    act_until(lambda: press_key(window, "Escape"), logged("Stopping CorvaneRunner"), "the run to stop on Esc")
    wait_for(logged("Corvane thread finished"), 10, "the run thread to end")
    wait_for_page(window, 2, "the options page after Esc")

    close(window)
    wait_for(lambda: program.poll() is not None, 20, "exit after closing the window")
    if program.returncode != 0:
        fail(f"Lumora ended with {program.returncode} after the window was closed")
    reader.join(5)
    statistics = [line for line in log if "frames" in line]
    print("\n".join(statistics))
    print(f"screenshots in {artefacts}")
finally:
    if program.poll() is None:
        program.kill()
        program.wait()
        print("\n".join(log[-30:]), file=sys.stderr)
