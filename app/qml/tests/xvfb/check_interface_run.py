#!/usr/bin/python3
"""Runs Lumora with its window on the X display of the caller (Xvfb) against
the emulated sensor module and walks it as a user would, with both sample
products installed: the presence-chain product by mouse through product,
sensor and options page, START, the output page until the detection label
has turned to the detection colour and back, Esc back to the product page;
then the module's own product to its output page and back; and closing the
window, which must end the program with exit code 0. On the output page the
power chart's check boxes must show as boxes and lie outside the chart.
START must stand whole on the options pages. A screenshot of every page is
kept in the artefact folder.

    check_interface_run.py LUMORA NODELET_BUNDLE MODULE_BUNDLE ARTEFACTS SPEED
"""
import os
import shutil
import subprocess
import tempfile
import sys
import threading
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

from lumora_window import click, close_window, find_lumora_window, grab, save_shot
from page_pixels import HEADER, button_centres, light, near, page_index, pixel, start_cut

lumora, nodelet_bundle, module_bundle, artefacts, speed = sys.argv[1:]
os.makedirs(artefacts, exist_ok=True)
for old in os.listdir(artefacts):
    if old.endswith(".png"):
        os.remove(os.path.join(artefacts, old))

DETECTION = (0x4e, 0xa8, 0x90)
NO_DETECTION = (0x1a, 0x6e, 0x8c)
HIGHLIGHT = (0x29, 0x9f, 0xc0)
NAVY = (0x04, 0x1e, 0x2e)  # the distance marker


def fail(message):
    sys.exit(f"FAIL: {message}")


# Both products installed where the program looks for dropped bundles, in a
# data folder of its own.
data_home = tempfile.mkdtemp(prefix="lumora-xvfb-")
installed = os.path.join(data_home, "Halvex", "Halvex Lumora")
os.makedirs(installed)
for bundle in (nodelet_bundle, module_bundle):
    shutil.copy(bundle, installed)
environment = dict(os.environ, CORVANE_DEVICE=f"device=j5module bus=i2c scene=walk speed={speed}",
                   LIBGL_ALWAYS_SOFTWARE="1", XDG_DATA_HOME=data_home)
