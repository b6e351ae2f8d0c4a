"""The peer's routes on PDFs that the client has (/forms/pdfengines/...), against a real service,
with the fields that the peer documents, sent by Python's standard library and by curl. The
fixtures are made here: a PDF by the office (the service's own conversion route), the rest by
qpdf and by hand; the outputs are checked with qpdf, pdfinfo and pdftotext."""
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
import zlib

from service_client import EXAMPLE, Service, pdf_info, pdf_pages, pdf_text, post, read

TOKEN = "pdf-token"


def hand_made_form():
    """A one-page PDF with a filled text field whose appearance says 'Filled in'."""
    stream = lambda data: b"<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)
    appearance = b"BT /F1 12 Tf 2 10 Td (Filled in) Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 6 0 R"
        b" /Resources << /Font << /F1 7 0 R >> >> /Annots [4 0 R] >>",
        b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Filled in) /Rect [20 100 280 130] /P 3 0 R"
        b" /F 4 /AP << /N 5 0 R >> >>",
        b"<< /Type /XObject /Subtype /Form /BBox [0 0 260 30] /Resources << /Font << /F1 7 0 R >> >> /Length %d >>"
        b"\nstream\n%s\nendstream" % (len(appearance), appearance),
        stream(b"BT /F1 12 Tf 20 160 Td (Page text) Tj ET"),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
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


