#!/usr/bin/env python3
"""Writes a small pure-Python wheel for the installer tests' stand-in package index.

    make_wheel.py FOLDER NAME VERSION [REQUIREMENT ...]

The wheel NAME-VERSION-py3-none-any.whl holds the module NAME (dashes as underscores) with
VERSION = "VERSION", and requires the given requirements. Prints the wheel's file name.
"""

import base64
import hashlib
import os
import sys
import zipfile

folder, name, version, *requires = sys.argv[1:]
module = name.replace("-", "_")
dist = "%s-%s.dist-info" % (module, version)
files = {
    "%s/__init__.py" % module: 'VERSION = "%s"\n' % version,
    "%s/METADATA" % dist: "Metadata-Version: 2.1\nName: %s\nVersion: %s\n%s" % (
        name, version, "".join("Requires-Dist: %s\n" % r for r in requires)),
    "%s/WHEEL" % dist: "Wheel-Version: 1.0\nGenerator: kestrava-tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
record = ""
for path, text in files.items():
    digest = base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()
    record += "%s,sha256=%s,%d\n" % (path, digest, len(text.encode()))
files["%s/RECORD" % dist] = record + "%s/RECORD,,\n" % dist
wheel = "%s-%s-py3-none-any.whl" % (module, version)
with zipfile.ZipFile(os.path.join(folder, wheel), "w") as archive:
    for path, text in files.items():
        # A fixed date: the same wheel, and digest, every time.
        info = zipfile.ZipInfo(path, date_time=(2024, 1, 1, 0, 0, 0))
        archive.writestr(info, text)
print(wheel)
