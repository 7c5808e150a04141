#!/usr/bin/python3
"""Runs Lumora with its window on the X display of the caller (Xvfb) once per
definition bundle given, walks by mouse from the product page through the
sensor page to the options page, and checks that START stands whole there,
above the page dots; closing the window must end the program with exit
code 0. A screenshot of each options page is kept in the artefact folder,
named after the bundle and the window's size.

    check_options_pages_run.py LUMORA ARTEFACTS BUNDLE...
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import display

from lumora_window import click, close_window, find_lumora_window, grab, save_shot
from page_pixels import button_centres, page_index, start_button, start_cut

lumora, artefacts, *bundles = sys.argv[1:]
os.makedirs(artefacts, exist_ok=True)
screen = display.Display()
root = screen.screen().root


def fail(message):
    sys.exit(f"FAIL: {message}")


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")


def settled_page(window, index, what):
    """A view of the page once three views a moment apart agree (its entry
    transition ignores input)."""
    views = []
    def still():
        views.append(grab(window))
        del views[:-3]
        return (len(views) == 3 and page_index(views[-1]) == index
                and views[0][2] == views[1][2] == views[2][2] and views[-1])
    return wait_for(still, 30, what)


def click_first_button(window, shot, index, what):
    """Clicks the page's first list button until the next page shows."""
    width = shot[0]
    centres = button_centres(shot)
    if not centres:
        fail(f"no button to click for {what}")
    for _ in range(3):
        click(screen, window, width // 2, centres[0])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if page_index(grab(window)) == index:
                return settled_page(window, index, what)
            time.sleep(0.1)
    fail(f"timed out waiting for {what}")


failures = []
for bundle in bundles:
    name = os.path.splitext(os.path.basename(bundle))[0]
    data_home = tempfile.mkdtemp(prefix="lumora-xvfb-options-")
    environment = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1", XDG_DATA_HOME=data_home)
    environment.pop("CORVANE_DEVICE", None)  # START is never pressed
    log = tempfile.TemporaryFile(mode="w+")
    program = subprocess.Popen([lumora, "-f", bundle], env=environment, stdout=log, stderr=subprocess.STDOUT)
    try:
        window = wait_for(lambda: find_lumora_window(root), 60, f"the main window for {name}")
        products = settled_page(window, 0, f"the product page of {name}")
        sensors = click_first_button(window, products, 1, f"the sensor page of {name}")
        options = click_first_button(window, sensors, 2, f"the options page of {name}")
        width, height, _ = options
        save_shot(options, os.path.join(artefacts, f"options-page-{name}-{width}x{height}.png"))
        cut = start_cut(options)
        print(f"{name} at {width}x{height}: START {start_button(options)}, {cut or 'whole'}")
        if cut:
            failures.append(f"{name} at {width}x{height}: {cut}")
        close_window(screen, window)
        wait_for(lambda: program.poll() is not None, 20, f"exit of {name} after closing the window")
        if program.returncode != 0:
            fail(f"Lumora ended with {program.returncode} after the window of {name} was closed")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
            log.seek(0)
            print(log.read()[-3000:], file=sys.stderr)
        shutil.rmtree(data_home, ignore_errors=True)
if failures:
    fail("START does not stand whole: " + "; ".join(failures))
print(f"START stands whole on {len(bundles)} options pages; screenshots in {artefacts}")
