"""The peer's fields that its clients send: files under any field, the permission flags (checked in
the output with qpdf and poppler), the peer's metric names read by Prometheus's parser, and the
options of serve set from the environment; against a real service and office server."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from prometheus_client.parser import text_string_to_metric_families

from service_client import EXAMPLE, TOOL, Service, pdf_info, pdf_pages, pdf_text, post, read

PEER = "/forms/libreoffice/convert"
ENCRYPT = "/forms/pdfengines/encrypt"

# Each flag and the lines of `qpdf --show-encryption` that it turns to "not allowed".
FLAGS = {
    "allowPrinting": ("print low resolution", "print high resolution"),
    "allowCopying": ("extract for any purpose",),
    "allowModifying": ("modify other",),
    "allowAnnotating": ("modify annotations",),
    "allowFillingForms": ("modify forms",),
    "allowAssembling": ("modify document assembly",),
}
PERMISSIONS = [line for lines in FLAGS.values() for line in lines] + ["extract for accessibility"]


class PeerFieldsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The upload limit comes from its variable, the queue's from the command line over its variable.
        cls.service = Service("--jobs", "2", "--max-queue", "5",
                              environment={"KESTROVANE_MAX_UPLOAD": "1", "KESTROVANE_MAX_QUEUE": "0"})
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-peer-fields-")
        status, _, cls.survey = post(cls.service, PEER, [("files", "survey.rtf", read(EXAMPLE))])
        assert status == 200, cls.survey

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def post(self, path, files, fields=()):
        return post(self.service, path, files, fields)

    def tool_output(self, pdf, *command):
        path = os.path.join(tempfile.mkdtemp(dir=self.scratch), "in.pdf")
        with open(path, "wb") as file:
            file.write(pdf)
        return subprocess.run([*command, path], capture_output=True, text=True).stdout

    def permissions(self, pdf, password):
        """qpdf's permission lines, as {what: allowed}, of a PDF that opens with the password."""
        shown = self.tool_output(pdf, "qpdf", "--show-encryption", "--password=" + password)
        self.assertNotIn("Incorrect password", shown)
        found = {}
        for line in shown.splitlines():
            what, _, answer = line.partition(": ")
            if what in PERMISSIONS:
                found[what] = answer == "allowed"
        return found

    def opens(self, pdf, password):
        path = os.path.join(tempfile.mkdtemp(dir=self.scratch), "in.pdf")
        with open(path, "wb") as file:
            file.write(pdf)
        return subprocess.run(["pdfinfo", "-upw", password, path], capture_output=True).returncode == 0

    def test_files_under_any_field_are_documents_on_the_peers_routes(self):
        # As gotenberg-js-client sends them: each file under a field named after it.
        status, _, body = self.post(PEER, [("harbour-survey.rtf", "harbour-survey.rtf", read(EXAMPLE))])
        self.assertEqual(status, 200, body)
        self.assertIn("Harbour Survey", pdf_text(body, self.scratch))
        status, _, body = self.post("/forms/pdfengines/merge", [("a.pdf", "a.pdf", self.survey),
                                                                 ("b.pdf", "b.pdf", self.survey)])
        self.assertEqual(status, 200, body)
        self.assertEqual(pdf_pages(body, self.scratch), 2 * pdf_pages(self.survey, self.scratch))
        # The tool's route keeps its one field.
        status, _, body = self.post("/convert", [("document", "a.rtf", read(EXAMPLE))])
        self.assertEqual(status, 400, body)
        self.assertEqual(json.loads(body)["error"]["message"], 'unknown form field "document" (files go in "files")')

    def test_each_permission_flag_denies_what_it_names_and_no_more(self):
        routes = [(PEER, [("files", "survey.rtf", read(EXAMPLE))]), (ENCRYPT, [("files", "survey.pdf", self.survey)])]
        for route, files in routes:
            for flag, denied in FLAGS.items():
                with self.subTest(route=route, flag=flag):
                    status, _, body = self.post(route, files, [("userPassword", "u"), ("ownerPassword", "o"),
                                                               (flag, "false")])
                    self.assertEqual(status, 200, body)
                    expected = {what: what not in denied for what in PERMISSIONS}
                    self.assertEqual(self.permissions(body, "u"), expected)
                    self.assertFalse(self.opens(body, ""), "opened without the user password")
            with self.subTest(route=route, flags="all true"):
                status, _, body = self.post(route, files, [("userPassword", "u")] + [(f, "true") for f in FLAGS])
                self.assertEqual(status, 200, body)
                self.assertEqual(self.permissions(body, "u"), {what: True for what in PERMISSIONS})

    def test_an_owner_password_alone_opens_without_one_and_keeps_the_restrictions(self):
        for route, files in [(PEER, [("files", "survey.rtf", read(EXAMPLE))]),
                             (ENCRYPT, [("files", "survey.pdf", self.survey)]),
                             ("/forms/pdfengines/merge", [("files", "a.pdf", self.survey)])]:
            with self.subTest(route=route):
                status, _, body = self.post(route, files, [("ownerPassword", "o"), ("allowCopying", "false"),
                                                           ("allowPrinting", "false")])
                self.assertEqual(status, 200, body)
                permissions = self.permissions(body, "")
                self.assertEqual({what for what, allowed in permissions.items() if not allowed},
                                 {"print low resolution", "print high resolution", "extract for any purpose"})
                info = pdf_info(body, self.scratch)
                self.assertIn("print:no copy:no", info["Encrypted"])
                self.assertIn("AES-256", info["Encrypted"])

    def test_merge_encrypts_with_a_user_password(self):
        status, _, body = self.post("/forms/pdfengines/merge", [("files", "a.pdf", self.survey),
                                                                ("files", "b.pdf", self.survey)],
                                    [("userPassword", "u")])
        self.assertEqual(status, 200, body)
        self.assertFalse(self.opens(body, ""))
        self.assertEqual(self.permissions(body, "u"), {what: True for what in PERMISSIONS})

    def test_a_restriction_without_a_password_is_refused_naming_the_field(self):
        for route, files in [(PEER, [("files", "survey.rtf", read(EXAMPLE))]),
                             (ENCRYPT, [("files", "survey.pdf", self.survey)])]:
            with self.subTest(route=route):
                status, _, body = self.post(route, files, [("allowAssembling", "false")])
                self.assertEqual(status, 400, body)
                self.assertIn('"allowAssembling" restricts what readers may do', body.decode())
                status, _, body = self.post(route, files, [("allowPrinting", "maybe"), ("userPassword", "u")])
                self.assertEqual(status, 400, body)
                self.assertIn('"allowPrinting"', body.decode())
        # Granting everything needs no password: the PDF comes unencrypted.
        status, _, body = self.post(PEER, [("files", "survey.rtf", read(EXAMPLE))], [("allowPrinting", "true")])
        self.assertEqual(status, 200, body)
        self.assertEqual(pdf_info(body, self.scratch)["Encrypted"], "no")

    def qdf(self, pdf):
        """The PDF with its streams decoded and no object streams, to read as text."""
        path = os.path.join(tempfile.mkdtemp(dir=self.scratch), "in.pdf")
        with open(path, "wb") as file:
            file.write(pdf)
        return subprocess.run(["qpdf", "--qdf", "--object-streams=disable", path, "-"], capture_output=True).stdout

    def test_embeds_metadata_makes_associated_files(self):
        invoice = ("embeds", "invoice.xml", b"<Invoice/>")
        note = ("embeds", "note.txt", b"a note")
        described = '{"invoice.xml": {"mimeType": "text/xml", "relationship": "Data"}}'
        for route, files in [("/forms/pdfengines/embed", [("files", "survey.pdf", self.survey)]),
                             (PEER, [("files", "survey.rtf", read(EXAMPLE))])]:
            with self.subTest(route=route):
                status, _, body = self.post(route, files + [invoice, note], [("embedsMetadata", described)])
                self.assertEqual(status, 200, body)
                attachments = self.tool_output(body, "qpdf", "--list-attachments")
                self.assertIn("invoice.xml", attachments)
                self.assertIn("note.txt", attachments)
                qdf = self.qdf(body)
                # One associated file, in the catalog's /AF; the other stays a plain attachment.
                self.assertEqual(qdf.count(b"/AFRelationship /Data"), 1)
                self.assertEqual(qdf.count(b"/AFRelationship"), 1)
                self.assertTrue(b"/subtype /text#2fxml" in qdf.lower(), "no /Subtype text/xml")
                self.assertTrue(re.search(rb"/AF \[\s*\d+ 0 R\s*\]", qdf), "no /AF of one file")
        refusals = [
            ('{"other.xml": {"relationship": "Data"}}', '"embedsMetadata" names "other.xml", which is no file of "embeds"'),
            ('{"invoice.xml": {"relationship": "Friend"}}', "Source, Data, Alternative, Supplement or Unspecified"),
            ('{"invoice.xml": {"mimeType": "xml"}}', "a media type such as text/xml"),
            ('{"invoice.xml": {"description": "x"}}', 'takes "mimeType" and "relationship"'),
            ("[1]", "not a JSON object"),
        ]
        for value, says in refusals:
            with self.subTest(value=value):
                status, _, body = self.post("/forms/pdfengines/embed", [("files", "a.pdf", self.survey), invoice],
                                            [("embedsMetadata", value)])
                self.assertEqual(status, 400, body)
                self.assertIn(says, body.decode())
        # The tool takes the same options.
        folder = tempfile.mkdtemp(dir=self.scratch)
        paths = {name: os.path.join(folder, name) for name in ("in.pdf", "invoice.xml", "out.pdf")}
        for name, content in (("in.pdf", self.survey), ("invoice.xml", b"<Invoice/>")):
            with open(paths[name], "wb") as file:
                file.write(content)
        subprocess.run([TOOL, "pdf", "embed", paths["in.pdf"], "--embed", paths["invoice.xml"],
                        "--embed-mime-type", "invoice.xml=text/xml", "--embed-relationship", "invoice.xml=Source",
                        "-o", paths["out.pdf"]], check=True, capture_output=True)
        self.assertTrue(b"/AFRelationship /Source" in self.qdf(read(paths["out.pdf"])), "the tool made no associated file")

    def test_the_peers_metric_names_carry_the_same_values_as_ours(self):
        for path in ("/metrics", "/prometheus/metrics"):
            with self.subTest(path=path):
                connection = self.service.connection()
                connection.request("GET", path)
                text = connection.getresponse().read().decode()
                connection.close()
                samples = {sample.name: sample.value for family in text_string_to_metric_families(text)
                           for sample in family.samples}
                self.assertEqual(samples["gotenberg_libreoffice_requests_queue_size"], samples["kestrovane_queue_length"])
                self.assertEqual(samples["gotenberg_libreoffice_restarts_count"],
                                 samples["kestrovane_server_restarts_total"])

    def test_options_come_from_the_environment_and_the_command_line_wins(self):
        # KESTROVANE_MAX_UPLOAD=1: a body above 1 MiB is refused on its headers.
        status, _, body = self.post(PEER, [("files", "big.txt", b"x" * (3 << 19))])
        self.assertEqual(status, 413, body)
        # --max-queue 5 over KESTROVANE_MAX_QUEUE=0: five documents fit, where none would.
        status, _, body = self.post(PEER, [("files", "s%d.rtf" % i, read(EXAMPLE)) for i in range(5)])
        self.assertEqual(status, 200, body)
        help_text = subprocess.run([TOOL, "serve", "--help"], capture_output=True, text=True, check=True).stdout
        for variable in ("KESTROVANE_MAX_QUEUE", "KESTROVANE_WEBHOOK_ALLOW", "KESTROVANE_LISTEN"):
            self.assertIn(variable, help_text)
        refused = subprocess.run([TOOL, "serve", "--listen", "127.0.0.1:0"], capture_output=True, text=True,
                                 env={**os.environ, "KESTROVANE_PDF_TIMEOUT": "soon"}, timeout=60)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("bad value for KESTROVANE_PDF_TIMEOUT: 'soon'", refused.stderr)


if __name__ == "__main__":
    unittest.main()
