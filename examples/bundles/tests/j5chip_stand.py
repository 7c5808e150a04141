"""The emulated J5 chip's standing scene ("stand"): a person stands at 1.5 m
throughout, breathing and swaying by up to 1.4 cm."""
import sys

STAND_CM = 150.0
SWAY_CM = 1.4


def check_held_standing(records, bin_cm):
    """Exits with a message unless the person is found within the first
    quarter of the records (scene time, distance, presence) and from then on
    reported present in every record, within one bin (of `bin_cm`) of where
    they stand."""
    first = next((i for i, record in enumerate(records) if record[2]), None)
    if first is None or first > len(records) // 4:
        sys.exit(f"the standing person was found at record {first} of {len(records)}")
    for scene, distance, present in records[first:]:
        seconds_in = scene - records[first][0]
        if not present:
            sys.exit(f"absence {seconds_in:.2f} scene seconds after the person was found")
        if abs(distance - STAND_CM) > bin_cm + SWAY_CM + 1.0:  # and a centimetre of truncation
            sys.exit(f"distance {distance} cm {seconds_in:.2f} scene seconds after the person was found")
    print(f"{len(records)} records, the person held at {STAND_CM:.0f} cm from record {first} on")
