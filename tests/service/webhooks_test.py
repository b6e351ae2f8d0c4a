"""The peer route's webhooks, sent to a receiver of the test's own on the loopback, and the
service's credentials: HTTP Basic and an X-Api-Key header besides the bearer token."""
import base64
import http.server
import json
import os
import shutil
import tempfile
import threading
import time
import unittest

from service_client import EXAMPLE, Service, corpus, pdf_info, pdf_text, post, read

PEER = "/forms/libreoffice/convert"
KEY = "k3y-for-hooks"
USER = "porter:quay-side"


class Receiver(http.server.ThreadingHTTPServer):
    """Takes webhooks: /silent never answers, /redirect sends elsewhere, the rest 200."""
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.calls = []
        self.changed = threading.Condition()
        self.released = threading.Event()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server_port, path)

    def wait_for(self, path, count=1, timeout=120):
        with self.changed:
            self.changed.wait_for(lambda: len(self.to(path)) >= count, timeout)
            return self.to(path)

    def to(self, path):
        return [call for call in self.calls if call["path"] == path]


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with self.server.changed:
            self.server.calls.append({"method": self.command, "path": self.path, "headers": self.headers, "body": body})
            self.server.changed.notify_all()
        if self.path == "/silent":
            self.server.released.wait(60)
            return
        self.send_response(302 if self.path == "/redirect" else 200)
        if self.path == "/redirect":
            self.send_header("Location", "/elsewhere")
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_POST = do_PUT = do_PATCH = answer

    def log_message(self, *arguments):
        pass


class WebhooksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-webhooks-")
        for name, secret in (("key", KEY), ("basic", USER)):
            with open(os.path.join(cls.scratch, name), "w") as file:
                file.write(secret + "\n")
        cls.receiver = Receiver()
        # The receiver by its address, and any host on port 1, which must not reach this machine.
        cls.service = Service("--jobs", "1", "--webhook-allow", "127.0.0.1", "--webhook-allow", "*:1",
                              "--webhook-timeout", "2", "--api-key-file", os.path.join(cls.scratch, "key"),
                              "--basic-auth-file", os.path.join(cls.scratch, "basic"))

    @classmethod
    def tearDownClass(cls):
        cls.receiver.released.set()
        cls.receiver.shutdown()
        cls.receiver.server_close()
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def hook(self, path, document=EXAMPLE, headers=None):
        """Posts a document with a webhook to path and errors to /error; the service's answer."""
        return post(self.service, PEER, [("files", "survey.rtf", read(document))], (),
                    {"X-Api-Key": KEY, "Gotenberg-Webhook-Url": self.receiver.url(path),
                     "Gotenberg-Webhook-Error-Url": self.receiver.url("/error"), **(headers or {})})

    def test_the_pdf_goes_to_the_webhook_with_its_headers(self):
        status, headers, body = self.hook("/ok", headers={
            "Gotenberg-Webhook-Method": "PUT", "Gotenberg-Trace": "hook-1", "Gotenberg-Output-Filename": "survey-out",
            "Gotenberg-Webhook-Extra-Http-Headers": json.dumps({"X-Hook-Secret": "tide"})})
        self.assertEqual(status, 204, body)
        self.assertEqual(headers["Gotenberg-Trace"], "hook-1")
        [call] = self.receiver.wait_for("/ok")
        self.assertEqual(call["method"], "PUT")
        self.assertEqual(call["headers"]["Content-Type"], "application/pdf")
        self.assertIn('filename="survey-out.pdf"', call["headers"]["Content-Disposition"])
        self.assertEqual(call["headers"]["Gotenberg-Trace"], "hook-1")
        self.assertEqual(call["headers"]["X-Hook-Secret"], "tide")
        self.assertIn("Harbour Survey", pdf_text(call["body"], self.scratch))

    def test_a_task_on_pdfs_goes_to_the_webhook_and_a_bad_upload_is_refused_at_once(self):
        status, _, pdf = post(self.service, PEER, [("files", "survey.rtf", read(EXAMPLE))], (), {"X-Api-Key": KEY})
        self.assertEqual(status, 200, pdf)
        hook = {"X-Api-Key": KEY, "Gotenberg-Webhook-Url": self.receiver.url("/task"),
                "Gotenberg-Webhook-Error-Url": self.receiver.url("/error")}
        route = "/forms/pdfengines/metadata/write"
        status, _, body = post(self.service, route, [("files", "survey.pdf", pdf)],
                               [("metadata", json.dumps({"Author": "Hook"}))], hook)
        self.assertEqual(status, 204, body)
        [call] = self.receiver.wait_for("/task")
        self.assertEqual(call["headers"]["Content-Type"], "application/pdf")
        self.assertEqual(pdf_info(call["body"], self.scratch)["Author"], "Hook")
        status, _, body = post(self.service, route, [("files", "survey.rtf", read(EXAMPLE))],
                               [("metadata", json.dumps({"Author": "Hook"}))], hook)
        self.assertEqual((status, body), (400, b"survey.rtf: not a PDF\n"))

    def test_failures_go_to_the_error_url_as_json(self):
        # A document that no filter reads; a receiver that redirects (not followed) or never answers
        # (given up after three attempts of two seconds).
        for path, document, status, attempts in (("/ok", corpus("truncated.docx"), 400, 0),
                                                 ("/redirect", EXAMPLE, 502, 1), ("/silent", EXAMPLE, 502, 3)):
            with self.subTest(path=path):
                errors = len(self.receiver.to("/error"))
                tried = len(self.receiver.to(path))
                answer, _, body = self.hook(path, document, {"Gotenberg-Trace": "fails-" + path[1:]})
                self.assertEqual(answer, 204, body)
                call = self.receiver.wait_for("/error", errors + 1)[-1]
                self.assertEqual(call["headers"]["Gotenberg-Trace"], "fails-" + path[1:])
                self.assertEqual(json.loads(call["body"])["status"], status)
                self.assertEqual(len(self.receiver.to(path)) - tried, attempts)
        self.assertEqual(self.receiver.to("/elsewhere"), [])
        # The uploads stay until their webhook is sent, and not longer.
        deadline = time.monotonic() + 10
        while self.service.uploads() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.service.uploads(), [])

    def test_webhooks_that_cannot_go_are_refused_before_the_body(self):
        ok, error = self.receiver.url("/ok"), self.receiver.url("/error")
        for headers, status, says in (
                ({"Gotenberg-Webhook-Url": "http://localhost:1/", "Gotenberg-Webhook-Error-Url": error}, 403, "this machine"),
                ({"Gotenberg-Webhook-Url": "http://[::1]:1/", "Gotenberg-Webhook-Error-Url": error}, 403, "this machine"),
                ({"Gotenberg-Webhook-Url": "http://example.org/", "Gotenberg-Webhook-Error-Url": error}, 403, "--webhook-allow"),
                ({"Gotenberg-Webhook-Url": "ftp://127.0.0.1/", "Gotenberg-Webhook-Error-Url": error}, 400, "http or https"),
                ({"Gotenberg-Webhook-Url": ok}, 400, "Gotenberg-Webhook-Error-Url"),
                ({"Gotenberg-Webhook-Url": ok, "Gotenberg-Webhook-Error-Url": error, "Gotenberg-Webhook-Method": "GET"},
                 400, "POST, PUT or PATCH"),
                ({"Gotenberg-Webhook-Url": ok, "Gotenberg-Webhook-Error-Url": error,
                  "Gotenberg-Webhook-Extra-Http-Headers": "[1]"}, 400, "JSON object")):
            with self.subTest(headers=headers):
                answer, _, body = post(self.service, PEER, [("files", "a.rtf", read(EXAMPLE))], (),
                                       {"X-Api-Key": KEY, **headers})
                self.assertEqual(answer, status, body)
                self.assertIn(says, body.decode())

    def test_sigterm_gives_up_a_webhook_within_the_drain_limit(self):
        service = Service("--jobs", "1", "--webhook-allow", "127.0.0.1", "--webhook-timeout", "60", "--drain-timeout", "1")
        try:
            tried = len(self.receiver.to("/silent"))
            status, _, body = post(service, PEER, [("files", "a.rtf", read(EXAMPLE))], (),
                                   {"Gotenberg-Webhook-Url": self.receiver.url("/silent"),
                                    "Gotenberg-Webhook-Error-Url": self.receiver.url("/error")})
            self.assertEqual(status, 204, body)
            self.receiver.wait_for("/silent", tried + 1)
            started = time.monotonic()
            self.assertEqual(service.stop(), 0)
            # Not the minute that the attempt could take: the drain's limit and its few seconds to give up.
            self.assertLess(time.monotonic() - started, 45)
            self.assertEqual(service.uploads(), [])
            self.assertFalse([line for line in service.log_lines() if line.get("delivered")])
        finally:
            service.close()

    def test_basic_and_api_key_let_in_and_wrong_ones_get_401(self):
        def basic(credentials):
            return {"Authorization": "Basic " + base64.b64encode(credentials.encode()).decode()}
        for headers, status in (({"X-Api-Key": KEY}, 200), (basic(USER), 200), ({"X-Api-Key": KEY + "x"}, 401),
                                (basic("porter:quay"), 401), ({"Authorization": "Bearer " + KEY}, 401), ({}, 401)):
            with self.subTest(headers=headers):
                connection = self.service.connection()
                connection.request("GET", "/version", headers=headers)
                response = connection.getresponse()
                response.read()
                connection.close()
                self.assertEqual(response.status, status)
                if status == 401:
                    self.assertEqual(response.headers.get_all("WWW-Authenticate"),
                                     ['Basic realm="kestrovane", charset="UTF-8"', 'ApiKey header="X-Api-Key"'])
        connection = self.service.connection()
        connection.request("GET", "/health")
        self.assertIn(connection.getresponse().status, (200, 503))
        connection.close()


if __name__ == "__main__":
    unittest.main()
