"""A stand-in for the J9 simulator: listens on 127.0.0.1, accepts one host
connection and speaks the J9 message framing (8-byte header: 24-bit payload
length, type, 32-bit id, little-endian; then the payload).

usage: j9_peer.py --generated DIR [--port N] [--serve [target options below]]

DIR holds the Python code flatc generated from schema/ (package
Halvex.Serialization). --port 0 (the default) takes a free port. On standard
output it prints "port N" once it listens, then one line per event:
  recv TYPE ID HEX   a message from the host (HEX: its payload)
  closed             the host closed the connection
  ok                 the command read from standard input was carried out
Commands, one a line on standard input (numbers in decimal):
  send TYPE ID [HEX]      a message with that type, id and payload
  bool ID 0|1             Data holding a Serialization::Bool
  trailer ID [STATUS]     Trailer; without STATUS its payload is empty
  log ID TEXT             a log line of the simulator
  big ID TYPE LENGTH      a message whose payload is LENGTH zero bytes
  raw HEX                 the bytes as given (partial messages too)
  close | reset           close the connection (reset: with an RST)
Standard input at its end ends the peer.

With --serve it answers as a J9 target does, and runs standalone that way
(--port N) so that a J9 flow can be run by hand: LoadFlow with Bool true,
SetParameter with Void, each then a Trailer 0; StreamSignalFrames with RF
frames of a scene in frame time, --frames N of them and then a Trailer with
--end-status (default 0), or, without --frames, until cancelled (then the
first 64 frames over and over). The scene is the emulated J9 front end's
(platform/ftdi/peripherals/J9Scene.h): a person breathing at range bin 60,
the antenna coupling and seeded noise (--seed), with the chip's m-frame
memory of a quarter, frame n at n / FPS seconds
(the FPS setting the host sent, 10 until then); rows past the first two
dimensions of --shape continue the same way. The Tx mask alternates 1 and 2
from frame to frame, the Rx mask is 3. Frame n carries the n-th --counters
value (default n) in both 16-bit halves of its counter.
Faults of the target (all optional):
  --fail-call K:S       the K-th request (from 1) ends with Trailer S, no reply
  --close-at K          the connection closes when the K-th request arrives
  --silent              no request is answered
  --trailer-delay MS    each Bool or Void reply goes MS before its Trailer
  --mutate NAME@N       frame N (from 0) is damaged as NAME says (see MUTATIONS)
"""
import argparse
import math
import socket
import struct
import sys
import threading
import time

REQUEST, DATA, TRAILER, CANCEL, OPEN, LOG_LINE = 0, 1, 2, 3, 4, 7
LOAD_FLOW, SET_PARAMETER, STREAM_SIGNAL_FRAMES = 0x48E24E84, 0x13D484DE, 0x2F6775DF

# The J9 RF frame: fixed signal semantic, array semantic by name.
SIGNAL_SEMANTIC_RADAR_J9 = 1576343857
FLOAT32 = 3
FRAMES_PER_BATCH = 64


def fnv1a(text):
    value = 0x811C9DC5
    for byte in text.encode():
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


ARRAY_SEMANTIC_RF_FLOAT32 = fnv1a("rf_float32")
ARRAY_SEMANTIC_RADAR_TX_MASK = fnv1a("radar_tx_mask")
ARRAY_SEMANTIC_RADAR_RX_MASK = fnv1a("radar_rx_mask")
UINT32, INT32 = 1, 2

SCENE_SHAPE = (2, 150)
SCENE_FPS = 10.0
FPS_KEY = fnv1a("FPS")

# What --mutate does to one frame.
MUTATIONS = {
    "mismatch": "counter 5 in the high half, 6 in the low half",
    "no-rf": "no RF array",
    "rf-int32": "the RF array holds Int32 values",
    "rf-empty": "the RF array holds no values",
    "short-rf": "the RF shape promises one value more than the data holds",
    "shape1d": "the RF shape has one dimension",
    "no-masks": "neither mask array",
    "tx-float": "the Tx mask holds Float32 values",
    "rx-int32": "the Rx mask holds Int32 values",
    "garbage": "the reply is no FlatBuffers table",
    "stall": "nothing more is sent: neither this frame nor the end of the call",
    "close": "the connection closes in place of this frame",
}


def still_person_motion_m(seed, seconds):
    """Displacement of a person standing still: breathing and sway (StillPerson.h)."""
    bits = (seed * 2654435761) & 0xFFFFFFFF
    rate = (bits & 0x3FF) / 1024.0
    breathing_phase = ((bits >> 10) & 0x3FF) / 1024.0
    sway_phase = ((bits >> 20) & 0x3FF) / 1024.0
    breathing_hz = 0.2 + 0.1 * rate
    return 0.004 * math.sin(2 * math.pi * (breathing_hz * seconds + breathing_phase)) + 0.01 * math.sin(
        2 * math.pi * (0.07 * seconds + sway_phase)
    )


