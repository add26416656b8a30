#!/usr/bin/env bash
# The Python package as a user installs it: a virtual environment, the C
# library installed into the environment's prefix with `cmake --install`,
# and `pip install` of python/ (offline: no build isolation, no
# dependencies; numpy comes from the system through --system-site-packages).
# The installed package must then find the library in its prefix by itself,
# without TESSARY_LIBRARY, and run the two-layer example.
#
# Environment: BUILD_DIR, WORK_DIR, SOURCE_DIR, CMAKE, PYTHON.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
venv="$WORK_DIR/venv"
"$PYTHON" -m venv --system-site-packages "$venv"
"$CMAKE" --install "$BUILD_DIR" --prefix "$venv" > "$WORK_DIR/install.log"
# pip builds in the source folder; a copy keeps the checkout clean.
cp -r "$SOURCE_DIR/python" "$WORK_DIR/src"
"$venv/bin/python" -m pip install --no-index --no-build-isolation --no-deps --quiet "$WORK_DIR/src" \
  > "$WORK_DIR/pip.log" 2>&1 || { cat "$WORK_DIR/pip.log"; fail "pip install"; }

cd "$WORK_DIR"
unset TESSARY_LIBRARY PYTHONPATH
"$venv/bin/python" - "$venv" <<'EOF'
import os
import sys

import numpy as np
import tessary

venv = os.path.realpath(sys.argv[1])
assert os.path.realpath(tessary.__file__).startswith(venv + os.sep), tessary.__file__
assert os.path.realpath(tessary.library_path()).startswith(venv + os.sep), tessary.library_path()
with open(os.path.join(os.environ["SOURCE_DIR"], "examples/two_layer.tess")) as f:
    archive = tessary.compile(f.read())
with tessary.Session(archive) as s:
    out = s.run(x=np.array([[1, 2, 3, 4]], np.float32))
assert out["s"].tolist() == [[22.0]], out
from importlib.metadata import version
assert version("tessary") == tessary.__version__, (version("tessary"), tessary.__version__)
print("package", tessary.__file__, "library", tessary.library_path())
EOF
"$venv/bin/python" -m tessary run "$SOURCE_DIR/examples/two_layer.tess" --input x=1,2,3,4 \
  > "$WORK_DIR/run.out" || { cat "$WORK_DIR/run.out"; fail "python -m tessary run"; }
grep -Eq "^ +\[0\] +22$" "$WORK_DIR/run.out" || { cat "$WORK_DIR/run.out"; fail "python -m tessary printed no result"; }
echo "pip install test passed: $venv"
