"""The service's routes, forms and limits, against a real service on two office servers of its
own, with curl and with a client of Python's standard library."""
import concurrent.futures
import io
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import zipfile

from service_client import EXAMPLE, TOOL, Service, corpus, multipart, pdf_info, pdf_pages, pdf_text, post, read

TOKEN = "s3cret-token"


class RoutesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "2", "--max-upload", "4", "--header-timeout", "2", "--body-timeout", "3",
                              "--max-connections", "60", "--max-client-connections", "100",
                              environment={"KESTROVANE_AUTH_TOKEN": TOKEN})
        cls.auth = {"Authorization": "Bearer " + TOKEN}
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-service-out-")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def curl(self, *arguments):
        """curl's status line and body, the token given."""
        result = subprocess.run(["curl", "-s", "-H", "Authorization: Bearer " + TOKEN, "-w", "\n%{http_code}",
                                 *arguments], capture_output=True, check=True)
        body, _, status = result.stdout.rpartition(b"\n")
        return int(status), body

    def post(self, path, files, fields=(), headers=None):
        return post(self.service, path, files, fields, {**self.auth, **(headers or {})})

    def test_curl_converts_on_both_routes(self):
        for route in ("/convert", "/forms/libreoffice/convert"):
            with self.subTest(route=route):
                status, body = self.curl("-F", "files=@" + EXAMPLE, self.service.url(route))
                self.assertEqual(status, 200, body)
                self.assertIn("Harbour Survey", pdf_text(body, self.scratch))

    def test_curl_sends_a_form_made_by_hand_with_a_one_character_boundary(self):
        form = (b"a preamble\r\n--x \t\r\ncontent-disposition: form-data; name=title\r\n\r\nHand made\r\n"
                b"--x\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a \\\"quoted\\\".rtf\"\r\n"
                b"Content-Type: application/rtf\r\n\r\n" + read(EXAMPLE) + b"\r\n--x")
        path = os.path.join(self.scratch, "form-x")
        for name, body, expected, says in [("whole", form + b"--\r\nan epilogue", 200, "Harbour Survey"),
                                           ("no final delimiter", form + b"\r\n", 400, "malformed or incomplete")]:
            with self.subTest(name):
                with open(path, "wb") as file:
                    file.write(body)
                status, answer = self.curl("-H", "Content-Type: multipart/form-data; boundary=\"x\"",
                                           "--data-binary", "@" + path, self.service.url("/convert"))
                self.assertEqual(status, expected, answer)
                if expected == 200:
                    self.assertIn(says, pdf_text(answer, self.scratch))
                    self.assertEqual(pdf_info(answer, self.scratch)["Title"], "Hand made")
                else:
                    self.assertIn(says, json.loads(answer)["error"]["message"])

    def test_python_converts_with_options_by_the_tool_names(self):
        status, headers, body = self.post("/convert", [("files", "tables.docx", read(corpus("functions.xls")))],
                                          [("pages", "1-2"), ("no-bookmarks", "true")])
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["Content-Type"], "application/pdf")
        self.assertIn('filename="tables.pdf"', headers["Content-Disposition"])

    def test_peer_route_honours_its_fields_and_headers(self):
        status, headers, body = self.post(
            "/forms/libreoffice/convert", [("files", "functions.xls", read(corpus("functions.xls")))],
            [("nativePageRanges", "1-2"), ("exportBookmarks", "false"), ("pdfa", "PDF/A-2b")],
            {"Gotenberg-Output-Filename": "quarterly", "Gotenberg-Trace": "trace-42"})
        self.assertEqual(status, 200, body)
        self.assertEqual(pdf_pages(body, self.scratch), 2)
        self.assertIn('filename="quarterly.pdf"', headers["Content-Disposition"])
        self.assertEqual(headers["Gotenberg-Trace"], "trace-42")
        self.assertIn("trace-42", [line["trace"] for line in self.service.request_lines()])

    def test_both_routes_lay_the_pages_out_anew(self):
        for route, fields, size in (("/forms/libreoffice/convert", [("landscape", "true")], "841.89 x 595.304 pts (A4)"),
                                    ("/convert", [("paper", "letter"), ("landscape", "true")], "792 x 612 pts (letter)")):
            with self.subTest(route=route):
                status, _, body = self.post(route, [("files", "a.rtf", read(EXAMPLE))], fields)
                self.assertEqual(status, 200, body)
                self.assertEqual(pdf_info(body, self.scratch)["Page size"], size)

    def test_several_files_give_a_zip_of_their_outputs(self):
        status, headers, body = self.post("/convert", [("files", "tables.docx", read(corpus("tables.docx"))),
                                                       ("files", "tables.odt", read(corpus("tables.odt"))),
                                                       ("files", "tables.docx", read(corpus("colors.rtf")))])
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["Content-Type"], "application/zip")
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            self.assertEqual(archive.namelist(), ["tables.pdf", "tables-2.pdf", "tables-3.pdf"])
            for name in archive.namelist():
                self.assertGreaterEqual(pdf_pages(archive.read(name), self.scratch), 1)
                # Dated when converted (the archive's local time), not 1980-01-01.
                dated = time.mktime(archive.getinfo(name).date_time + (0, 0, -1))
                self.assertLess(abs(dated - time.time()), 600, archive.getinfo(name).date_time)

    def test_names_in_a_zip_differ_by_more_than_case(self):
        # Unpacked on a caseless file system, each would overwrite the one before.
        files = [("files", name, read(EXAMPLE)) for name in ("Report.rtf", "report.rtf", "REPORT.rtf", "report-2.rtf")]
        status, _, body = self.post("/convert", files)
        self.assertEqual(status, 200, body)
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            self.assertEqual(archive.namelist(), ["Report.pdf", "report-2.pdf", "REPORT-3.pdf", "report-2-2.pdf"])

    def test_peer_route_merges_in_order_with_metadata(self):
        files = [("files", name, read(corpus(name))) for name in ("three-slides.pptx", "tables.docx", "colors.rtf")]
        status, _, body = self.post("/forms/libreoffice/convert", files)
        self.assertEqual(status, 200, body)
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            parts = [archive.read(name) for name in archive.namelist()]
        metadata = {"Title": "Harbour pack", "Author": "Port office", "Keywords": ["tide", "quay"]}
        status, headers, body = self.post("/forms/libreoffice/convert", files,
                                          [("merge", "true"), ("metadata", json.dumps(metadata))])
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["Content-Type"], "application/pdf")
        info = pdf_info(body, self.scratch)
        self.assertEqual(int(info["Pages"]), sum(pdf_pages(part, self.scratch) for part in parts))
        self.assertEqual((info["Title"], info["Author"], info["Keywords"]), ("Harbour pack", "Port office", "tide, quay"))
        self.assertEqual(pdf_text(body, self.scratch), "".join(pdf_text(part, self.scratch) for part in parts))

    def qdf(self, pdf, password=""):
        """The PDF with its streams decoded and no object streams, to read as text."""
        path = os.path.join(tempfile.mkdtemp(dir=self.scratch), "in.pdf")
        with open(path, "wb") as file:
            file.write(pdf)
        result = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", "--password=" + password, path, "-"],
                                capture_output=True)
        return result.stdout

    def test_peer_route_honours_every_field_in_its_output(self):
        form = b"<html><body><p>Form</p><form><input type='text' name='who' value='Anna'></form></body></html>"
        files = [("files", "form.html", form)]
        note = ("embeds", "note.txt", b"attached note\n")
        metadata = {"Title": "T", "Producer": "Kiln", "CreationDate": "2026-01-31T09:30:00Z", "Trapped": True,
                    "Batch": 42, "Tags": ["a", 1, True], "Approved": False}
        # (what, extra files, fields, a check of the answer's PDF)
        cases = [
            ("userPassword and ownerPassword", [], [("userPassword", "open"), ("ownerPassword", "own")],
             lambda pdf: (self.assertIn(b"R = 6", self.encryption(pdf, "open")),
                          self.assertIn(b"owner password", self.encryption(pdf, "own")),
                          self.assertIn(b"modify anything: allowed", self.encryption(pdf, "open")))),
            ("ownerPassword alone", [], [("ownerPassword", "own")],
             lambda pdf: (self.assertIn(b"R = 6", self.encryption(pdf, "")),
                          self.assertEqual(pdf_pages(pdf, self.scratch), 1))),
            ("metadata of any key and type", [], [("metadata", json.dumps(metadata))],
             lambda pdf: [self.assertIn(line, self.info(pdf)) for line in
                          ("Title:           T", "Producer:        Kiln", "CreationDate:    2026-01-31T09:30:00",
                           "Batch:           42", "Tags:            a, 1, true", "Approved:        false")]
                         + [self.assertIn(b"/Trapped /True", self.qdf(pdf))]),
            ("nativeWatermarkText", [], [("nativeWatermarkText", "SPECIMEN")],
             lambda pdf: self.assertIn("SPECIMEN", pdf_text(pdf, self.scratch))),
            ("viewer options", [], [("initialView", "1"), ("pageLayout", "1"), ("hideViewerToolbar", "true"),
                                    ("centerWindow", "true")],
             lambda pdf: [self.assertIn(entry, self.qdf(pdf)) for entry in
                          (b"/PageMode /UseOutlines", b"/PageLayout /SinglePage", b"/HideToolbar true",
                           b"/CenterWindow true")]),
            ("form fields kept", [], [], lambda pdf: self.assertIn(b"/AcroForm", self.qdf(pdf))),
            ("flatten", [], [("flatten", "true")],
             lambda pdf: (self.assertNotIn(b"/AcroForm", self.qdf(pdf)), self.assertNotIn(b"/Widget", self.qdf(pdf)),
                          self.assertIn("Anna", pdf_text(pdf, self.scratch)))),
            ("embeds", [note], [],
             lambda pdf: self.assertEqual(self.tool_output(pdf, "qpdf", "--show-attachment=note.txt"),
                                          b"attached note\n")),
            ("updateIndexes false", [], [("updateIndexes", "false")],
             lambda pdf: self.assertIn("Form", pdf_text(pdf, self.scratch))),
        ]
        for what, extra, fields, check in cases:
            with self.subTest(what):
                status, _, body = self.post("/forms/libreoffice/convert", files + extra, fields)
                self.assertEqual(status, 200, body)
                check(body)

    def test_update_indexes_rewrites_a_stale_table_of_contents(self):
        # Its entry names no heading of the text; updated, it names the heading on page 2.
        rtf = (rb'{\rtf1\ansi\deff0{\fonttbl{\f0 Times New Roman;}}'
               rb'{\stylesheet{\s0 Normal;}{\s1\outlinelevel0\b\fs32 heading 1;}}'
               rb'{\field{\*\fldinst TOC \\o "1-3" \\h}{\fldrslt{\pard\plain Stale entry\tab 9\par}}}'
               rb'\pard\plain\par\page{\pard\plain\s1\outlinelevel0\b\fs32 Harbour Lights\par}{\pard\plain Body.\par}}')
        for value, shown, gone in (("true", "Harbour Lights", "Stale entry"), ("", "Harbour Lights", "Stale entry"),
                                   ("false", "Stale entry", "Harbour Lights")):
            with self.subTest(updateIndexes=value):
                status, _, body = self.post("/forms/libreoffice/convert", [("files", "contents.rtf", rtf)],
                                            [("updateIndexes", value)])
                self.assertEqual(status, 200, body)
                contents = pdf_text(body, self.scratch).split("\f")[0]
                self.assertIn(shown, contents)
                self.assertNotIn(gone, contents)

    def test_pdfa_stays_true_through_merge_and_split(self):
        files = [("files", name, read(corpus(name))) for name in ("tables.docx", "three-slides.pptx")]
        cases = [("merge", "PDF/A-1b", [("merge", "true")]),
                 ("split", "PDF/A-2b", [("splitMode", "intervals"), ("splitSpan", "1")]),
                 ("merge and split", "PDF/A-3b", [("merge", "true"), ("splitMode", "intervals"), ("splitSpan", "2")])]
        for what, level, fields in cases:
            with self.subTest(what):
                status, headers, body = self.post("/forms/libreoffice/convert", files, [("pdfa", level)] + fields)
                self.assertEqual(status, 200, body)
                pdfs = [body]
                if headers["Content-Type"] == "application/zip":
                    with zipfile.ZipFile(io.BytesIO(body)) as archive:
                        pdfs = [archive.read(name) for name in archive.namelist()]
                self.assertEqual(len(pdfs) > 1, "split" in what)
                for pdf in pdfs:
                    self.assertIn(b"<pdfaid:part>" + level[6].encode() + b"</pdfaid:part>", pdf)
                    self.assertIn(b"<pdfaid:conformance>B</pdfaid:conformance>", pdf)
                    self.assertIn(b"/GTS_PDFA1", self.qdf(pdf))

    def encryption(self, pdf, password):
        return self.tool_output(pdf, "qpdf", "--show-encryption", "--password=" + password)

    def info(self, pdf):
        return self.tool_output(pdf, "pdfinfo", "-custom", "-isodates").decode()

    def tool_output(self, pdf, *command):
        """What a checking program prints for the PDF, given last."""
        path = os.path.join(tempfile.mkdtemp(dir=self.scratch), "in.pdf")
        with open(path, "wb") as file:
            file.write(pdf)
        return subprocess.run([*command, path], capture_output=True).stdout

    def test_convert_route_splits_and_titles_by_the_tool_names(self):
        status, headers, body = self.post("/convert", [("files", "slides.pptx", read(corpus("three-slides.pptx")))],
                                          [("split", "pages"), ("title", "Slides"), ("linearize", "true")])
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["Content-Type"], "application/zip")
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            self.assertEqual(archive.namelist(), ["slides-1.pdf", "slides-2.pdf", "slides-3.pdf"])
            for name in archive.namelist():
                info = pdf_info(archive.read(name), self.scratch)
                self.assertEqual((info["Pages"], info["Title"], info["Optimized"]), ("1", "Slides", "yes"))

    def tool(self, document, *options):
        """The tool's exit status, PDF and standard error for the document, on a server of its own."""
        output = os.path.join(tempfile.mkdtemp(dir=self.scratch), "out.pdf")
        result = subprocess.run([TOOL, "convert", document, "-o", output, "--keep-server", "0", "-q", *options],
                                capture_output=True)
        pdf = read(output) if os.path.exists(output) else b""
        return result.returncode, pdf, result.stderr.decode()

    def test_the_tool_and_both_routes_read_options_alike(self):
        slides = corpus("three-slides.pptx")
        files = [("files", "slides.pptx", read(slides))]
        # (what, the tool's option, the field on /convert, the peer's field, what all three say or write)
        cases = [
            ("PDF/A-1b is named level B", ("--pdfa", "1b"), ("pdfa", "1b"), ("pdfa", "PDF/A-1b"), "B"),
            ("a range that selects no page", ("--pages", "7-9"), ("pages", "7-9"), ("nativePageRanges", "7-9"),
             "page range 7-9 selects no page; the document has 3 pages"),
            ("a value the tool refuses", ("--pages", "x"), ("pages", "x"), ("nativePageRanges", "x"),
             "bad value for --pages: 'x'"),
            ("a number out of range", ("--image-quality", "0"), ("image-quality", "0"), ("quality", "0"),
             "bad value for --image-quality: '0' (a whole number from 1 to 100)"),
        ]
        conformance = re.compile(rb"pdfaid:conformance(?:>|=[\"'])([AB])")
        for what, option, tool_field, peer_field, expected in cases:
            with self.subTest(what):
                status, pdf, errors = self.tool(slides, *option)
                answers = [("/convert", tool_field), ("/forms/libreoffice/convert", peer_field)]
                if expected in ("A", "B"):
                    self.assertEqual(status, 0, errors)
                    self.assertEqual(conformance.search(pdf).group(1).decode(), expected)
                    for route, field in answers:
                        code, _, body = self.post(route, files, [field])
                        self.assertEqual(code, 200, body)
                        self.assertEqual(conformance.search(body).group(1).decode(), expected, route)
                    continue
                self.assertNotEqual(status, 0)
                self.assertIn(expected, errors)
                for route, field in answers:
                    code, _, body = self.post(route, files, [field])
                    self.assertEqual(code, 400, body)
                    message = json.loads(body)["error"]["message"] if route == "/convert" else body.decode()
                    self.assertIn(expected, message, route)
                    if "value" in what or "number" in what:
                        self.assertIn('form field "%s"' % field[0], message, route)

    def test_an_empty_file_is_refused_alike_by_the_tool_and_both_routes(self):
        folder = tempfile.mkdtemp(dir=self.scratch)
        empty = os.path.join(folder, "empty.docx")
        open(empty, "wb").close()
        result = subprocess.run([TOOL, "convert", empty, "--json", "--outdir", folder, "--keep-server", "0", "-q"],
                                capture_output=True)
        self.assertEqual(result.returncode, 1, result.stderr)
        refusal = {"code": "unreadable-document", "message": 'the file "%s" is empty' % empty}
        self.assertEqual(json.loads(result.stdout.splitlines()[0])["error"], refusal)
        self.assertEqual(os.listdir(folder), ["empty.docx"])
        # With a good document beside it too: the request is refused whole.
        for files in ([("files", "empty.docx", b"")], [("files", "a.rtf", read(EXAMPLE)), ("files", "empty.docx", b"")]):
            for route in ("/convert", "/forms/libreoffice/convert"):
                with self.subTest(route=route, files=len(files)):
                    status, _, body = self.post(route, files)
                    self.assertEqual(status, 400, body)
                    if route == "/convert":
                        self.assertEqual(json.loads(body)["error"], {**refusal, "message": 'the file "empty.docx" is empty'})
                    else:
                        self.assertIn(b'the file "empty.docx" is empty', body)

    def test_requests_the_service_refuses_name_what_is_wrong(self):
        document = ("files", "a.rtf", read(EXAMPLE))
        cases = [
            ("no files", "/convert", [], [("to", "pdf")], 400, "no files"),
            ("empty file", "/convert", [("files", "empty.docx", b"")], [], 400, "is empty"),
            ("unknown field", "/convert", [document], [("colour", "red")], 400, "unknown form field \"colour\""),
            ("file in another field", "/convert", [("document", "a.rtf", read(EXAMPLE))], [], 400, "unknown form field \"document\""),
            ("bad option value", "/convert", [document], [("pdfa", "9z")], 400, "pdfa"),
            ("file of the service's machine", "/convert", [document], [("open-password-file", "/etc/passwd")], 400,
             "open-password-file"),
            ("peer flag that is no flag", "/forms/libreoffice/convert", [document], [("updateIndexes", "maybe")], 400,
             "\"updateIndexes\""),
            ("documents to fetch", "/forms/libreoffice/convert", [document],
             [("downloadFrom", '[{"url": "http://example.com/a.docx"}]')], 400, "\"downloadFrom\" is not supported"),
            ("metadata value it cannot write", "/forms/libreoffice/convert", [document],
             [("metadata", '{"Title": {"a": 1}}')], 400, "\"Title\""),
            ("PDF/A with a password, peer", "/forms/libreoffice/convert", [document],
             [("pdfa", "PDF/A-2b"), ("userPassword", "x")], 400, "PDF/A forbids encryption"),
            ("PDF/A with a password, tool", "/convert", [document],
             [("pdfa", "2b"), ("permission-password", "x")], 400, "PDF/A forbids encryption"),
            ("peer field it does not know", "/forms/libreoffice/convert", [document], [("to", "pdf")], 400, "unknown form field \"to\""),
            ("unreadable document", "/convert", [("files", "t.docx", read(corpus("truncated.docx")))], [], 400,
             "not a document the office can read"),
            ("password required", "/convert", [("files", "e.docx", read(corpus("encrypted.docx")))], [], 400,
             "password required"),
        ]
        for name, route, files, fields, expected, text in cases:
            with self.subTest(name):
                status, _, body = self.post(route, files, fields)
                self.assertEqual(status, expected, body)
                message = json.loads(body)["error"]["message"] if route == "/convert" else body.decode()
                self.assertIn(text, message)

    def test_a_long_value_in_any_field_is_refused_at_once(self):
        """100 KB in each field of both routes, and the paper size that once overflowed the stack of
        a recursive matcher: 400 naming the field, no conversion, and the service still serves."""
        help_text = subprocess.run([TOOL, "serve", "--help"], capture_output=True, text=True, check=True).stdout
        listed = re.search(r"Form fields of /convert: ([^.]*)\.", help_text).group(1)
        tool_fields = [field for field in re.split(r",\s*", listed) if field != "files"]
        tool_fields += ["open-password", "permission-password"]
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "service.md")) as docs:
            table = docs.read().split("## The peer's route")[1].split("\n\n")[2]
        peer_fields = {name for row in table.splitlines()[2:] for name in re.findall(r"`([a-z][A-Za-z]*)`", row.split("|")[1])}
        self.assertGreater(len(peer_fields), 40)
        document = ("files", "a.rtf", read(EXAMPLE))
        cases = [("/convert", field, "1" * (100 << 10)) for field in tool_fields]
        cases += [("/forms/libreoffice/convert", field, "1" * (100 << 10)) for field in sorted(peer_fields)]
        cases += [("/convert", "paper", "1" * 10000 + "x1mm")]
        for route, field, value in cases:
            with self.subTest(route=route, field=field, length=len(value)):
                status, _, body = self.post(route, [document], [(field, value)])
                self.assertEqual(status, 400, body[:300])
                message = json.loads(body)["error"]["message"] if route == "/convert" else body.decode()
                self.assertIn('"%s"' % field, message)
                self.assertLess(len(message), 300)
        line = self.service.request_lines()[-1]
        self.assertEqual((line["status"], line.get("attempts", 0)), (400, 0), line)
        self.assertEqual(self.post("/convert", [document])[0], 200)

    def test_a_webhook_is_refused_without_an_allowed_host(self):
        status, _, body = self.post("/forms/libreoffice/convert", [("files", "a.rtf", read(EXAMPLE))], (),
                                    {"Gotenberg-Webhook-Url": "http://127.0.0.1:1/",
                                     "Gotenberg-Webhook-Error-Url": "http://127.0.0.1:1/"})
        self.assertEqual(status, 403, body)
        self.assertIn("--webhook-allow", body.decode())

    def test_malformed_multipart_is_refused(self):
        body = b"--XX\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.docx\"\r\n\r\nabc"
        connection = self.service.connection()
        connection.request("POST", "/convert", body, {"Content-Type": "multipart/form-data; boundary=XX", **self.auth})
        response = connection.getresponse()
        self.assertEqual(response.status, 400)
        self.assertIn(b"malformed", response.read())
        connection.close()

    def test_a_body_that_is_no_multipart_form_is_refused(self):
        connection = self.service.connection()
        connection.request("POST", "/forms/libreoffice/convert", b"files=a", {"Content-Type":
                           "application/x-www-form-urlencoded", **self.auth})
        response = connection.getresponse()
        self.assertEqual(response.status, 415)
        self.assertIn(b"multipart/form-data", response.read())
        connection.close()

    def test_client_file_names_are_only_text(self):
        for sent, expected in [(b"../../../etc/evil.rtf", 'filename="evil.pdf"'),
                               (b"caf\xe9 \xff.rtf", 'filename="caf_ _.pdf"'),
                               (".hidden.rtf".encode(), 'filename="hidden.pdf"')]:
            with self.subTest(sent):
                status, headers, body = self.post("/convert", [("files", sent, read(EXAMPLE))])
                self.assertEqual(status, 200, body)
                self.assertIn(expected, headers["Content-Disposition"])
        self.assertFalse(os.path.exists(os.path.join(self.service.folder, "etc")))

    def test_token_is_required_everywhere_but_health(self):
        for method, path in [("GET", "/version"), ("GET", "/metrics"), ("POST", "/convert")]:
            with self.subTest(path):
                for headers, expected in [({}, 401), ({"Authorization": "Bearer wrong"}, 401)]:
                    connection = self.service.connection()
                    connection.request(method, path, b"", headers)
                    self.assertEqual(connection.getresponse().status, expected)
                    connection.close()
        connection = self.service.connection()
        connection.request("GET", "/health")
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        health = json.loads(response.read())
        connection.close()
        self.assertEqual(health["status"], "up")
        self.assertEqual([server["state"] for server in health["servers"]], ["up", "up"])

    def test_health_shows_servers_only_to_the_token(self):
        # (query, token given, status, the servers' fields shown)
        cases = [("", False, 200, {"state", "restarts", "conversions"}),
                 ("?detail=1", False, 401, None),
                 ("?detail=1", True, 200, {"state", "restarts", "conversions", "server", "reason"})]
        for query, token, expected, fields in cases:
            with self.subTest(query=query, token=token):
                connection = self.service.connection()
                connection.request("GET", "/health" + query, headers=self.auth if token else {})
                response = connection.getresponse()
                body = response.read()
                connection.close()
                self.assertEqual(response.status, expected, body)
                if fields:
                    self.assertEqual({key for server in json.loads(body)["servers"] for key in server}, fields)
                    self.assertEqual("pipe" in body.decode(), "server" in fields)

    def test_office_processes_do_not_inherit_the_token(self):
        # The office's own processes lack the variable; none, the service's watchdogs included, has the token.
        environments = {}
        for pid in self.service.descendants():
            try:
                with open("/proc/%d/environ" % pid, "rb") as environ, open("/proc/%d/comm" % pid) as comm:
                    environments[pid] = (comm.read().strip(), environ.read())
            except OSError:
                pass
        self.assertIn("soffice.bin", [name for name, _ in environments.values()])
        for name, environment in environments.values():
            self.assertNotIn(TOKEN.encode(), environment)
            if name == "soffice.bin":
                self.assertNotIn(b"KESTROVANE_AUTH_TOKEN", environment)

    def test_requests_at_the_edges_of_http_are_answered_as_it_allows(self):
        form, content_type = multipart([("files", "a.rtf", read(EXAMPLE))])
        one_character = form.replace(content_type.split("boundary=")[1].encode(), b"a")
        heads = {
            "plain": "Content-Type: %s\r\nAuthorization: Bearer %s" % (content_type, TOKEN),
            "capitals": "Content-Type: %s\r\nAuthorization: Bearer %s" % (content_type.replace(
                "multipart/form-data", "Multipart/Form-Data"), TOKEN),
            "bearer": "Content-Type: %s\r\nAuthorization: bearer %s" % (content_type, TOKEN),
            "boundary a": "Content-Type: multipart/form-data; boundary=a\r\nAuthorization: Bearer %s" % TOKEN,
        }
        # (name, head, body, the framing headers, half-close after sending, status, what the answer says)
        cases = [
            ("media type in capitals", "capitals", form, "Content-Length: %d" % len(form), False, 200, b"%PDF"),
            ("auth scheme in lower case", "bearer", form, "Content-Length: %d" % len(form), False, 200, b"%PDF"),
            ("half-closed once the request is sent", "plain", form, "Content-Length: %d" % len(form), True, 200, b"%PDF"),
            ("Content-Length with chunked", "plain", b"0\r\n\r\n",
             "Content-Length: 5\r\nTransfer-Encoding: chunked", False, 400, b"Transfer-Encoding"),
            # RFC 2046 allows boundaries of 1 to 70 characters.
            ("one-character boundary", "boundary a", one_character, "Content-Length: %d" % len(one_character), False,
             200, b"%PDF"),
        ]
        for name, head, body, framing, half_close, expected, says in cases:
            with self.subTest(name), socket.create_connection((self.service.host, self.service.port)) as client:
                began = time.monotonic()
                client.sendall(("POST /convert HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n%s\r\n\r\n"
                                % (heads[head], framing)).encode() + body)
                if half_close:
                    client.shutdown(socket.SHUT_WR)
                client.settimeout(120)
                answer = b""
                while chunk := client.recv(65536):
                    answer += chunk
                self.assertIn(b" %d " % expected, answer.split(b"\r\n")[0] + b" ", answer[:300])
                self.assertLess(time.monotonic() - began, 60)
                self.assertIn(says, answer)
                if expected == 200:
                    self.assertIn("Harbour Survey", pdf_text(answer.split(b"\r\n\r\n", 1)[1], self.scratch))

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        connection = self.service.connection()
        for _ in range(3):
            status, _, body = post(self.service, "/convert", [("files", "a.rtf", read(EXAMPLE))], (), self.auth,
                                   connection)
            self.assertEqual(status, 200, body)
        connection.request("HEAD", "/health")
        response = connection.getresponse()
        self.assertEqual((response.status, response.read()), (200, b""))
        connection.close()

    def test_metrics_count_requests_and_conversions(self):
        self.post("/convert", [("files", "a.rtf", read(EXAMPLE))])
        for path in ("/metrics", "/prometheus/metrics"):
            status, text = self.curl(self.service.url(path))
            self.assertEqual(status, 200)
            text = text.decode()
            for metric in ('kestrovane_http_requests_total{route="/convert",status="200"}',
                           "kestrovane_conversion_seconds_bucket", "kestrovane_queue_length 0",
                           "kestrovane_servers_up 2", "kestrovane_server_restarts_total",
                           "kestrovane_received_bytes_total", "kestrovane_sent_bytes_total"):
                self.assertIn(metric, text)

    def test_route_table_answers_unknown_paths_and_methods(self):
        # A 405 names the route's methods in Allow too.
        for method, path, expected, says, allow in [("GET", "/no-such-route", 404, b"no such route", None),
                                                    ("POST", "/version", 405, b"GET or HEAD", "GET, HEAD"),
                                                    ("DELETE", "/metrics", 405, b"GET or HEAD", "GET, HEAD"),
                                                    ("GET", "/convert", 405, b'"POST"', "POST"),
                                                    ("GET", "/forms/libreoffice/convert", 405, b"POST\n", "POST")]:
            with self.subTest(method=method, path=path):
                status, body = self.curl("-X", method, self.service.url(path))
                self.assertEqual((status, says in body), (expected, True), body)
                connection = self.service.connection()
                try:
                    connection.request(method, path, headers=self.auth)
                    response = connection.getresponse()
                    response.read()
                    self.assertEqual(response.getheader("Allow"), allow)
                finally:
                    connection.close()
        _, text = self.curl(self.service.url("/metrics"))
        # The metrics name routes of the table only, never what a client made up.
        self.assertIn(b'kestrovane_http_requests_total{route="other",status="404"}', text)
        self.assertNotIn(b"no-such-route", text)

    def test_body_announced_above_the_limit_is_refused_before_it_is_read(self):
        with socket.create_connection((self.service.host, self.service.port)) as client:
            client.sendall(b"POST /convert HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + TOKEN.encode() +
                           b"\r\nContent-Type: multipart/form-data; boundary=XX\r\nContent-Length: 2147483648\r\n"
                           b"Expect: 100-continue\r\n\r\n--XX")
            client.settimeout(10)
            self.assertIn(b" 413 ", client.recv(4096).split(b"\r\n")[0] + b" ")

    def test_chunked_body_above_the_limit_is_cut_off(self):
        with socket.create_connection((self.service.host, self.service.port)) as client:
            client.sendall(b"POST /convert HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + TOKEN.encode() +
                           b"\r\nContent-Type: multipart/form-data; boundary=XX\r\nTransfer-Encoding: chunked\r\n\r\n")
            chunk = b"x" * 65536
            client.settimeout(10)
            with self.assertRaises(OSError):
                for _ in range(200):  # 12.5 MiB against a limit of 4
                    client.sendall(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                client.recv(1)
                raise ConnectionResetError("closed")

    def test_slow_clients_are_dropped(self):
        for name, start in [("headers", b"POST /convert HTTP/1.1\r\nHost: x\r\n"),
                            ("body", b"POST /convert HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + TOKEN.encode() +
                             b"\r\nContent-Type: multipart/form-data; boundary=XX\r\nContent-Length: 1000\r\n\r\n")]:
            with self.subTest(name), socket.create_connection((self.service.host, self.service.port)) as client:
                client.sendall(start)
                began = time.monotonic()
                dropped = False
                while time.monotonic() - began < 15 and not dropped:
                    try:
                        client.sendall(b"X")
                        client.settimeout(1)
                        dropped = client.recv(1) == b""
                    except socket.timeout:
                        pass
                    except OSError:
                        dropped = True
                self.assertTrue(dropped)
                self.assertLess(time.monotonic() - began, 8)

    def test_connections_above_the_limit_wait_until_one_ends(self):
        held = [socket.create_connection((self.service.host, self.service.port)) for _ in range(60)]
        with socket.create_connection((self.service.host, self.service.port)) as extra:
            extra.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
            extra.settimeout(1)
            with self.assertRaises(socket.timeout):
                extra.recv(100)
            for connection in held:
                connection.close()
            extra.settimeout(10)
            self.assertTrue(extra.recv(100).startswith(b"HTTP/1.1 200 "))

    def test_client_gone_mid_upload_leaves_nothing_behind(self):
        with socket.create_connection((self.service.host, self.service.port)) as client:
            client.sendall(b"POST /convert HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + TOKEN.encode() +
                           b"\r\nContent-Type: multipart/form-data; boundary=XX\r\nContent-Length: 100000\r\n\r\n"
                           b"--XX\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n\r\n" +
                           b"y" * 50000)
        time.sleep(1)
        status, _, body = self.post("/convert", [("files", "a.rtf", read(EXAMPLE))])
        self.assertEqual(status, 200, body)
        self.assertEqual(self.service.uploads(), [])

    def test_fifty_concurrent_requests_on_two_servers_all_convert(self):
        documents = ["tables.docx", "colors.rtf", "functions.xls", "tables.odt", "three-slides.pptx"]

        def convert(i):
            name = documents[i % len(documents)]
            return name, self.post("/convert", [("files", name, read(corpus(name)))])

        with concurrent.futures.ThreadPoolExecutor(50) as pool:
            results = list(pool.map(convert, range(50)))
        for name, (status, headers, body) in results:
            self.assertEqual(status, 200, (name, body[:200]))
            self.assertGreaterEqual(pdf_pages(body, self.scratch), 1)
        servers = {line["server"] for line in self.service.request_lines() if line.get("files")}
        self.assertEqual(len(servers), 2)
        self.assertEqual(self.service.uploads(), [])


if __name__ == "__main__":
    unittest.main()
