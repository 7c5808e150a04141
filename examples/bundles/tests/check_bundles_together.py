#!/usr/bin/python3
"""Installs the sample bundles side by side in a fresh application-data
folder, as a user who copies them all would, and checks that Lumora loads
every product of them, each bundle's from a folder of its own (no bundle
hides another's product).

    check_bundles_together.py LUMORA PRODUCT... -- BUNDLE...
"""
import os
import shutil
import subprocess
import sys
import tempfile

lumora = sys.argv[1]
split = sys.argv.index("--")
products, bundles = sys.argv[2:split], sys.argv[split + 1:]

home = tempfile.mkdtemp(prefix="lumora-bundles-")
folder = os.path.join(home, "Halvex", "Halvex Lumora")
os.makedirs(folder)
for bundle in bundles:
    shutil.copy(bundle, folder)
environment = dict(os.environ, XDG_DATA_HOME=home, QT_QPA_PLATFORM="offscreen")
environment.pop("XDG_RUNTIME_DIR", None)
run = subprocess.run([lumora, "-n", "-l", "7", "--print-options"], env=environment, capture_output=True, text=True,
                     timeout=60)
shutil.rmtree(home)
if run.returncode != 0:
    sys.exit(f"Lumora exited with {run.returncode}:\n{run.stdout}{run.stderr}")
loaded = sorted(line[len("# Loaded "):-len(" algorithm")] for line in run.stdout.splitlines()
                if line.startswith("# Loaded ") and line.endswith(" algorithm"))
if loaded != sorted(products):
    sys.exit(f"loaded {loaded}, expected {sorted(products)}:\n{run.stdout}")
shared = [line for line in run.stdout.splitlines() if "both hold the product folder" in line]
if shared:
    sys.exit("\n".join(shared))
print(f"{len(loaded)} products from {len(bundles)} bundles")
