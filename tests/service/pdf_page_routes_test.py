"""The peer's 8.x routes that change pages and outlines (/forms/pdfengines/rotate, watermark,
stamp, bookmarks/read, bookmarks/write, optimize), and the same fields on its LibreOffice route,
against a real service. The fixture is made by hand: three pages of text, each showing one
lossless photograph-like image; outputs are checked with pdfinfo, pdftotext and qpdf."""
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
import zlib

from service_client import EXAMPLE, Service, post, read

TOKEN = "page-token"


def three_pages():
    """Pages that say 'Page body N', each drawing a 256x256 RGB image stored with Flate."""
    stream = lambda data, keys=b"": b"<< %s/Length %d >>\nstream\n%s\nendstream" % (keys, len(data), data)
    pixels = bytes(((x * y // 3 + x) if c == 0 else (x + y) if c == 1 else (x ^ y)) % 256
                   for y in range(256) for x in range(256) for c in range(3))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"]
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R"
                b" /Resources << /Font << /F1 9 0 R >> /XObject << /Im 10 0 R >> >> >>" % (6 + i) for i in range(3)]
    objects += [stream(b"BT /F1 14 Tf 72 760 Td (Page body %d) Tj ET q 200 0 0 200 72 400 cm /Im Do Q" % (i + 1))
                for i in range(3)]
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    objects.append(stream(zlib.compress(pixels), b"/Type /XObject /Subtype /Image /Width 256 /Height 256"
                                                 b" /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode "))
    pdf, offsets = bytearray(b"%PDF-1.7\n"), []
    for number, body in enumerate(objects, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(pdf)


class PdfPageRoutesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "1", environment={"KESTROVANE_AUTH_TOKEN": TOKEN})
        cls.auth = {"Authorization": "Bearer " + TOKEN}
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-pdf-page-routes-")
        cls.three = three_pages()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def saved(self, pdf, name="checked.pdf"):
        path = os.path.join(self.scratch, name)
        with open(path, "wb") as file:
            file.write(pdf)
        return path

    def run_tool(self, *command):
        return subprocess.run(list(command), capture_output=True, text=True, check=True).stdout

    def rotations(self, pdf):
        info = self.run_tool("pdfinfo", "-f", "1", "-l", "99", self.saved(pdf))
        return [int(line.split("rot:")[1]) for line in info.splitlines() if "rot:" in line]

    def page_text(self, pdf, page, raw=False):
        return self.run_tool("pdftotext", *(["-raw"] if raw else []), "-f", str(page), "-l", str(page), self.saved(pdf), "-")

    def post(self, route, fields, files=None):
        status, headers, body = post(self.service, "/forms/pdfengines/" + route,
                                     files or [("files", "three.pdf", self.three)], fields, self.auth)
        return status, headers, body

    def done(self, route, fields, files=None):
        status, headers, body = self.post(route, fields, files)
        self.assertEqual(status, 200, body[:500])
        return headers, body

    def test_rotate_turns_the_pages_asked(self):
        for fields, angles in [([("rotateAngle", "90")], [90, 90, 90]),
                               ([("rotateAngle", "180"), ("rotatePages", "2-3")], [0, 180, 180]),
                               ([("rotateAngle", "270"), ("rotatePages", "1")], [270, 0, 0])]:
            with self.subTest(fields=fields):
                _, body = self.done("rotate", fields)
                self.assertEqual(self.rotations(body), angles)
        # A rotated page turned again: the turns add up, as the peer's engines do.
        _, once = self.done("rotate", [("rotateAngle", "90")])
        _, twice = self.done("rotate", [("rotateAngle", "270")], [("files", "once.pdf", once)])
        self.assertEqual(self.rotations(twice), [0, 0, 0])

    def test_stamp_and_watermark_draw_the_text_on_the_pages_asked(self):
        level = json.dumps({"rotation": 0, "points": 24, "color": "#b42318", "opacity": 0.4, "font": "Helvetica-Bold"})
        _, stamped = self.done("stamp", [("stampSource", "text"), ("stampExpression", "Approvée"),
                                         ("stampPages", "2-3"), ("stampOptions", level)])
        self.assertEqual([("Approvée" in self.page_text(stamped, page)) for page in (1, 2, 3)], [False, True, True])
        # Over the content: drawn after the page's own text, which -raw lists in the order drawn.
        drawn = self.page_text(stamped, 2, raw=True)
        self.assertLess(drawn.index("Page body 2"), drawn.index("Approvée"))
        _, marked = self.done("watermark", [("watermarkSource", "text"), ("watermarkExpression", "DRAFT"),
                                            ("watermarkOptions", json.dumps({"rotation": 0}))])
        for page in (1, 2, 3):
            drawn = self.page_text(marked, page, raw=True)
            self.assertLess(drawn.index("DRAFT"), drawn.index("Page body %d" % page))
        self.run_tool("qpdf", "--check", self.saved(marked))

    def test_bookmarks_written_are_read_back(self):
        outline = [{"title": "Chapter 1", "page": 1, "children": []},
                   {"title": "Chapter 2", "page": 2, "children": [{"title": "Section 2.1 é", "page": 3, "children": []}]}]
        _, written = self.done("bookmarks/write", [("bookmarks", json.dumps(outline))])
        outlines = json.loads(self.run_tool("qpdf", "--json", "--json-key=outlines", self.saved(written)))["outlines"]
        self.assertEqual([(o["title"], o["destpageposfrom1"]) for o in outlines], [("Chapter 1", 1), ("Chapter 2", 2)])
        self.assertEqual(outlines[1]["kids"][0]["destpageposfrom1"], 3)
        headers, body = self.done("bookmarks/read", [], [("files", "written.pdf", written), ("files", "plain.pdf", self.three)])
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(json.loads(body), {"written.pdf": outline, "plain.pdf": []})
        # A map by file name: each PDF its own list; a PDF it does not name stays as it was.
        headers, body = self.done("bookmarks/write", [("bookmarks", json.dumps({"a.pdf": outline[:1]}))],
                                  [("files", "a.pdf", self.three), ("files", "b.pdf", written)])
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            pdfs = {name: archive.read(name) for name in archive.namelist()}
        _, body = self.done("bookmarks/read", [], [("files", "a.pdf", pdfs["a.pdf"]), ("files", "b.pdf", pdfs["b.pdf"])])
        self.assertEqual(json.loads(body), {"a.pdf": outline[:1], "b.pdf": outline})

    def test_optimize_gives_a_smaller_valid_pdf(self):
        for fields in ([], [("imageQuality", "30")]):
            with self.subTest(fields=fields):
                _, body = self.done("optimize", fields)
                self.run_tool("qpdf", "--check", self.saved(body))
                self.assertLess(len(body), len(self.three) // 2)
                self.assertIn("jpeg", self.run_tool("pdfimages", "-list", self.saved(body)))
                self.assertIn("Page body 3", self.page_text(body, 3))
        # Already optimized: no larger than what was sent.
        _, once = self.done("optimize", [])
        _, again = self.done("optimize", [], [("files", "once.pdf", once)])
        self.assertLessEqual(len(again), len(once) + 512)

    def test_refusals_name_the_field(self):
        cases = [
            ("rotate", [], "the form field \"rotateAngle\" is required"),
            ("rotate", [("rotateAngle", "45")], "bad value for --rotate: '45' (90, 180 or 270) (form field \"rotateAngle\")"),
            ("rotate", [("rotateAngle", "90"), ("rotatePages", "2-9")], "the pages to rotate '2-9' go beyond the last page"),
            ("rotate", [("rotateAngle", "90"), ("stampSource", "text")], "unknown form field \"stampSource\""),
            ("watermark", [("watermarkSource", "image"), ("watermarkExpression", "logo.png")],
             "the form field \"watermarkSource\" 'image' is not supported by this service: it draws text marks only"),
            ("watermark", [("watermarkSource", "text")], "the form field \"watermarkExpression\" is required"),
            ("stamp", [("stampSource", "text"), ("stampExpression", "日本")],
             "bad value for --stamp: the mark's text holds a character that the standard fonts lack"),
            ("stamp", [("stampSource", "text"), ("stampExpression", "x"), ("stampOptions", '{"scale": 0.5}')],
             "unknown key \"scale\" of --stamp-style"),
            ("bookmarks/write", [("bookmarks", '[{"title": "Far", "page": 7}]')], "a bookmark leads to page 7; the PDF has 3 pages"),
            ("bookmarks/write", [("bookmarks", '{"other.pdf": []}')], "names \"other.pdf\", which is none of the files sent"),
            ("bookmarks/read", [("bookmarks", "[]")], "unknown form field \"bookmarks\""),
            ("optimize", [("imageQuality", "101")], "bad value for --recompress-images"),
        ]
        for route, fields, message in cases:
            with self.subTest(route=route, fields=fields):
                status, _, body = self.post(route, fields)
                self.assertEqual(status, 400, body[:300])
                self.assertIn(message, body.decode())

    def test_the_libreoffice_route_takes_rotate_and_the_marks(self):
        status, _, body = post(self.service, "/forms/libreoffice/convert", [("files", "survey.rtf", read(EXAMPLE))],
                               [("rotateAngle", "90"), ("stampSource", "text"), ("stampExpression", "Reviewed"),
                                ("stampPages", "1"), ("stampOptions", '{"rotation": 0}')], self.auth)
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(set(self.rotations(body)), {90})
        self.assertIn("Reviewed", self.page_text(body, 1))
        # Merged, the pages named are the merged PDF's; split after, they are still the whole's, not a part's.
        survey = [("files", "a.rtf", read(EXAMPLE)), ("files", "b.rtf", read(EXAMPLE))]
        pages = len(self.rotations(body))
        status, _, body = post(self.service, "/forms/libreoffice/convert", survey,
                               [("merge", "true"), ("rotateAngle", "90"), ("rotatePages", str(pages + 1))], self.auth)
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(self.rotations(body), [0] * pages + [90] + [0] * (pages - 1))
        status, _, body = post(self.service, "/forms/libreoffice/convert", survey,
                               [("merge", "true"), ("splitMode", "intervals"), ("splitSpan", str(pages)),
                                ("stampSource", "text"), ("stampExpression", "Second"), ("stampPages", str(pages + 1)),
                                ("stampOptions", '{"rotation": 0}')], self.auth)
        self.assertEqual(status, 200, body[:300])
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            parts = [archive.read(name) for name in sorted(archive.namelist())]
        self.assertEqual([("Second" in self.page_text(part, 1)) for part in parts], [False, True])
        status, _, body = post(self.service, "/forms/libreoffice/convert", survey,
                               [("merge", "true"), ("rotateAngle", "90"), ("rotatePages", str(2 * pages + 1))], self.auth)
        self.assertEqual(status, 400, body[:300])
        self.assertIn("go beyond the last page; the PDF has %d pages" % (2 * pages), body.decode())
        # The PDF routes' own fields are no fields of a conversion.
        status, _, body = post(self.service, "/forms/libreoffice/convert", [("files", "survey.rtf", read(EXAMPLE))],
                               [("imageQuality", "50")], self.auth)
        self.assertEqual(status, 400, body[:300])
        self.assertIn("unknown form field \"imageQuality\"", body.decode())


if __name__ == "__main__":
    unittest.main()
