"""Real clients of the peer, unchanged, installed by npm into a folder of the test's own
(chromiumly 6.0.0, gotenberg-js-client 0.7.4): a few of their documented calls against a real
service, each answer checked with qpdf and poppler."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from prometheus_client.parser import text_string_to_metric_families

from service_client import EXAMPLE, Service, pdf_info, pdf_pages, pdf_text, post, read

CLIENTS = ["chromiumly@6.0.0", "gotenberg-js-client@0.7.4"]
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer_clients.mjs")
MODULES = tempfile.mkdtemp(prefix="kestrovane-peer-clients-")


class PeerClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "1")
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-peer-clients-out-")
        status, _, pdf = post(cls.service, "/forms/libreoffice/convert", [("files", "survey.rtf", read(EXAMPLE))])
        assert status == 200, pdf
        cls.pdf = os.path.join(cls.scratch, "survey.pdf")
        cls.xml = os.path.join(cls.scratch, "invoice.xml")
        with open(cls.pdf, "wb") as file:
            file.write(pdf)
        with open(cls.xml, "wb") as file:
            file.write(b"<Invoice/>")
        request = {"endpoint": "http://%s:%d" % (cls.service.host, cls.service.port), "modules": MODULES,
                   "document": os.path.abspath(EXAMPLE), "pdf": cls.pdf, "xml": cls.xml, "output": cls.scratch}
        ran = subprocess.run(["node", SCRIPT, json.dumps(request)], capture_output=True, text=True, timeout=600)
        cls.results = json.loads(ran.stdout) if ran.returncode == 0 else {"node": ran.stderr}

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def answer(self, name):
        self.assertEqual(self.results.get(name), "ok", self.results)
        return read(os.path.join(self.scratch, name + (".txt" if name in ("metrics", "bookmarks-read") else ".pdf")))

    def check_output(self, pdf, *command, after=()):
        """What a checking program prints for the PDF, given after the command (and before after)."""
        path = os.path.join(tempfile.mkdtemp(dir=self.scratch), "in.pdf")
        with open(path, "wb") as file:
            file.write(pdf)
        return subprocess.run([*command, path, *after], capture_output=True, text=True, errors="replace").stdout

    def test_every_call_is_answered(self):
        self.assertEqual(set(self.results.values()), {"ok"}, self.results)

    def test_permissions_and_owner_only_encryption(self):
        for name, denied in [("libreoffice-owner-only", "print:no copy:no change:yes addNotes:yes"),
                             ("encrypt-owner-only", "print:yes copy:yes change:no addNotes:yes")]:
            with self.subTest(name=name):
                info = pdf_info(self.answer(name), self.scratch)  # opens without a password
                self.assertIn(denied, info["Encrypted"])
        merged = self.answer("merge-user-password")
        shown = self.check_output(merged, "qpdf", "--show-encryption", "--password=u")
        self.assertNotIn("Incorrect password", shown)
        self.assertIn("R = 6", shown)
        self.assertIn("Incorrect password", self.check_output(merged, "qpdf", "--show-encryption", "--password="))

    def test_embeds_metadata_and_files_named_after_themselves(self):
        qdf = self.check_output(self.answer("embed-with-metadata"), "qpdf", "--qdf", "--object-streams=disable",
                                after=["-"])
        self.assertIn("/AFRelationship /Data", qdf)
        self.assertTrue(re.search(r"/Subtype /text#2[fF]xml", qdf), "no /Subtype text/xml")
        converted = self.answer("js-client-office")
        self.assertIn("Harbour Survey", pdf_text(converted, self.scratch))
        self.assertEqual(pdf_pages(converted, self.scratch), pdf_pages(read(self.pdf), self.scratch))

    def test_page_routes(self):
        info = self.check_output(self.answer("rotate"), "pdfinfo", "-f", "1", "-l", "1")
        self.assertRegex(info, r"Page +1 rot: +90")
        for name, text in [("watermark-text", "DRAFT"), ("stamp-text", "Approved")]:
            with self.subTest(name=name):
                self.assertIn(text, self.check_output(self.answer(name), "pdftotext", "-f", "1", "-l", "1", after=["-"]))
        outlines = json.loads(self.check_output(self.answer("bookmarks-write"), "qpdf", "--json", "--json-key=outlines"))
        self.assertEqual([(o["title"], o["destpageposfrom1"]) for o in outlines["outlines"]], [("Survey", 1)])
        self.assertEqual(json.loads(self.answer("bookmarks-read")), {"survey.pdf": []})

    def test_metrics_carry_the_peers_names(self):
        text = self.answer("metrics").decode()
        names = {family.name for family in text_string_to_metric_families(text)}
        self.assertLessEqual({"gotenberg_libreoffice_requests_queue_size", "gotenberg_libreoffice_restarts_count"}, names)


def install_clients():
    """npm's answer: none when the clients are installed."""
    try:
        installed = subprocess.run(["npm", "install", "--prefix", MODULES, "--no-audit", "--no-fund", "--silent",
                                    *CLIENTS], capture_output=True, text=True, timeout=300)
    except (OSError, subprocess.TimeoutExpired) as error:
        return str(error)
    return None if installed.returncode == 0 else installed.stderr.strip()[-500:]


if __name__ == "__main__":
    failure = install_clients()
    if failure:
        shutil.rmtree(MODULES, ignore_errors=True)
        reason = "npm could not install %s: %s" % (" and ".join(CLIENTS), failure)
        if subprocess.run([os.environ["KESTROVANE_MAY_SKIP"], "service_peer_clients_tests", "no-npm-registry",
                           reason]).returncode:
            sys.exit(1)
        print("skipped: " + reason, file=sys.stderr)
        sys.exit(77)
    try:
        unittest.main()
    finally:
        shutil.rmtree(MODULES, ignore_errors=True)
