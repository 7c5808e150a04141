#!/usr/bin/python3
"""Writes the JSON form of a parameter set that hands a J5 sensor module its
configuration blob: section "J5Sensor", key "Configuration", one byte row.

    write_configuration_parameters.py BLOB OUTPUT.json
"""
import json
import sys

J5SENSOR_SECTION = 3488702822  # FNV-1a of "J5Sensor"
CONFIGURATION_KEY = 442426457  # FNV-1a of "Configuration"

with open(sys.argv[1], "rb") as blob_file:
    blob = list(blob_file.read())
parameters = {
    "sections": [{"key": J5SENSOR_SECTION, "parameters": [
        {"key": CONFIGURATION_KEY, "value": {"type": "UInt8", "shape": [len(blob)], "uint8_data": blob}}]}],
    "semantic": 0,
}
with open(sys.argv[2], "w") as output:
    json.dump(parameters, output)
