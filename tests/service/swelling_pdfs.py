"""Small PDFs that swell when read, written here byte by byte: one of a million pages, and one whose
metadata stream inflates to a gigabyte of spaces. The tests of the PDF tasks' limits and their
benchmark send them."""
import struct
import zlib


def million_pages(count=1_000_000, per_stream=1000):
    """A PDF of `count` pages, one object each, packed in compressed object streams, and a
    cross-reference stream: a few megabytes that a reader must make a million objects of."""
    pdf = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    where = {}  # object number: (1, offset, 0) in the file, (2, stream, index) in an object stream

    def put(number, body):
        where[number] = (1, len(pdf), 0)
        pdf.extend(b"%d 0 obj\n%s\nendobj\n" % (number, body))

    first_page = 3
    kids = b" ".join(b"%d 0 R" % n for n in range(first_page, first_page + count))
    put(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    number = first_page + count
    # The page tree, the one object of a stream of its own.
    tree = zlib.compress(b"2 0\n<< /Type /Pages /Count %d /Kids [%s] >>" % (count, kids))
    put(number, b"<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length %d >>\nstream\n%s\nendstream"
        % (len(tree), tree))
    where[2] = (2, number, 0)
    number += 1
    for start in range(first_page, first_page + count, per_stream):
        members = range(start, min(start + per_stream, first_page + count))
        bodies = [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d 10] >>" % (n % 997 + 10) for n in members]
        offsets, at = [], 0
        for n, body in zip(members, bodies):
            offsets.append(b"%d %d" % (n, at))
            at += len(body) + 1
        header = b" ".join(offsets) + b"\n"
        data = zlib.compress(header + b"\n".join(bodies) + b"\n")
        for index, n in enumerate(members):
            where[n] = (2, number, index)
        put(number, b"<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n"
            % (len(bodies), len(header), len(data)) + data + b"\nendstream")
        number += 1
    where[number] = (1, len(pdf), 0)
    rows = zlib.compress(b"".join(struct.pack(">BIH", *where.get(n, (0, 0, 65535))) for n in range(number + 1)))
    xref = len(pdf)
    pdf.extend(b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length %d >>\n"
               b"stream\n%s\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % (number, number + 1, len(rows), rows, xref))
    return bytes(pdf)


def xmp_bomb(size=1 << 30):
    """A one-page PDF of about a megabyte whose metadata stream inflates to `size` bytes: an XMP
    packet of spaces."""
    packer = zlib.compressobj(9)
    spaces = b" " * (1 << 20)
    data = [packer.compress(b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
                            b'<x:xmpmeta xmlns:x="adobe:ns:meta/">')]
    data += [packer.compress(spaces) for _ in range(size >> 20)]
    data += [packer.compress(b'</x:xmpmeta><?xpacket end="w"?>'), packer.flush()]
    data = b"".join(data)
    objects = [b"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
               b"<< /Type /Metadata /Subtype /XML /Filter /FlateDecode /Length %d >>\nstream\n%s\nendstream"
               % (len(data), data)]
    pdf = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(pdf)
