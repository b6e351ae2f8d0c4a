#!/usr/bin/env python3
"""pad_document.py SOURCE TARGET BYTES

Writes TARGET: the OpenDocument package SOURCE with one more entry, stored (uncompressed), of
BYTES random bytes that no part of the document refers to. Only the package's manifest names
it, as the office server refuses a package with files that the manifest does not list. The
bytes are the same on every run, so that runs compare.
"""
import random
import sys
import zipfile

ENTRY = "padding.bin"
MANIFEST = "META-INF/manifest.xml"
MANIFEST_END = b"</manifest:manifest>"
LISTED = f' <manifest:file-entry manifest:full-path="{ENTRY}" manifest:media-type="application/octet-stream"/>\n'
CHUNK = 1 << 20


def pad(source, target, count):
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(target, "w") as padded:
        for entry in original.infolist():
            data = original.read(entry)
            if entry.filename == MANIFEST:
                if data.count(MANIFEST_END) != 1:
                    sys.exit(f"{source}: no end of the manifest to add the entry to")
                data = data.replace(MANIFEST_END, LISTED.encode() + MANIFEST_END)
            padded.writestr(entry, data)
        random_bytes = random.Random(20240607)
        with padded.open(zipfile.ZipInfo(ENTRY), "w") as out:
            while count > 0:
                out.write(random_bytes.randbytes(min(count, CHUNK)))
                count -= CHUNK


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: " + __doc__.strip().splitlines()[0])
    pad(sys.argv[1], sys.argv[2], int(sys.argv[3]))
