"""The emulated J5 chip's walking scene ("walk", a 30 s cycle of scene time):
nobody for 2 s, walking in from 6 m to 2 m at 0.5 m/s, standing for 10 s,
walking out again, nobody for the last 2 s. The chip sweeps the scene at
its frame timer's rate, so a frame's counter says when in the scene it was
taken, however late the host read it."""

FRAME_RATE_HZ = 20.044079  # what the chip's timer makes of the samples' 20 Hz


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


def scene_time(counter):
    """Scene time of the frame with this counter."""
    return counter / FRAME_RATE_HZ
