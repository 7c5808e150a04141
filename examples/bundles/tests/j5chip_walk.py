"""The emulated J5 chip's walking scene ("walk", a 30 s cycle of scene time):
nobody for 2 s, walking in from 6 m to 2 m at 0.5 m/s, standing for 10 s,
walking out again, nobody for the last 2 s. A run's scene time is taken from
its records' time stamps (wall-clock milliseconds, the scene running SPEED
times faster) and an offset, the scene time of the first record."""


def person_range(t):
    """The person's distance in metres at scene time t, or None while nobody is there."""
    t = t % 30.0
    if t < 2.0 or t >= 28.0:
        return None
    if t < 10.0:
        return 6.0 - 0.5 * (t - 2.0)
    if t < 20.0:
        return 2.0
    return 2.0 + 0.5 * (t - 20.0)


def scene_time(timestamp, start, offset, speed):
    """Scene time of a record stamped `timestamp` in a run whose first record is stamped `start`."""
    return offset + (timestamp - start) / 1000.0 * speed
