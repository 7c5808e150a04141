#!/usr/bin/python3
"""Runs Lumora with its window on the X display of the caller (Xvfb) on the
J9 range-Doppler product against the emulated KT40 board, product and sensor
given on the command line, so that the window opens on the range-Doppler
page: six surfaces, of which the left fast one is fed by the product's maps.
That surface must come to differ from an unfed neighbour far more than two
unfed ones differ from each other, and show its gradient's warm colours where
the person stands; closing the window
must end the program with exit code 0. Screenshots of the page before and
with the maps are kept in the artefact folder.

    check_j9_interface_run.py LUMORA J9_BUNDLE ARTEFACTS SPEED
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import display

from lumora_window import close_window, find_lumora_window, grab, save_shot

lumora, bundle, artefacts, speed = sys.argv[1:]
os.makedirs(artefacts, exist_ok=True)
HEADER = 40  # the tool bar of the window


def fail(message):
    sys.exit(f"FAIL: {message}")


environment = dict(os.environ, CORVANE_DEVICE=f"device=kt40 speed={speed}", LIBGL_ALWAYS_SOFTWARE="1",
                   XDG_DATA_HOME=tempfile.mkdtemp(prefix="lumora-xvfb-j9-"))
program = subprocess.Popen([lumora, "-l", "2", "-f", bundle, "J9 Range-Doppler 1.0", "KT40"], env=environment,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
log = []


def read_log():
    for line in program.stdout:
        log.append(line.rstrip("\n"))


threading.Thread(target=read_log, daemon=True).start()
screen = display.Display()
root = screen.screen().root


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if program.poll() is not None and not what.startswith("exit"):
            fail(f"Lumora ended with {program.returncode} while waiting for {what}")
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    fail(f"timed out waiting for {what}")


def find_window():
    return find_lumora_window(root)


def save(shot, name):
    save_shot(shot, os.path.join(artefacts, name))


def cell(shot, column, row):
    """The pixels of one cell of the page's 3 x 2 grid of surfaces, sampled."""
    width, height, data = shot
    top = HEADER + 10 + row * (height - HEADER - 40) // 2
    bottom = top + (height - HEADER - 40) // 2 - 10
    left, right = column * width // 3 + 10, (column + 1) * width // 3 - 10
    return [data[(y * width + x) * 4:(y * width + x) * 4 + 3] for y in range(top, bottom, 2) for x in range(left, right, 2)]


def differing(shot, first, second):
    """Sampled pixels in which two cells of the grid differ."""
    return sum(1 for a, b in zip(cell(shot, *first), cell(shot, *second)) if a != b)


def warm(shot, column, row):
    """Pixels of a cell in the gradient's warm colours (peru to red): a
    surface drawn without its gradient is grey to black."""
    width, height, data = shot
    top = HEADER + 10 + row * (height - HEADER - 40) // 2
    bottom = top + (height - HEADER - 40) // 2 - 10
    left, right = column * width // 3 + 10, (column + 1) * width // 3 - 10
    return sum(1 for y in range(top, bottom) for x in range(left, right)
               if data[(y * width + x) * 4 + 2] - data[(y * width + x) * 4] >= 40)


def close(window):
    close_window(screen, window)


try:
    window = wait_for(find_window, 60, "the main window")
    wait_for(lambda: any("Starting Corvane thread" in line for line in log), 40, "the run to start")
    time.sleep(1.0)
    save(grab(window), "j9-1-range-doppler-page-empty.png")
    # The board boots for 2 s; then a map every 4 frames of Tx0. The fed
    # surface comes to differ from its unfed neighbour by far more than the
    # two unfed ones of the first row differ from each other (their axes,
    # once the detection zone came, lie a little differently on the pixels).
    def maps_shown():
        shot = grab(window)
        fed, unfed = differing(shot, (0, 0), (2, 0)), differing(shot, (1, 0), (2, 0))
        return (shot, fed, unfed) if fed > unfed + 1500 else None
    wait_for(maps_shown, 90, "the left fast surface to show the maps")
    time.sleep(3.0)
    shot, fed, unfed = wait_for(maps_shown, 10, "the maps to stay shown")
    save(shot, "j9-2-range-doppler-page-maps.png")
    print(f"the fed surface differs in {fed} sampled pixels, the unfed ones in {unfed}")
    # The person's peak rises into the gradient's warm colours.
    coloured = warm(shot, 0, 0)
    if coloured < 10:
        fail(f"the fed surface shows {coloured} pixels in the gradient's warm colours")
    print(f"{coloured} pixels of the fed surface in the gradient's warm colours")
    close(window)
    wait_for(lambda: program.poll() is not None, 20, "exit after closing the window")
    if program.returncode != 0:
        fail(f"Lumora exited with {program.returncode}")
except SystemExit:
    if program.poll() is None:
        program.kill()
    print("\n".join(log[-40:]))
    raise
print("the range-Doppler page showed the maps; exit code 0")
