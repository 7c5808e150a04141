#!/usr/bin/python3
"""Seeds for the node-row fuzz targets from the sample flows: for every node
of a row's type, the ".par" text of the sections the flow gives it.

    seed_node_rows.py ROWS.cpp CORPUS FLOW.xml...

ROWS.cpp is the target whose table ({"type", inputs} entries, in order) the
first input byte indexes. Each seed is that byte, 1 (text parameters), the
lines of the node's sections (a node without a section attribute reads
sections of fixed names: the whole files), a NUL, and one frame left to the
fuzzer."""
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree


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
                if node.get("section") is None:
                    text = "\n".join(whole)
                else:
                    text = "\n".join(line for name in node.get("section").split() for line in sections.get(name, []))
                seed = bytes([rows.index(kind), 1]) + text.encode() + b"\0"
                (corpus / f"seed-{flow.parent.parent.name}-{node.tag}").write_bytes(seed)


if __name__ == "__main__":
    main()
