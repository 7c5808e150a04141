"""Drives a running flow through its flow-control node, as a control program
would: Block must stop the frames, Run must bring them back, Stop must end
the flow, which then sends its end of data.

Usage: flow_control_client.py CONTROL_ENDPOINT STREAM_ENDPOINT
Binds a REQ socket at CONTROL_ENDPOINT (the node connects to it) and pulls
the flow's frames at STREAM_ENDPOINT. Exits 0 when all went as expected.
"""
import sys
import time

import zmq

TIMEOUT_MS = 3000
# The flow's process may take seconds to start on a loaded machine.
STARTUP_TIMEOUT_MS = 20000


def fail(text):
    print("flow_control_client: " + text, file=sys.stderr)
    sys.exit(1)


def receive_frames(frames, count):
    for _ in range(count):
        try:
            if not frames.recv():
                fail("end of data while the flow should run")
        except zmq.Again:
            fail("no frames from a running flow")


def frames_within(frames, seconds):
    """Number of frames that arrive within the time."""
    count = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if frames.poll(10):
            frames.recv()
            count += 1
    return count


def main():
    control_endpoint, stream_endpoint = sys.argv[1], sys.argv[2]
    context = zmq.Context()
    frames = context.socket(zmq.PULL)
    frames.linger = 0
    frames.rcvtimeo = TIMEOUT_MS
    frames.bind(stream_endpoint)
    control = context.socket(zmq.REQ)
    control.linger = 0
    control.rcvtimeo = TIMEOUT_MS
    control.sndtimeo = TIMEOUT_MS
    control.bind(control_endpoint)

    def command(text):
        try:
            control.send_string(text)
            reply = control.recv_string()
        except zmq.Again:
            fail("no reply to " + text)
        if reply != "OK":
            fail(text + " was answered " + reply)

    frames.rcvtimeo = STARTUP_TIMEOUT_MS
    receive_frames(frames, 1)
    frames.rcvtimeo = TIMEOUT_MS
    receive_frames(frames, 4)
    command("Block")
    frames_within(frames, 0.5)  # those sent before the flow blocked
    held = frames_within(frames, 0.3)
    if held:
        fail("%d frames came while the flow was blocked" % held)
    command("Run")
    receive_frames(frames, 5)
    command("Stop")
    try:
        while frames.recv():
            pass
    except zmq.Again:
        fail("no end of data after Stop")
    context.destroy()


if __name__ == "__main__":
    main()