def xmp_bomb(title):
    """A PDF of a few hundred bytes whose XMP packet deflates to a title of that many characters."""
    xmp = zlib.compress(b"<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description><dc:title>%s</dc:title>"
                        b"</rdf:Description></rdf:RDF></x:xmpmeta>" % (b"t" * title), 9)
    objects = [b"<< /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >>", b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
               b"<< /Type /Metadata /Subtype /XML /Filter /FlateDecode /Length %d >>\nstream\n%s\nendstream"
               % (len(xmp), xmp), b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"]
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


class PdfRoutesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "1", environment={"KESTROVANE_AUTH_TOKEN": TOKEN})
        cls.auth = {"Authorization": "Bearer " + TOKEN}
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-pdf-routes-")
        status, _, cls.survey = post(cls.service, "/forms/libreoffice/convert", [("files", "survey.rtf", read(EXAMPLE))],
                                     headers=cls.auth)
        assert status == 200, cls.survey
        status, _, cls.archival = post(cls.service, "/forms/libreoffice/convert", [("files", "survey.rtf", read(EXAMPLE))],
                                       [("pdfa", "PDF/A-2b")], cls.auth)
        assert status == 200, cls.archival
        cls.three = cls.qpdf(cls.survey, "--empty", "--pages", "{}", "{}", "{}", "--")
        cls.locked = cls.qpdf(cls.survey, "{}", "--encrypt", "open", "owner", "256", "--")
        cls.form = hand_made_form()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def qpdf(cls, pdf, *arguments):
        """qpdf's output for the PDF given as {}."""
        source = os.path.join(cls.scratch, "qpdf-in.pdf")
        target = os.path.join(cls.scratch, "qpdf-out.pdf")
        with open(source, "wb") as file:
            file.write(pdf)
        subprocess.run(["qpdf", *[source if a == "{}" else a for a in arguments], target], check=True)
        return read(target)

    def saved(self, pdf):
        path = os.path.join(self.scratch, "checked.pdf")
        with open(path, "wb") as file:
            file.write(pdf)
        return path

    def post(self, route, files, fields=()):
        return post(self.service, "/forms/pdfengines/" + route, files, fields, self.auth)

    def test_each_route_does_its_task(self):
        survey_pages = pdf_pages(self.survey, self.scratch)
        metadata = {"Author": "Ann Example", "Title": "Tidal survey", "Pages": 3, "Reviewed": True, "Tags": ["a", "b"]}
        cases = [
            ("merge", [("files", "b.pdf", self.three), ("files", "a.pdf", self.form)], [("metadata", '{"Author":"Bo"}')],
             lambda pdfs: (self.assertEqual(pdf_pages(pdfs["merged.pdf"], self.scratch), 3 * survey_pages + 1),
                           self.assertEqual(pdf_info(pdfs["merged.pdf"], self.scratch)["Author"], "Bo"),
                           # In the given order: the survey's pages first.
                           self.assertLess(pdf_text(pdfs["merged.pdf"], self.scratch).find("Harbour Survey"),
                                           pdf_text(pdfs["merged.pdf"], self.scratch).find("Page text")))),
            # A PDF/A source keeps its identification, at level B, and the XMP gets the metadata too.
            ("merge", [("files", "a.pdf", self.archival), ("files", "b.pdf", self.archival)],
             [("metadata", '{"Author":"Bo"}')],
             lambda pdfs: [self.assertRegex(self.qpdf(pdfs["merged.pdf"], "--qdf", "{}"), pattern) for pattern in
                           (rb"pdfaid:part(>|=\")2", rb"pdfaid:conformance(>|=\")B", rb"<dc:creator><rdf:Seq><rdf:li>Bo<")]),
            ("split", [("files", "three.pdf", self.three)], [("splitMode", "intervals"), ("splitSpan", "2")],
             lambda pdfs: self.assertEqual({name: pdf_pages(pdf, self.scratch) for name, pdf in pdfs.items()},
                                           {"three-%d.pdf" % (i // 2 + 1): min(2, 3 * survey_pages - i)
                                            for i in range(0, 3 * survey_pages, 2)})),
            ("split", [("files", "three.pdf", self.three)],
             [("splitMode", "pages"), ("splitSpan", "2-3"), ("splitUnify", "true")],
             lambda pdfs: self.assertEqual([pdf_pages(pdf, self.scratch) for pdf in pdfs.values()], [2])),
            ("flatten", [("files", "form.pdf", self.form)], [],
             lambda pdfs: (self.assertNotIn(b"/Annots", self.qpdf(pdfs["form.pdf"], "--qdf", "{}")),
                           self.assertIn("Filled in", pdf_text(pdfs["form.pdf"], self.scratch)))),
            ("encrypt", [("files", "survey.pdf", self.survey)], [("userPassword", "u1"), ("ownerPassword", "o1")],
             lambda pdfs: (self.assertIn("AESv3", subprocess.run(
                 ["qpdf", "--show-encryption", "--password=u1", self.saved(pdfs["survey.pdf"])],
                 capture_output=True, text=True, check=True).stdout),
                 self.assertNotEqual(subprocess.run(["pdfinfo", self.saved(pdfs["survey.pdf"])],
                                                    capture_output=True).returncode, 0))),
            ("embed", [("files", "survey.pdf", self.survey), ("embeds", "notes.txt", b"field notes")], [],
             lambda pdfs: self.assertIn("notes.txt", subprocess.run(
                 ["qpdf", "--list-attachments", self.saved(pdfs["survey.pdf"])],
                 capture_output=True, text=True, check=True).stdout)),
            ("metadata/write", [("files", "survey.pdf", self.survey)], [("metadata", json.dumps(metadata))],
             lambda pdfs: self.check_metadata(pdfs["survey.pdf"], metadata)),
        ]
        for route, files, fields, check in cases:
            with self.subTest(route=route, fields=fields):
                status, headers, body = self.post(route, files, fields)
                self.assertEqual(status, 200, body)
                self.assertIn("Gotenberg-Trace", headers)
                if headers["Content-Type"] == "application/zip":
                    with zipfile.ZipFile(io.BytesIO(body)) as archive:
                        pdfs = {name: archive.read(name) for name in archive.namelist()}
                else:
                    name = headers["Content-Disposition"].split('filename="')[1].split('"')[0]
                    pdfs = {name: body}
                check(pdfs)

    def check_metadata(self, pdf, written):
        info = pdf_info(pdf, self.scratch)
        self.assertEqual((info["Author"], info["Title"]), ("Ann Example", "Tidal survey"))
        status, headers, body = self.post("metadata/read", [("files", "written.pdf", pdf)])
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"), body)
        read_back = json.loads(body)["written.pdf"]
        # Texts as written; other values as JSON writes them, a list as its items.
        self.assertEqual({key: read_back[key] for key in written},
                         {"Author": "Ann Example", "Title": "Tidal survey", "Pages": "3", "Reviewed": "true",
                          "Tags": "a, b"})
        self.assertIn("Producer", read_back)

    def test_metadata_read_gives_each_file_by_name(self):
        status, _, body = self.post("metadata/read", [("files", "one.pdf", self.survey), ("files", "two.pdf", self.form)])
        self.assertEqual(status, 200, body)
        metadata = json.loads(body)
        self.assertEqual(set(metadata), {"one.pdf", "two.pdf"})
        self.assertEqual(metadata["two.pdf"], {})
        self.assertRegex(metadata["one.pdf"]["CreationDate"], r"^\d{4}-\d{2}-\d{2}T")

    def test_an_xmp_title_of_any_length_is_read_and_written_over(self):
        bomb = xmp_bomb(100000)
        self.assertLess(len(bomb), 1000)
        status, _, body = self.post("metadata/read", [("files", "bomb.pdf", bomb)])
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(json.loads(body)["bomb.pdf"]["Title"], "t" * 100000)
        status, _, body = self.post("metadata/write", [("files", "bomb.pdf", bomb)], [("metadata", '{"Title": "short"}')])
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(pdf_info(body, self.scratch)["Title"], "short")

    def test_several_files_give_a_zip_named_as_asked(self):
        status, headers, body = post(self.service, "/forms/pdfengines/flatten",
                                     [("files", "a.pdf", self.form), ("files", "b.pdf", self.survey)], (),
                                     {**self.auth, "Gotenberg-Output-Filename": "flat"})
        self.assertEqual((status, headers["Content-Type"]), (200, "application/zip"), body)
        self.assertIn('filename="flat.zip"', headers["Content-Disposition"])
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            self.assertEqual(sorted(archive.namelist()), ["a.pdf", "b.pdf"])

    def test_refusals_name_what_is_wrong(self):
        cases = [
            ("flatten", [("files", "notes.txt", b"plain text")], [], 400, "notes.txt: not a PDF"),
            ("merge", [("files", "a.pdf", self.survey), ("files", "b.pdf", b"%PDF-1.7 broken")], [], 400, "b.pdf:"),
            ("flatten", [("files", "locked.pdf", self.locked)], [], 400, "locked.pdf: the PDF is protected by a password"),
            ("merge", [], [], 400, 'no files in the form field "files"'),
            ("split", [("files", "three.pdf", self.three)], [("splitMode", "intervals"), ("splitSpan", "two")], 400,
             'bad value for the form field "splitSpan"'),
            ("split", [("files", "three.pdf", self.three)], [("splitMode", "pages"), ("splitSpan", "9")], 400,
             "split range 9-9 goes beyond the last page"),
            ("split", [("files", "three.pdf", self.three)], [], 400, '"splitMode" and "splitSpan" are required'),
            ("encrypt", [("files", "a.pdf", self.survey)], [], 400, '"userPassword" or "ownerPassword" is required'),
            ("embed", [("files", "a.pdf", self.survey)], [], 400, 'no files to attach in the form field "embeds"'),
            ("metadata/write", [("files", "a.pdf", self.survey)], [("metadata", "[1]")], 400, "not a JSON object"),
            ("flatten", [("files", "a.pdf", self.survey)], [("userPassword", "x")], 400,
             'unknown form field "userPassword"'),
            ("metadata/read", [("files", "a.pdf", self.survey)], [("metadata", "{}")], 400,
             'unknown form field "metadata"'),
            ("convert", [("files", "a.pdf", self.survey)], [("pdfa", "PDF/A-2b")], 400, "not converted to PDF/A"),
            ("merge", [("files", "a.pdf", self.survey)], [("pdfua", "true")], 400, "not converted to PDF/A or PDF/UA"),
        ]
        for route, files, fields, expected, says in cases:
            with self.subTest(route=route, says=says):
                status, headers, body = self.post(route, files, fields)
                self.assertEqual(status, expected, body)
                self.assertTrue(headers["Content-Type"].startswith("text/plain"), headers)
                self.assertIn(says, body.decode())

    def test_curl_needs_the_token_and_then_merges(self):
        path = self.saved(self.survey)
        run = lambda *a: subprocess.run(["curl", "-s", "-o", os.path.join(self.scratch, "curl.pdf"), "-w",
                                         "%{http_code}", *a], capture_output=True, text=True, check=True).stdout
        url = self.service.url("/forms/pdfengines/merge")
        self.assertEqual(run("-F", "files=@" + path, url), "401")
        self.assertEqual(run("-H", "Authorization: Bearer " + TOKEN, "-F", "files=@" + path, "-F", "files=@" + path,
                             url), "200")
        self.assertEqual(pdf_pages(read(os.path.join(self.scratch, "curl.pdf")), self.scratch),
                         2 * pdf_pages(self.survey, self.scratch))
        lines = [line for line in self.service.request_lines() if line["route"] == "/forms/pdfengines/merge"]
        self.assertEqual([line["status"] for line in lines[-2:]], [401, 200])
        self.assertEqual(lines[-1]["files"], 2)


if __name__ == "__main__":
    unittest.main()
