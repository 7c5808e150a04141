#!/usr/bin/python3
"""Runs Lumora headless on the range sample against the emulated J5 chip and
checks its records ("timestamp;\tdistance;\tpresence;\t", distance in
centimetres) against the scene:

  walk   while presence is reported the distance lies within one range bin
         of where the person is (a bin and a half while the person stands
         breathing: static removal leaves the breathing as two lobes, half a
         bin to either side), while absence is reported it is 0; the person
         is found on the way in and, once standing, held without a break;
         presence is reported in every record from 1.5 s after the person
         walks into the room until they leave it, absence from 1.8 s after
         they leave until they walk in again (limits wide enough for the
         frames a loaded host reads late, and measured on the chain's clock:
         the frames a loaded host never read do not count);
  stand  from the first presence on, presence is reported in every record,
         the distance within one bin of the person at 1.5 m.

    check_range_run.py LUMORA BUNDLE SCENE SEED SPEED SECONDS [PRODUCT]

PRODUCT is "J5 Range Presence 1.0" unless given: the range-Doppler sample
("J5 Range-Doppler Presence 1.0") is held to the same scenes, its distance
being where the person was in any of the 16 frames (0.8 s) of its map.

The walk is the emulated chip's "walk" (j5chip_walk.py); each record is
placed in scene time by the counter of the frame it was taken from.
"""
import sys

from chain_clock import ChainClock
from j5chip_walk import person_range, scene_time
from j5chip_stand import check_held_standing
from lumora_records import run_lumora_counted

lumora, bundle, scene_name, seed, speed, seconds, *product = sys.argv[1:]
product = product[0] if product else "J5 Range Presence 1.0"
BIN_CM = 10.3      # two chip bins of 5.14 cm after range decimation
SLACK_S = 0.3      # seconds around a record's frame in which the chain's filters may place the person
MAP_S = 0.8 if product == "J5 Range-Doppler Presence 1.0" else 0.0  # seconds of frames a record's map holds
ARRIVAL_S = 1.5    # from the person walking in (at 2 s of each cycle) to presence
DEPARTURE_S = 1.8  # from the person leaving (at 28 s) to absence

records = [(scene_time(counter), distance, present) for counter, distance, present in
           run_lumora_counted(lumora, bundle, product, "J5 Chip", seconds,
                              f"device=j5chip bus=spi scene={scene_name} seed={seed} speed={speed}", timeout=90)]
if len(records) < 20:
    sys.exit(f"only {len(records)} records")
clock = ChainClock([scene for scene, _, _ in records])


def cycle_start(scene):
    return scene - scene % 30.0


def emptied(k):
    """Whether the chain has had DEPARTURE_S since the person last left (at
    28 s of a cycle); a run that began after they left saw nobody to lose."""
    left = cycle_start(records[k][0] + 2.0) - 2.0
    return left < records[0][0] or clock.since(k, left) >= DEPARTURE_S


for k, (scene, distance, present) in enumerate(records):
    if not present and distance != 0:
        sys.exit(f"absence with distance {distance} cm at scene time {scene:.2f} s")
    if scene_name == "walk" and present and not 2.0 <= scene % 30.0 < 28.0 and emptied(k):
        sys.exit(f"presence at scene time {scene:.2f} s while the room is empty")

if scene_name == "stand":
    check_held_standing(records, BIN_CM)
    sys.exit(0)


def tolerance_cm(scene, earliest):
    start = cycle_start(scene)
    standing = 10.0 - SLACK_S <= scene - start and earliest - start < 20.0
    return (1.5 if standing else 1.0) * BIN_CM + 1.0  # and a centimetre of truncation


def agrees(distance, k):
    scene = records[k][0]
    earliest = clock.reach(k, MAP_S + SLACK_S)
    count = max(9, int((scene + SLACK_S - earliest) / 0.05))
    truths = [person_range(earliest + i * (scene + SLACK_S - earliest) / (count - 1)) for i in range(count)]
    if any(truth is None for truth in truths):
        return None  # entering or leaving the room
    return any(abs(distance - truth * 100.0) <= tolerance_cm(scene, earliest) for truth in truths)


checked, found_walking_in, found_standing = 0, 0, 0
for k, (scene, distance, present) in enumerate(records):
    if not present:
        # Found on the way in and held until leaving, standing breathing too.
        if 2.0 <= scene % 30.0 < 28.0 and clock.since(k, cycle_start(scene) + 2.0) >= ARRIVAL_S:
            sys.exit(f"absence at scene time {scene:.2f} s while the person is in the room")
        continue
    agreement = agrees(distance, k)
    if agreement is None:
        continue
    if not agreement:
        sys.exit(f"distance {distance} cm at scene time {scene:.2f} s, the person is at "
                 f"{person_range(scene) * 100:.0f} cm")
    checked += 1
    if scene % 30.0 < 10.0:
        found_walking_in += 1
    elif scene % 30.0 < 20.0:
        found_standing += 1
if found_walking_in < 10 or found_standing < 10:
    sys.exit(f"the person was found in {found_walking_in} records walking in, {found_standing} standing")
print(f"{len(records)} records, {checked} distances checked")
