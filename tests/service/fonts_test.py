"""The service's word on the fonts the office did not have: a Kestrovane-Fonts header per document
on /convert and on the peer's route, and the refusal (409, missing-fonts) that
fail-on-missing-fonts and the peer's failOnMissingFonts ask for, against a real service."""
import json
import shutil
import tempfile
import unittest

from service_client import Service, multipart, pdf_text


def rtf(font):
    """An RTF document set in the font, written here."""
    return ("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil %s;}}\\f0\\fs24 A line of text in %s.\\par}" % (font, font)).encode()


CALIBRI = ("files", "calibri.rtf", rtf("Calibri"))
NOBODYS = ("files", "nobodys.rtf", rtf("Zorblax Unobtainium"))
PRESENT = ("files", "present.rtf", rtf("Liberation Serif"))
ROUTES = {"/convert": "fail-on-missing-fonts", "/forms/libreoffice/convert": "failOnMissingFonts"}


class FontsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "1")
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-fonts-out-")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def post(self, path, files, fields=()):
        """The status, every Kestrovane-Fonts header in order, and the body."""
        body, content_type = multipart(files, fields)
        connection = self.service.connection()
        try:
            connection.request("POST", path, body, {"Content-Type": content_type})
            response = connection.getresponse()
            return response.status, response.msg.get_all("Kestrovane-Fonts") or [], response.read()
        finally:
            connection.close()

    def test_each_document_with_fonts_the_office_lacked_has_a_header_on_both_routes(self):
        for route in ROUTES:
            with self.subTest(route=route):
                status, fonts, body = self.post(route, [CALIBRI, NOBODYS, PRESENT])
                self.assertEqual(status, 200, body)
                self.assertEqual(fonts, ["calibri.rtf: Calibri -> Carlito (metric-compatible)",
                                         "nobodys.rtf: Zorblax Unobtainium -> DejaVu Sans (missing)"])
                status, fonts, body = self.post(route, [PRESENT])
                self.assertEqual(status, 200, body)
                self.assertEqual(fonts, [])
                self.assertIn("Liberation Serif", pdf_text(body, self.scratch))

    def test_the_refusal_fails_fonts_without_a_metric_twin_with_409_and_names_them(self):
        for route, field in ROUTES.items():
            with self.subTest(route=route):
                status, fonts, body = self.post(route, [CALIBRI], [(field, "true")])
                self.assertEqual(status, 200, body)
                self.assertEqual(fonts, ["calibri.rtf: Calibri -> Carlito (metric-compatible)"])
                status, _, body = self.post(route, [NOBODYS], [(field, "true")])
                self.assertEqual(status, 409, body)
                self.assertIn(b"nobodys.rtf: fonts missing: Zorblax Unobtainium -> DejaVu Sans", body)
                if route == "/convert":
                    self.assertEqual(json.loads(body)["error"]["code"], "missing-fonts")
                status, _, body = self.post(route, [NOBODYS], [(field, "false")])
                self.assertEqual(status, 200, body)


if __name__ == "__main__":
    unittest.main()
