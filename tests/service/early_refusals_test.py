"""Refusals the service gives on a request's headers (401, 404, 405, 413, 415, 503) reach every
client: Node's fetch, which sends the whole body before it reads an answer, a client that waits
for 100 Continue, which then sends none of it, and curl. Against a real service with an office
server of its own."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from service_client import EXAMPLE, Service, pdf_text, post, read

TOKEN = "early-refusals-token"
NODE = shutil.which("node")
FETCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fetch_client.mjs")
LIMIT_MB = 2
# Within the limit, above it (a refused body is read up to twice the limit), and far above it.
WITHIN = 3 << 19
ABOVE = 3 << 20
FAR_ABOVE = 1 << 31


class EarlyRefusalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not NODE:
            raise RuntimeError("no node in PATH: scripts/install-deps.sh installs it")
        cls.service = Service("--jobs", "1", "--max-upload", str(LIMIT_MB), "--max-uploads-total", str(LIMIT_MB),
                              environment={"KESTROVANE_AUTH_TOKEN": TOKEN})
        cls.auth = {"Authorization": "Bearer " + TOKEN}
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-early-refusals-")
        cls.big = os.path.join(cls.scratch, "big.rtf")
        with open(cls.big, "wb") as file:
            file.write(os.urandom(ABOVE))
        cls.plain = os.path.join(cls.scratch, "plain.txt")
        with open(cls.plain, "w") as file:
            file.write("files=" + "x" * WITHIN)
        # (name, method, path, token given, the form's file's bytes or None for plain text, status, what
        # the answer says)
        cls.cases = [
            ("no token", "POST", "/convert", False, WITHIN, 401, "credentials are required"),
            ("no such route", "POST", "/no-such-route", True, WITHIN, 404, "no such route"),
            ("a route without a body", "POST", "/version", True, WITHIN, 405, "GET or HEAD"),
            ("above the upload limit", "POST", "/convert", True, ABOVE, 413, "larger than %d MiB" % LIMIT_MB),
            ("no form", "POST", "/forms/libreoffice/convert", True, None, 415, "multipart/form-data"),
        ]

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def fetch(self, route, token, size, **request):
        request.update(url=self.service.url(route), headers=self.auth if token else {})
        if size is None:
            request["text"] = self.plain
        elif "path" not in request:
            request.update(bytes=size, name="a.rtf")
        result = subprocess.run([NODE, FETCH, json.dumps(request)], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def curl(self, route, token, size, *options):
        """curl's status, and the bytes of the body it sent."""
        arguments = ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{size_upload}", "-X", "POST", *options]
        if token:
            arguments += ["-H", "Authorization: Bearer " + TOKEN]
        if size is None:
            arguments += ["-H", "Content-Type: text/plain", "--data-binary", "@" + self.plain]
        else:
            with open(self.big, "rb") as source, open(self.big + ".%d" % size, "wb") as part:
                part.write(source.read(size))
            arguments += ["-F", "files=@%s.%d;filename=a.rtf" % (self.big, size)]
        result = subprocess.run([*arguments, self.service.url(route)], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        status, sent = result.stdout.split()
        return int(status), int(sent)

    def raw(self, head):
        """A request's headers on a socket of the test's own; what comes back until the service
        closes the connection, or nothing more comes for 10 s."""
        with socket.create_connection((self.service.host, self.service.port)) as client:
            client.sendall(head.encode())
            client.settimeout(10)
            answer = b""
            try:
                while chunk := client.recv(65536):
                    answer += chunk
            except socket.timeout:
                pass
            except ConnectionResetError:
                pass
            return answer

    def test_fetch_hears_each_refusal_after_sending_the_body(self):
        for name, method, path, token, size, expected, says in self.cases:
            with self.subTest(name):
                answer = self.fetch(path, token, size, method=method)
                self.assertEqual(answer.get("status"), expected, answer)
                self.assertIn(says, answer["body"])

    def test_fetch_converts_a_form(self):
        output = os.path.join(self.scratch, "fetched.pdf")
        answer = self.fetch("/convert", True, 0, path=EXAMPLE, name="harbour-survey.rtf", output=output)
        self.assertEqual(answer.get("status"), 200, answer)
        self.assertIn("Harbour Survey", pdf_text(read(output), self.scratch))

    def test_curl_hears_each_refusal_with_and_without_100_continue(self):
        for name, method, path, token, size, expected, says in self.cases:
            with self.subTest(name):
                # Above 1 MiB curl asks for 100 Continue first, and the refusal comes instead.
                status, sent = self.curl(path, token, size)
                self.assertEqual((status, sent), (expected, 0))
                # Told not to ask, it sends the whole body first.
                status, sent = self.curl(path, token, size, "-H", "Expect:")
                self.assertEqual(status, expected)
                self.assertGreater(sent, size or WITHIN)

    def test_a_client_that_waits_for_100_continue_hears_the_refusal_instead(self):
        for name, method, path, token, size, expected, says in self.cases:
            with self.subTest(name):
                head = "%s %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nExpect: 100-continue\r\n" % (
                    method, path, size or WITHIN)
                head += "Content-Type: %s\r\n" % ("text/plain" if size is None else "multipart/form-data; boundary=XX")
                head += "Authorization: Bearer %s\r\n\r\n" % TOKEN if token else "\r\n"
                answer = self.raw(head)
                self.assertTrue(answer.startswith(b"HTTP/1.1 %d " % expected), answer[:200])
                self.assertIn(says.encode(), answer)

    def test_a_body_far_above_the_limit_is_refused_at_once_and_its_connection_closed(self):
        began = time.monotonic()
        answer = self.raw("POST /convert HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XX\r\n"
                          "Authorization: Bearer %s\r\nContent-Length: %d\r\n\r\n--XX" % (TOKEN, FAR_ABOVE))
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:200])
        # Closed by the service, not by the 10 s of waiting.
        self.assertLess(time.monotonic() - began, 10)

    def test_a_refused_body_is_read_whole_and_the_connection_serves_the_next_request(self):
        connection = self.service.connection()
        status, _, body = post(self.service, "/no-such-route", [("files", "a.rtf", b"y" * WITHIN)], (),
                               {**self.auth, "Gotenberg-Trace": "refused-and-read"}, connection)
        self.assertEqual(status, 404, body)
        status, _, body = post(self.service, "/convert", [("files", "a.rtf", read(EXAMPLE))], (), self.auth, connection)
        self.assertEqual(status, 200, body)
        connection.close()
        [refused] = [line for line in self.service.request_lines() if line["trace"] == "refused-and-read"]
        self.assertEqual(refused["status"], 404)
        self.assertGreater(refused["bytes_in"], WITHIN)

    def test_fetch_hears_503_while_the_uploads_take_all_the_room(self):
        # A body announced at the room's whole size holds it until its connection ends.
        holder = socket.create_connection((self.service.host, self.service.port))
        holder.sendall(b"POST /convert HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\nGotenberg-Trace: holder\r\n"
                       b"Content-Type: multipart/form-data; boundary=XX\r\nContent-Length: %d\r\n\r\n--XX"
                       % (TOKEN.encode(), LIMIT_MB << 20))
        try:
            deadline = time.monotonic() + 30
            while not self.service.uploads():  # its folder comes once its room is taken
                self.assertLess(time.monotonic(), deadline, "the holder's request never began")
                time.sleep(0.1)
            answer = self.fetch("/convert", True, WITHIN)
            self.assertEqual(answer.get("status"), 503, answer)
            self.assertIn("room for uploads", answer["body"])
        finally:
            holder.close()
        # The room is back once the service has seen the holder go.
        deadline = time.monotonic() + 30
        while not any(line["trace"] == "holder" for line in self.service.request_lines()):
            self.assertLess(time.monotonic(), deadline, "the holder's request never ended")
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
