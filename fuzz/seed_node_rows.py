#!/usr/bin/python3
"""Seeds for the node-row fuzz targets from the sample flows: for every node
of a row's type, the ".par" text of the sections the flow gives it; and
hand-made ones for the rows no sample flow has.

    seed_node_rows.py ROWS.cpp CORPUS FLOW.xml...

ROWS.cpp is the target whose table ({"type", inputs} entries, in order) the
first input byte indexes. Each seed is that byte, 1 (text parameters), the
lines of the node's sections, then the whole files with their section
headers (for the sections of fixed names some nodes read beside their own,
such as ChipJ5), a NUL, and one frame: a J9 RF
frame for the nodes that read one (the fuzzer would take long to find its
semantics and masks), else one left to the fuzzer."""
import pathlib
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree


def fnv1a(text):
    value = 0x811C9DC5
    for character in text.encode():
        value = ((value ^ character) * 0x01000193) & 0xFFFFFFFF
    return value


def rf_frame(channels=2, bins=150, bool_masks=False):
    """One structured J9 RF frame (fuzz/StructuredInput.h): the masks first
    (one UInt32 each, or in the older layout Bool bytes of shape [1, 2]),
    the RF array last, so that its samples read as zeros past the end."""
    boolean, uint32, float32 = 0, 1, 3
    if bool_masks:
        masks = [struct.pack("<IBBHHBB", fnv1a("radar_tx_mask"), boolean, 2, 1, 2, 1, 0),
                 struct.pack("<IBBHHBB", fnv1a("radar_rx_mask"), boolean, 2, 1, 2, 1, 1)]
    else:
        masks = [struct.pack("<IBBHI", fnv1a("radar_tx_mask"), uint32, 1, 1, 1),
                 struct.pack("<IBBHI", fnv1a("radar_rx_mask"), uint32, 1, 1, 3)]
    arrays = masks + [struct.pack("<IBBHH", fnv1a("rf_float32"), float32, 2, channels, bins)]
    return (struct.pack("<BIQIBIB", 0, 7, 1234, 0, 1, 1576343857, len(arrays)) + b"".join(arrays))


def float_frame(signal, array, values):
    """One structured frame of one signal holding one float array."""
    return (struct.pack("<BIQIBIB", 0, 1, 1000, 0, 1, fnv1a(signal), 1) +
            struct.pack("<IBBH", fnv1a(array), 3, 1, len(values)) + struct.pack(f"<{len(values)}f", *values))


# Nodes no sample flow has: their settings and a frame they read.
HAND_SEEDS = {
    "StandardScaler": ('InputSignalSemantic = "ML_PRE";\nInputArraySemantic = "ML_HIGH";\n'
                       "Mean = {0.5, 1.0};\nStandardDeviation = {2.0, 4.0};",
                       float_frame("ML_PRE", "ML_HIGH", [1.0, 2.0])),
    "MLClassifier": ('InputSignalSemantic = "ML_OUT";\nInputArraySemantic = "ML_PROBABILITIES";\n'
                     "ClassificationThresholds = {0.5, 0.5, 0.5};\nPublishClassification = true;",
                     float_frame("ML_OUT", "ML_PROBABILITIES", [0.2, 0.7, 0.1])),
    "OldFormatConverter": ("", rf_frame(bool_masks=True)),
}
RF_NODES = {"MframeMemoryRemovalNode", "TxChannelDecimator", "IF_DownConv_Node"}
# The downconverter's calibration otherwise comes from device sections,
# which a node row does not have.
EXTRA_LINES = {"IF_DownConv_Node": ["UseCustomCalibrationParameters = true;", "RangeBinIndexOffset = {0, 0, 0, 0};",
                                    "PhaseOffset = {0.0, 0.0, 0.0, 0.0};", "SteeringAmp = {1.0, 1.0, 1.0, 1.0};"]}


def par_sections(path):
    sections, name = {}, None
    for line in path.read_text().splitlines():
        header = re.match(r"\s*\[([^\]]+)\]", line)
        if header:
            name = header.group(1)
            sections.setdefault(name, [])
        elif name is not None and line.strip() and not line.lstrip().startswith("#"):
            sections[name].append(line)
    return sections


def main():
    rows = re.findall(r'\{"([^"]+)",\s*\d+\}', pathlib.Path(sys.argv[1]).read_text())
    corpus = pathlib.Path(sys.argv[2])
    corpus.mkdir(parents=True, exist_ok=True)
    for kind, (text, frame) in HAND_SEEDS.items():
        if kind in rows:
            (corpus / f"seed-hand-{kind}").write_bytes(bytes([rows.index(kind), 1]) + text.encode() + b"\0" + frame)
    for flow in map(pathlib.Path, sys.argv[3:]):
        root = ElementTree.parse(flow).getroot()
        sections, whole = {}, []
        for file in root.iter("file"):
            if file.text and file.text.strip().endswith(".par"):
                sections.update(par_sections(flow.parent / file.text.strip()))
                whole.append((flow.parent / file.text.strip()).read_text())
        for processing in root.iter("processing"):
            for node in processing:
                kind = node.tag.split(".")[0]
                if kind not in rows:
                    continue
                own = [line for name in (node.get("section") or "").split() for line in sections.get(name, [])]
                text = "\n".join(own + EXTRA_LINES.get(kind, []) + whole)
                frame = rf_frame() if kind in RF_NODES else b""
                seed = bytes([rows.index(kind), 1]) + text.encode() + b"\0" + frame
                (corpus / f"seed-{flow.parent.parent.name}-{node.tag}").write_bytes(seed)


if __name__ == "__main__":
    main()