program = subprocess.Popen([lumora, "-l", "2"], env=environment, stdout=subprocess.PIPE,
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
    return find_lumora_window(root)


def count(shot, wanted, top, bottom):
    width = shot[0]
    return sum(1 for y in range(top, bottom) for x in range(0, width, 2) if near(pixel(shot, x, y), wanted))


def save(shot, name):
    save_shot(shot, os.path.join(artefacts, name))


def press_key(window, name):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    code = screen.keysym_to_keycode(XK.string_to_keysym(name))
    xtest.fake_input(screen, X.KeyPress, code)
    xtest.fake_input(screen, X.KeyRelease, code)
    screen.sync()


def scroll_down(window, x, y, clicks=30):
    origin = window.translate_coords(root, 0, 0)
    xtest.fake_input(screen, X.MotionNotify, x=-origin.x + x, y=-origin.y + y)
    for _ in range(clicks):
        xtest.fake_input(screen, X.ButtonPress, 5)
        xtest.fake_input(screen, X.ButtonRelease, 5)
        screen.sync()
        time.sleep(0.05)
    time.sleep(1.0)


def close(window):
    close_window(screen, window)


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
    act_until(lambda: click(screen, window, x, y), lambda: page_index(grab(window)) == index, what)
    wait_for_page(window, index, what)


def plotting_area(shot):
    """The power chart's plotting area, (left, top, right, bottom), found by its
    axis lines in the text colour: the lowest long horizontal line is the range
    axis, the vertical line up from its left end the power axis."""
    width, height, _ = shot
    for y in range(height - 40, HEADER, -1):
        run = best = start = 0
        for x in range(width):
            run = run + 1 if light(pixel(shot, x, y)) else 0
            if run > best:
                best, start = run, x - run + 1
        if best > width // 3:
            left, right = start, start + best - 1
            # The power axis rises from one of the first columns (tick marks
            # stick out left of it).
            def rise(x):
                top = y
                while top > HEADER and light(pixel(shot, x, top - 1)):
                    top -= 1
                return top
            top = min(rise(x) for x in range(left, left + 12))
            return left, top, right, y
    fail("no range axis found on the output page")


def check_boxes(shot, top, bottom):
    """Check boxes of 18 x 18 with a border in the text colour (corners rounded)."""
    width, _, _ = shot
    white = lambda x, y: light(pixel(shot, x, y))
    boxes = []
    for y in range(max(top, 0), bottom - 18):
        for x in range(width - 18):
            if (white(x + 4, y) and white(x, y + 4) and white(x + 13, y + 17) and white(x + 17, y + 13)
                    and all(white(x + i, y) and white(x + i, y + 17) for i in range(4, 14))
                    and all(white(x, y + i) and white(x + 17, y + i) for i in range(4, 14))):
                # A border blended over two pixels shows the box twice.
                if not any(abs(x - b[0]) <= 3 and abs(y - b[1]) <= 3 for b in boxes):
                    boxes.append((x, y, x + 17, y + 17))
    return boxes


def check_panel_beside_chart(shot):
    """The power chart's check boxes show unchecked as boxes, none over the
    plotting area; the area and the boxes, left to right."""
    area = plotting_area(shot)
    if area[3] - area[1] < 100:
        fail(f"the plotting area {area} is less than 100 high")
    boxes = check_boxes(shot, area[1] - 120, area[3])
    if len(boxes) != 2:
        fail(f"expected two check boxes drawn as boxes, found {boxes}")
    for left, top, right, bottom in boxes:
        if left <= area[2] and right >= area[0] and top <= area[3] and bottom >= area[1]:
            fail(f"check box at {(left, top)} lies over the plotting area {area}")
    print(f"plotting area {area}, check boxes {boxes}")
    return area, sorted(boxes)


def ticked(box):
    """True once the box shows its tick, drawn in the detection colour."""
    left, top, right, bottom = box
    def shows_tick():
        shot = grab(window)
        return any(near(pixel(shot, x, y), DETECTION, 40) for y in range(top + 3, bottom - 2)
                   for x in range(left + 3, right - 2))
    return shows_tick


def check_start(shot, what):
    cut = start_cut(shot)
    if cut:
        fail(f"on {what}: {cut}")


def start_and_show(window, name):
    """START on the options page; the output page once its run has started."""
    runs = sum("Starting Corvane thread" in line for line in log)
    click_to_page(window, width // 2, height - 50, 3, f"the output page of {name}")
    wait_for(lambda: sum("Starting Corvane thread" in line for line in log) > runs, 10, f"the run of {name} to start")
    time.sleep(1.0)


def back_to(window, index, what):
    act_until(lambda: press_key(window, "Escape"), lambda: page_index(grab(window)) == index, what)
    wait_for_page(window, index, what)


try:
    window = wait_for(find_window, 60, "the main window")
    wait_for_page(window, 0, "the product page")
    width, height, _ = grab(window)
    save(grab(window), "1-product-page.png")
    products = button_centres(grab(window))
    if len(products) != 2:
        fail(f"expected the two sample products, found buttons at {products}")
    # Sorted by name: the module's own presence, then the presence chain.
    click_to_page(window, width // 2, products[1], 1, "the sensor page")
    save(grab(window), "2-sensor-page.png")
    click_to_page(window, width // 2, button_centres(grab(window))[0], 2, "the options page")
    options_page = grab(window)
    save(options_page, "3-options-page-chain.png")
    check_start(options_page, "the presence chain's options page")
    start_and_show(window, "the presence chain")
    save(grab(window), "4-output-page-chain.png")

    # The label follows the kept presence; the product keeps none (timeout 0).
    label = (HEADER, HEADER + 60)
    seen = []
    def label_turned_back():
        shot = grab(window)
        detected = count(shot, DETECTION, *label) > 20
        if detected and "detection" not in seen:
            seen.append("detection")
            save(shot, "5-output-page-chain-detection.png")
        if not detected and "detection" in seen and count(shot, NO_DETECTION, *label) > 20:
            save(shot, "6-output-page-chain-empty-again.png")
            return True
        return False
    wait_for(label_turned_back, 60, "the detection label to turn to the detection colour and back")
    # The chart is at the bottom of the page, which scrolls in a small window.
    scroll_down(window, width // 2, height // 2)
    # The list may still glide after the wheel: the boxes are found on a view
    # that a moment later shows them in the same place.
    views = []  # (view, its boxes)
    def chart_settled():
        shot = grab(window)
        views.append((shot, check_boxes(shot, 0, height)))
        return len(views) > 1 and views[-1][1] == views[-2][1]
    wait_for(chart_settled, 20, "the page to stop scrolling")
    save(views[-1][0], "7-output-page-chain-chart.png")
    area, (_, distance_box) = check_panel_beside_chart(views[-1][0])
    # The estimate's marker and its value once the person is back in the room.
    act_until(lambda: click(screen, window, (distance_box[0] + distance_box[2]) // 2,
                            (distance_box[1] + distance_box[3]) // 2),
              ticked(distance_box), "the distance box to show its tick")
    def marker_shown():
        """A view with the marker: a vertical line right of the power axis."""
        shot = grab(window)
        tallest = max(sum(1 for y in range(area[1], area[3]) if near(pixel(shot, x, y), NAVY, 24))
                      for x in range(area[0] + 10, area[2]))
        return shot if tallest > 30 else None
    save(wait_for(marker_shown, 60, "the distance marker"), "8-output-page-chain-distance.png")

    act_until(lambda: press_key(window, "Escape"), logged("Stopping CorvaneRunner"), "the run to stop on Esc")
    wait_for(logged("Corvane thread finished"), 10, "the run thread to end")
    wait_for_page(window, 2, "the options page after Esc")
    back_to(window, 1, "the sensor page after Esc")
    back_to(window, 0, "the product page after Esc")

    click_to_page(window, width // 2, button_centres(grab(window))[0], 1, "the module product's sensor page")
    click_to_page(window, width // 2, button_centres(grab(window))[0], 2, "the module product's options page")
    options_page = grab(window)
    save(options_page, "9-options-page-module.png")
    check_start(options_page, "the module product's options page")
    start_and_show(window, "the module's own presence")
    time.sleep(1.0)
    save(grab(window), "10-output-page-module.png")
    scroll_down(window, width // 2, height // 2)
    save(grab(window), "11-output-page-module-chart.png")
    back_to(window, 2, "the options page after the module's run")

    close(window)
    wait_for(lambda: program.poll() is not None, 20, "exit after closing the window")
    if program.returncode != 0:
        fail(f"Lumora ended with {program.returncode} after the window was closed")
    reader.join(5)
    statistics = [line for line in log if "frames" in line]
    print("\n".join(statistics))
    print(f"screenshots in {artefacts}")
finally:
    shutil.rmtree(data_home, ignore_errors=True)
    if program.poll() is None:
        program.kill()
        program.wait()
        print("\n".join(log[-30:]), file=sys.stderr)