def scene_value(seed, frame, fps, tx, row, k):
    """One RF sample of the J9 scene (J9Scene.h)."""
    mask = 0xFFFFFFFF
    carrier = 2 * math.pi * (7.875e9 / 2.1e9) * k
    motion_phase = 4 * math.pi * still_person_motion_m(seed, frame / fps) / (299792458.0 / 7.875e9)
    person = (k - 60.0) / 4.0
    coupling = (k - 8.0) / 2.0
    x = ((seed * 0x9E3779B9) & mask) ^ ((frame * 0x85EBCA6B) & mask) ^ (((row * 256 + k) * 0xC2B2AE35) & mask)
    x ^= x >> 16
    x = (x * 0x7FEB352D) & mask
    x ^= x >> 15
    x = (x * 0x846CA68B) & mask
    x ^= x >> 16
    noise = x / 2147483648.0 - 1.0
    return (
        math.exp(-0.5 * person * person) * math.cos(carrier + motion_phase + row * math.pi / 4 + tx * math.pi / 2)
        + 0.3 * math.exp(-0.5 * coupling * coupling) * math.cos(carrier + row * math.pi / 8)
        + 0.01 * noise
    )


def scene_samples(shape, seed, frame, fps, tx):
    """The RF rows as the chip delivers them: each m-frame of 16 samples
    keeps a quarter of the one before (J9SceneRow)."""
    count = 1
    for dimension in shape:
        count *= dimension
    columns = shape[1] if len(shape) > 1 else shape[0]
    values = []
    for row in range(count // columns):
        delivered = [0.0] * 16
        for k in range(columns):
            delivered[k % 16] = scene_value(seed, frame, fps, tx, row, k) + 0.25 * delivered[k % 16]
            values.append(delivered[k % 16])
    return struct.pack("<%df" % count, *values)


def message(kind, call_id, payload=b""):
    """One whole message: header and payload."""
    return struct.pack("<II", (len(payload) & 0xFFFFFF) | kind << 24, call_id) + payload


class Replies:
    """FlatBuffers reply buffers, built with flatc's generated code."""

    def __init__(self, generated_dir):
        sys.path.insert(0, generated_dir)
        import flatbuffers
        from Halvex.Serialization import Bool, ParameterSet, Signal, SignalArray, SignalFrame, VariantArray, Void

        self.flatbuffers = flatbuffers
        self.ParameterSet = ParameterSet
        self.Bool, self.Void = Bool, Void
        self.Signal, self.SignalArray = Signal, SignalArray
        self.SignalFrame, self.VariantArray = SignalFrame, VariantArray

    def boolean(self, value):
        builder = self.flatbuffers.Builder(16)
        self.Bool.Start(builder)
        self.Bool.AddValue(builder, bool(value))
        builder.Finish(self.Bool.End(builder))
        return bytes(builder.Output())

    def void(self):
        builder = self.flatbuffers.Builder(16)
        self.Void.Start(builder)
        builder.Finish(self.Void.End(builder))
        return bytes(builder.Output())

    def frames_per_second(self, body):
        """The FPS of a SetParameter request's body, or None for another setting."""
        try:
            setting = self.ParameterSet.ParameterSet.GetRootAs(body, 4).Sections(0).Parameters(0)
            value = setting.Value()
            if setting.Key() == FPS_KEY and value.Type() == FLOAT32 and value.FloatDataLength() > 0:
                return value.FloatData(0)
        except Exception:  # not a parameter set of one setting
            pass
        return None

    def rf_frame(self, counter, samples, shape, tx_mask, mutation=None):
        """A J9 RF frame: the samples (packed floats), the Tx and Rx masks."""
        if mutation == "garbage":
            return b"\x01\x02"
        if mutation == "mismatch":
            counter = 5 << 16 | 6
        if mutation == "short-rf":
            shape = (shape[0], shape[1] + 1) + tuple(shape[2:])
        if mutation == "shape1d":
            shape = (len(samples) // 4,)
        if mutation == "rf-empty":
            samples = b""
        builder = self.flatbuffers.Builder(len(samples) + 256)
        arrays = []
        if mutation != "no-rf":
            arrays.append((ARRAY_SEMANTIC_RF_FLOAT32, self._raw_array(builder, INT32 if mutation == "rf-int32" else FLOAT32, shape, samples)))
        if mutation != "no-masks":
            arrays.append((ARRAY_SEMANTIC_RADAR_TX_MASK, self._raw_array(builder, FLOAT32 if mutation == "tx-float" else UINT32, (1,), struct.pack("<I", tx_mask))))
            arrays.append((ARRAY_SEMANTIC_RADAR_RX_MASK, self._raw_array(builder, INT32 if mutation == "rx-int32" else UINT32, (1,), struct.pack("<I", 3))))
        return self._finish_frame(builder, counter, sorted(arrays))

    def _finish_frame(self, builder, counter, arrays):
        """The frame of the J9 signal holding the (semantic, variant) arrays, as bytes."""
        offsets = []
        for semantic, variant in arrays:
            self.SignalArray.Start(builder)
            self.SignalArray.AddSemantic(builder, semantic)
            self.SignalArray.AddData(builder, variant)
            offsets.append(self.SignalArray.End(builder))
        array_vector = self._vector_of(builder, self.Signal.StartArraysVector, offsets)
        self.Signal.Start(builder)
        self.Signal.AddSemantic(builder, SIGNAL_SEMANTIC_RADAR_J9)
        self.Signal.AddArrays(builder, array_vector)
        signals = self._vector_of(builder, self.SignalFrame.StartSignalsVector, [self.Signal.End(builder)])
        self.SignalFrame.Start(builder)
        self.SignalFrame.AddCounter(builder, counter)
        self.SignalFrame.AddSignals(builder, signals)
        builder.Finish(self.SignalFrame.End(builder))
        return bytes(builder.Output())

    def _raw_array(self, builder, kind, shape, data):
        """A VariantArray whose 4-byte values are given packed, copied in one go."""
        V = self.VariantArray
        V.StartShapeVector(builder, len(shape))
        for dimension in reversed(shape):
            builder.PrependUint16(dimension)
        shape_vector = builder.EndVector()
        starts = {FLOAT32: V.StartFloatDataVector, INT32: V.StartInt32DataVector, UINT32: V.StartUint32DataVector}
        starts[kind](builder, len(data) // 4)
        builder.head = builder.Head() - len(data)
        builder.Bytes[builder.Head() : builder.Head() + len(data)] = data
        data_vector = builder.EndVector()
        V.Start(builder)
        V.AddType(builder, kind)
        V.AddShape(builder, shape_vector)
        adders = {FLOAT32: V.AddFloatData, INT32: V.AddInt32Data, UINT32: V.AddUint32Data}
        adders[kind](builder, data_vector)
        return V.End(builder)

    @staticmethod
    def _vector_of(builder, start, offsets):
        start(builder, len(offsets))
        for offset in reversed(offsets):
            builder.PrependUOffsetTRelative(offset)
        return builder.EndVector()


class Report:
    """Event lines on standard output, whole and in order, from any thread."""

    def __init__(self):
        self.lock = threading.Lock()

    def line(self, text):
        with self.lock:
            sys.stdout.write(text + "\n")
            sys.stdout.flush()


class HostLink:
    """The accepted host connection: reads its messages, sends ours."""

    def __init__(self, sock, report, replies, target):
        self.sock = sock
        self.report = report
        self.replies = replies
        self.target = target  # the --serve options, or None
        self.serve = target is not None
        self.requests = 0
        self.send_lock = threading.Lock()
        self.cancelled = set()
        self.cancel_lock = threading.Lock()

    def send(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def read_exactly(self, count):
        chunks = []
        while count > 0:
            chunk = self.sock.recv(min(count, 1 << 16))
            if not chunk:
                return None
            chunks.append(chunk)
            count -= len(chunk)
        return b"".join(chunks)

    def read_loop(self):
        try:
            while True:
                header = self.read_exactly(8)
                if header is None:
                    break
                word, call_id = struct.unpack("<II", header)
                payload = self.read_exactly(word & 0xFFFFFF)
                if payload is None:
                    break
                kind = word >> 24
                self.report.line("recv %d %d %s" % (kind, call_id, payload.hex()))
                self.on_message(kind, call_id, payload)
        except OSError:
            pass
        self.report.line("closed")

    def on_message(self, kind, call_id, payload):
        if kind == CANCEL:
            with self.cancel_lock:
                self.cancelled.add(call_id)
        elif kind == REQUEST and self.serve and len(payload) >= 4:
            self.requests += 1
            self.answer(call_id, struct.unpack_from("<I", payload)[0], payload[4:])

    def answer(self, call_id, method, body):
        target = self.target
        if method == SET_PARAMETER:
            fps = self.replies.frames_per_second(body)
            if fps is not None and fps > 0:
                target.fps = fps
        if target.silent:
            return
        if self.requests == target.close_at:
            self.sock.shutdown(socket.SHUT_RDWR)
            return
        if self.requests in target.fail_calls:
            self.send(message(TRAILER, call_id, bytes([target.fail_calls[self.requests]])))
        elif method in (LOAD_FLOW, SET_PARAMETER):
            reply = self.replies.boolean(True) if method == LOAD_FLOW else self.replies.void()
            self.send(message(DATA, call_id, reply))
            if target.trailer_delay:
                time.sleep(target.trailer_delay / 1000.0)
            self.send(message(TRAILER, call_id, b"\0"))
        elif method == STREAM_SIGNAL_FRAMES:
            threading.Thread(target=self.stream_scene, args=(call_id,), daemon=True).start()
        else:
            self.send(message(TRAILER, call_id, b"\1"))

    def is_cancelled(self, call_id):
        with self.cancel_lock:
            return call_id in self.cancelled

    def scene_frame(self, call_id, n):
        target = self.target
        counter = target.counters[n] if n < len(target.counters) else n
        tx = n % 2
        samples = scene_samples(target.shape, target.seed, n, target.fps, tx)
        frame = self.replies.rf_frame(
            (counter & 0xFFFF) << 16 | (counter & 0xFFFF), samples, target.shape, 1 << tx, target.mutations.get(n)
        )
        return message(DATA, call_id, frame)

    def stream_scene(self, call_id):
        """--frames frames and the end of the call, or batches until cancelled."""
        target = self.target
        if target.frames is None:
            self.stream_batches(call_id)
            return
        try:
            for n in range(target.frames):
                if target.mutations.get(n) == "stall":
                    return
                if target.mutations.get(n) == "close":
                    self.sock.shutdown(socket.SHUT_RDWR)
                    return
                if self.is_cancelled(call_id):
                    self.send(message(CANCEL, call_id))
                    return
                self.send(self.scene_frame(call_id, n))
            self.send(message(TRAILER, call_id, bytes([target.end_status])))
        except OSError:
            pass

    def stream_batches(self, call_id):
        """Frames in batches, as fast as the host reads them, until cancelled."""
        batch = b"".join(self.scene_frame(call_id, n) for n in range(FRAMES_PER_BATCH))
        try:
            while not self.is_cancelled(call_id):
                self.send(batch)
            self.send(message(CANCEL, call_id))
        except OSError:
            pass

    def start(self):
        self.reader = threading.Thread(target=self.read_loop, daemon=True)
        self.reader.start()

    def close(self, reset):
        """Ends the reader first: a socket closed under a blocked recv would
        stay open until that returns."""
        if reset:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.shutdown(socket.SHUT_RD if reset else socket.SHUT_RDWR)
        self.reader.join()
        self.sock.close()


def run_command(link, words):
    name, args = words[0], words[1:]
    number = [int(word) for word in args[:3] if word.isdigit()]
    replies = link.replies
    if name == "send":
        link.send(message(number[0], number[1], bytes.fromhex(args[2]) if len(args) > 2 else b""))
    elif name == "bool":
        link.send(message(DATA, number[0], replies.boolean(number[1])))
    elif name == "trailer":
        link.send(message(TRAILER, number[0], bytes([number[1]]) if len(number) > 1 else b""))
    elif name == "log":
        link.send(message(LOG_LINE, number[0], " ".join(args[1:]).encode()))
    elif name == "big":
        link.send(message(number[1], number[0], bytes(number[2])))
    elif name == "raw":
        link.send(bytes.fromhex(args[0]))
    elif name in ("close", "reset"):
        link.close(name == "reset")
    else:
        raise ValueError("unknown command " + name)


def numbers(text):
    return tuple(int(word) for word in text.split(",") if word)


def target_options(options):
    """What --serve answers with, from the command line."""
    options.shape = numbers(options.shape)
    options.counters = numbers(options.counters)
    options.fps = SCENE_FPS
    options.fail_calls = dict(numbers(item.replace(":", ",")) for item in options.fail_call)
    options.mutations = {}
    for item in options.mutate:
        name, _, frame = item.partition("@")
        if name not in MUTATIONS:
            raise SystemExit("unknown mutation " + name)
        options.mutations[int(frame or 0)] = name
    return options


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--generated", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--serve", action="store_true")
    parser.add_argument("--frames", type=int)
    parser.add_argument("--end-status", type=int, default=0)
    parser.add_argument("--shape", default=",".join(map(str, SCENE_SHAPE)))
    parser.add_argument("--counters", default="")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--fail-call", action="append", default=[])
    parser.add_argument("--close-at", type=int, default=0)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--trailer-delay", type=int, default=0)
    parser.add_argument("--mutate", action="append", default=[])
    options = parser.parse_args()

    report = Report()
    replies = Replies(options.generated)
    target = target_options(options) if options.serve else None
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.port))
    listener.listen(1)
    report.line("port %d" % listener.getsockname()[1])
    sock, _ = listener.accept()
    listener.close()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    link = HostLink(sock, report, replies, target)
    link.start()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            run_command(link, words)
        except OSError as error:
            report.line("error " + str(error))
        report.line("ok")
    if options.serve:
        link.reader.join()


if __name__ == "__main__":
    main()
