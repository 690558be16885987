#!/usr/bin/env python3
"""Builds a package-manager archive for the installer tests.

    make_uv_archive.py OUT KIND UV_SCRIPT OUTSIDE

The archive holds "uv-x86_64-unknown-linux-gnu/uv" (UV_SCRIPT, executable), laid out like the
real release. KIND adds one more member: "good" none; "parent" a file that climbs out with "..";
"absolute" a file with an absolute name, OUTSIDE/escaped; "symlink" a link to the folder OUTSIDE;
"hardlink" a hard link to a file outside.
"""

import io
import sys
import tarfile

out, kind, script, outside = sys.argv[1:5]
top = "uv-x86_64-unknown-linux-gnu/"
# The fastest compression: the real package manager is 50 MB, which the default level takes 10 s of
# processor time to pack, a minute and more on a busy computer.
with tarfile.open(out, "w:gz", compresslevel=1, format=tarfile.GNU_FORMAT) as archive:
    archive.add(script, arcname=top + "uv")
    extra = tarfile.TarInfo()
    if kind == "parent":
        extra.name = top + "../../escaped"
    elif kind == "absolute":
        extra.name = outside + "/escaped"
    elif kind == "symlink":
        extra.name, extra.type, extra.linkname = top + "outside", tarfile.SYMTYPE, outside
    elif kind == "hardlink":
        extra.name, extra.type, extra.linkname = top + "passwd", tarfile.LNKTYPE, "/etc/passwd"
    if kind != "good":
        archive.addfile(extra, io.BytesIO(b"") if extra.type == tarfile.REGTYPE else None)
