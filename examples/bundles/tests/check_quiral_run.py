#!/usr/bin/python3
"""Runs Lumora headless on the Quiral sample against the emulated J5 chip and
checks its records ("timestamp;\tdistance;\tpresence;\t", distance in
centimetres) against the scene as the Quiral detector sees it: its
detection zone reaches from 1.44 m to 2.11 m.

  walk   the walker comes into view at the end of the walk in, stands there
         and leaves at the start of the walk out. While the person stands in
         view presence is reported, the distance within one bin of where the
         person was a moment before (the chain smooths); before the person
         comes into view, and from 1.5 s after the walk out has taken them
         past the zone's far edge, absence is reported, with distance 0
         (both allowances on the chain's clock: frames a loaded host never
         read do not count);
  stand  from the first presence on, presence is reported in every record,
         the distance within one bin of the person at 1.5 m.
No record of presence carries distance 0.

    check_quiral_run.py LUMORA BUNDLE SCENE SEED SPEED SECONDS

The scene is the emulated chip's "walk" (j5chip_walk.py); each record is
placed in scene time by the counter of the frame it was taken from.
"""
import sys

from chain_clock import ChainClock
from j5chip_walk import person_range, scene_time
from j5chip_stand import check_held_standing
from lumora_records import run_lumora_counted

lumora, bundle, scene_name, seed, speed, seconds = sys.argv[1:]
BIN_CM = 5.14      # a downconverted bin of the chip
LAG_S = 0.25       # seconds the reported distance may trail the person: the
                   # distance filter halves its gap to each detection
ZONE_FAR_M = 2.11  # the far edge of the detection zone
LEFT_ZONE_S = 20.0 + (ZONE_FAR_M - 2.0) / 0.5  # the walk out leaves 2 m at 20 s, at 0.5 m/s
ABSENT_AFTER_S = 1.5  # presence ends this long after the walker has left the zone


def expected(k):
    """True where record k must report presence, False where absence, None in between."""
    scene = records[k][0]
    t = scene % 30.0
    if 11.0 <= t < 19.8:
        return True  # standing in view at 2 m (found at about 9.8 s, later when the host drops frames)
    if t < 8.0 or (t >= LEFT_ZONE_S and clock.since(k, scene - t + LEFT_ZONE_S) >= ABSENT_AFTER_S):
        return False  # beyond 2.6 m on the way in; gone from the zone on the way out
    return None


records = [(scene_time(counter), distance, present) for counter, distance, present in
           run_lumora_counted(lumora, bundle, "J5 Quiral Presence 1.0", "J5 Chip", seconds,
                              f"device=j5chip bus=spi scene={scene_name} seed={seed} speed={speed}", timeout=90)]
if len(records) < 100:
    sys.exit(f"only {len(records)} records")
clock = ChainClock([scene for scene, _, _ in records])
for scene, distance, present in records:
    if present and distance == 0:
        sys.exit(f"presence with distance 0 at scene time {scene:.2f} s")

if scene_name == "stand":
    check_held_standing(records, BIN_CM)
    sys.exit(0)

present_checked, absent_checked = 0, 0
for k, (scene, distance, present) in enumerate(records):
    if not present and distance != 0:
        sys.exit(f"absence with distance {distance} cm at scene time {scene:.2f} s")
    want = expected(k)
    if want is None:
        continue
    if present != want:
        sys.exit(f"{'presence' if present else 'absence'} at scene time {scene:.2f} s")
    if not present:
        absent_checked += 1
        continue
    earliest = clock.reach(k, LAG_S)
    count = max(11, int((scene - earliest) / 0.025) + 1)
    truths = [person_range(scene - i * (scene - earliest) / (count - 1)) * 100.0 for i in range(count)]
    if min(abs(distance - truth) for truth in truths) > BIN_CM + 1.0:  # and a centimetre of truncation
        sys.exit(f"distance {distance} cm at scene time {scene:.2f} s, the person is at "
                 f"{truths[0]:.0f} cm")
    present_checked += 1
if present_checked < 50 or absent_checked < 50:
    sys.exit(f"{present_checked} records of presence checked, {absent_checked} of absence")
lingered = max((scene % 30.0 - LEFT_ZONE_S for scene, _, present in records
                if present and LEFT_ZONE_S <= scene % 30.0 < 27.0), default=0.0)
print(f"{len(records)} records, {present_checked} of presence and {absent_checked} of absence checked; "
      f"presence held at most {lingered:.2f} s after the walker left the zone")
