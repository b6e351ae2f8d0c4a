"""Limits that need a busy server: a full queue, a client gone from the queue, the time limit of
a document, a server killed under a request, an office that cannot start, and SIGTERM with
requests in flight. The busy document is random-bytes.docx, which the office reads as plain
text for many seconds."""
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from service_client import EXAMPLE, TOOL, Service, corpus, in_background, multipart, post, read

SLOW_DOCUMENT = [("files", "random-bytes.docx", read(corpus("random-bytes.docx")))]
QUICK_DOCUMENT = [("files", "harbour-survey.rtf", read(EXAMPLE))]


def metric(service, name):
    connection = service.connection()
    connection.request("GET", "/metrics")
    text = connection.getresponse().read().decode()
    connection.close()
    found = re.search(r"^%s (\S+)$" % re.escape(name), text, re.MULTILINE)
    return float(found.group(1)) if found else 0.0


def wait_for(condition, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def false_office(script):
    """An office installation of the test's own whose soffice is the shell script given, outside
    the temporary folder that the sandbox replaces and the test's own folders; its folder and the
    PATH that finds it."""
    installation = tempfile.mkdtemp(prefix="kestrovane-false-office-", dir="/var/tmp")
    # A root service runs its offices as another user, who must reach this one too.
    os.chmod(installation, 0o755)
    program = os.path.join(installation, "program")
    os.mkdir(program)
    with open(os.path.join(program, "soffice"), "w") as soffice:
        soffice.write("#!/bin/sh\n" + script)
    os.chmod(os.path.join(program, "soffice"), 0o755)
    return installation, {"PATH": program + ":" + os.environ["PATH"]}


def raw_post(service, files):
    """A request on a socket of the test's own, which it can close before the answer."""
    body, content_type = multipart(files)
    client = socket.create_connection((service.host, service.port))
    client.sendall(("POST /convert HTTP/1.1\r\nHost: x\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                    % (content_type, len(body))).encode() + body)
    return client


class QueueTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "1", "--max-queue", "1", "--timeout", "4")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def test_full_queue_gone_client_and_time_limit(self):
        busy = in_background(post, self.service, "/forms/libreoffice/convert", SLOW_DOCUMENT)
        time.sleep(2)  # the busy document is on the server
        queued = raw_post(self.service, QUICK_DOCUMENT)
        self.assertTrue(wait_for(lambda: metric(self.service, "kestrovane_queue_length") == 1))

        began = time.monotonic()
        status, headers, body = post(self.service, "/convert", QUICK_DOCUMENT)
        self.assertEqual(status, 503, body)
        self.assertEqual(headers["Retry-After"], "5")
        self.assertIn("queue", json.loads(body)["error"]["message"])
        self.assertLess(time.monotonic() - began, 2)

        # Its client hung up, the queued document leaves the queue before any server takes it.
        queued.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        queued.close()
        self.assertTrue(wait_for(lambda: metric(self.service, "kestrovane_queue_length") == 0, 10))

        # Out of the service's own time limit: not tried again (its client waits the limit once),
        # and no use sending it again.
        busy.join()
        status, headers, body = busy.result
        self.assertEqual(status, 422, body)
        self.assertIn("Timeout after 4 s (the service's limit for one document: it would run out of it again)",
                      body.decode())
        self.assertNotIn("Retry-After", headers)
        busy_line = [line for line in self.service.request_lines() if line.get("status") == 422][-1]
        self.assertEqual(busy_line["attempts"], 1)
        self.assertIn("Gotenberg-Trace", headers)
        replaced = [line["message"] for line in self.service.log_lines() if line.get("event") == "pool"]
        self.assertTrue(any("replacing" in text and "ran out of time" in text for text in replaced), replaced)
        self.assertTrue(wait_for(lambda: metric(self.service, 'kestrovane_conversions_total{outcome="failed",code="client-gone"}') == 1))
        self.assertGreaterEqual(metric(self.service, "kestrovane_server_restarts_total"), 1)

        # The server that ran out of time was replaced: the next document converts.
        status, _, body = post(self.service, "/convert", QUICK_DOCUMENT)
        self.assertEqual(status, 200, body)
        self.assertEqual(self.service.uploads(), [])

    def test_more_files_than_the_queue_holds_are_refused_for_good(self):
        for route in ("/convert", "/forms/libreoffice/convert"):
            with self.subTest(route):
                status, headers, body = post(self.service, route, QUICK_DOCUMENT * 2)
                self.assertEqual(status, 413, body)
                self.assertIn("more than the queue ever holds", body.decode())
                self.assertNotIn("Retry-After", headers)
                if route == "/convert":
                    self.assertEqual(json.loads(body)["error"]["code"], "too-large")


class QueueWaitTest(unittest.TestCase):
    """--max-queue-wait: a request that would wait longer for a server than the bound is refused
    at once; every conversion tells its wait (Server-Timing, and the request's log line)."""

    @classmethod
    def setUpClass(cls):
        # Any conversion lasts longer than a millisecond: behind a busy server, every one would
        # wait longer than the bound.
        cls.service = Service("--jobs", "1", "--max-queue-wait", "0.001", "--timeout", "2")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def test_the_wait_is_told_and_bounded(self):
        status, headers, body = post(self.service, "/convert", QUICK_DOCUMENT)
        self.assertEqual(status, 200, body)
        self.assertRegex(headers["Server-Timing"], r"^queue;dur=\d+\.\d$")
        logged = [line for line in self.service.request_lines() if line["route"] == "/convert"]
        self.assertIsInstance(logged[-1]["queue_wait"], float)

        # On an idle server nothing waits, whatever the mean; behind a busy one, the bound refuses.
        busy = in_background(post, self.service, "/convert", SLOW_DOCUMENT)
        self.assertTrue(wait_for(lambda: metric(self.service, "kestrovane_servers_busy") == 1))
        for route, refusal in (("/convert", 503), ("/forms/libreoffice/convert", 429)):
            with self.subTest(route):
                began = time.monotonic()
                status, headers, body = post(self.service, route, QUICK_DOCUMENT)
                self.assertEqual(status, refusal, body)
                self.assertEqual(headers["Retry-After"], "5")
                self.assertIn("waiting for a server", body.decode())
                self.assertLess(time.monotonic() - began, 2)
        busy.join()


class ServerLossAndDrainTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The slow document takes 14 s on a quiet machine and 50 s at a load of 5 on two cores: its
        # limit leaves it room to convert under load, and the drain room for both attempts.
        cls.service = Service("--jobs", "1", "--timeout", "120", "--drain-timeout", "300")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def office_processes(self):
        found = []
        for pid in self.service.descendants():
            try:
                with open("/proc/%d/comm" % pid) as comm:
                    if comm.read().strip() == "soffice.bin":
                        found.append(pid)
            except OSError:
                pass
        return found

    def servers_started(self):
        return sum("a private server for this run" in line["message"] for line in self.service.log_lines()
                   if line.get("event") == "pool")

    def test_a_killed_server_is_told_apart_from_a_document_that_breaks_it(self):
        """The statuses of a document whose office is signalled on each attempt: SIGKILL comes
        from outside (an out-of-memory kill, an operator's kill -9). (A SIGTERM, an operator's stop,
        lets the office finish its document. A SIGSEGV sent from outside sometimes leaves the
        office in its crash handler until the document's limit, so a broken office is played in
        the pool's unit table, by its exit status.)"""
        cases = [
            ("killed from outside twice", [signal.SIGKILL, signal.SIGKILL], 503, "server-crashed"),
            ("killed from outside once", [signal.SIGKILL], 200, None),
        ]
        for name, signals, expected, code in cases:
            with self.subTest(name):
                self.assertTrue(wait_for(lambda: len(self.office_processes()) == 1))
                started = self.servers_started()
                busy = in_background(post, self.service, "/convert", SLOW_DOCUMENT)
                for number, sent in enumerate(signals):
                    # The document is on the server: the first as it began, the next once its
                    # fresh server has started (the slow document takes far longer than 2 s).
                    self.assertTrue(wait_for(lambda: self.servers_started() >= started + number, 120))
                    time.sleep(2)
                    [office] = self.office_processes()
                    os.kill(office, sent)
                    self.assertTrue(wait_for(lambda: office not in self.office_processes(), 30))
                busy.join()
                status, headers, body = busy.result
                self.assertEqual(status, expected, body[:300])
                line = [line for line in self.service.request_lines() if line.get("files")][-1]
                self.assertEqual(line["attempts"], 2)
                if code:
                    error = json.loads(body)["error"]
                    self.assertEqual(error["code"], code)
                    self.assertIn("(on a second attempt too)", error["message"])
                    self.assertEqual(headers.get("Retry-After"), "5" if expected == 503 else None)
        status, _, body = post(self.service, "/convert", QUICK_DOCUMENT)
        self.assertEqual(status, 200, body)

    def test_sigterm_lets_requests_in_flight_finish(self):
        idle = self.service.connection()
        idle.request("GET", "/health")
        response = idle.getresponse()
        self.assertEqual((response.status, response.read()[:1]), (200, b"{"))
        in_flight = in_background(post, self.service, "/convert", SLOW_DOCUMENT)
        time.sleep(2)
        self.service.process.send_signal(signal.SIGTERM)
        self.assertTrue(wait_for(lambda: "finishing the requests in flight" in self.service.log(), 10))
        # Stopping: new connections are not accepted, and /health says so on an open one.
        with self.assertRaises(OSError):
            socket.create_connection((self.service.host, self.service.port), timeout=5).recv(1)
        idle.request("GET", "/health")
        response = idle.getresponse()
        self.assertEqual(response.status, 503)
        self.assertTrue(json.loads(response.read())["draining"])
        in_flight.join()
        status, _, body = in_flight.result
        self.assertIn(status, (200, 503), body)
        self.assertEqual(self.service.process.wait(120), 0)
        self.assertEqual(self.office_processes(), [])
        self.assertEqual(self.service.uploads(), [])
        idle.close()


class StopTest(unittest.TestCase):
    """SIGTERM at the drain limit, right after a document ran out of time, and while a server starts."""

    def setUp(self):
        self.installation = None

    def tearDown(self):
        self.service.close()
        if self.installation:
            shutil.rmtree(self.installation, ignore_errors=True)

    def test_sigterm_while_a_server_starts_does_not_wait_for_it(self):
        # Its office fails at once as the service starts, then takes for ever to accept.
        self.installation, environment = false_office('[ -e "${0%/*}/slow" ] && exec sleep 300\nexit 1\n')
        self.service = Service("--jobs", "1", "--drain-timeout", "1", environment=environment)
        open(os.path.join(self.installation, "program", "slow"), "w").close()
        waiting = in_background(post, self.service, "/convert", QUICK_DOCUMENT)
        time.sleep(3)  # the server is starting
        began = time.monotonic()
        self.service.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.service.process.wait(100), 0)
        stopped = time.monotonic() - began
        print("\nSIGTERM while a server starts: stopped in %.1f s" % stopped, file=sys.stderr)
        # The start's own limit is 120 s.
        self.assertLess(stopped, 60)
        self.assertIn("stopped without waiting for the office servers to end", self.service.log())
        waiting.join()
        status, headers, _ = waiting.result
        self.assertEqual((status, headers["Retry-After"]), (503, "5"))
        self.assertEqual(self.service.uploads(), [])

    def test_requests_still_waiting_at_the_drain_limit_get_an_answer(self):
        self.service = Service("--jobs", "1", "--timeout", "120", "--drain-timeout", "2")
        in_flight = in_background(post, self.service, "/convert", SLOW_DOCUMENT)
        time.sleep(2)
        self.service.process.send_signal(signal.SIGTERM)
        in_flight.join()
        status, headers, body = in_flight.result
        self.assertEqual(status, 503, body)
        self.assertEqual(headers["Retry-After"], "5")
        self.assertIn("stopped", json.loads(body)["error"]["message"])
        self.assertEqual(self.service.process.wait(60), 0)
        self.assertEqual(self.service.request_lines()[-1]["status"], 503)
        self.assertEqual(self.service.uploads(), [])

    def test_sigterm_after_a_time_out_does_not_wait_for_a_new_server(self):
        self.service = Service("--jobs", "1", "--timeout", "3")
        status, _, body = post(self.service, "/convert", SLOW_DOCUMENT)
        self.assertEqual(status, 422, body)
        began = time.monotonic()
        self.service.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.service.process.wait(120), 0)
        print("\nSIGTERM after a time out: stopped in %.1f s" % (time.monotonic() - began), file=sys.stderr)
        self.assertLess(time.monotonic() - began, 20)


class BusyPortTest(unittest.TestCase):
    def test_a_busy_port_fails_before_any_server_starts(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            result = subprocess.run([TOOL, "serve", "--listen", "127.0.0.1:%d" % port, "--jobs", "1"],
                                    capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 1)
        # Nothing of the pool before it: no server was started.
        [line] = [json.loads(text) for text in result.stderr.splitlines()]
        self.assertEqual((line["level"], line["event"], line["message"]),
                         ("error", "failed", "Cannot listen on 127.0.0.1:%d: Address already in use" % port))


class UnstartableOfficeTest(unittest.TestCase):
    """An office that ends as it starts: the service is out of servers for now, not broken."""

    def setUp(self):
        self.installation, environment = false_office("exit 1\n")
        self.service = Service("--jobs", "1", environment=environment)

    def tearDown(self):
        self.service.close()
        shutil.rmtree(self.installation, ignore_errors=True)

    def test_a_server_that_cannot_start_answers_503_with_retry_after(self):
        for route in ("/convert", "/forms/libreoffice/convert"):
            with self.subTest(route):
                status, headers, body = post(self.service, route, QUICK_DOCUMENT)
                self.assertEqual(status, 503, body[:300])
                self.assertEqual(headers["Retry-After"], "5")
                self.assertIn("The office server ended before accepting connections", body.decode())


class UnreachableServerTest(unittest.TestCase):
    """A service whose only server is one of someone else's, which is not there at first."""

    def setUp(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.service = Service("--jobs", "0", "--server", "127.0.0.1:%d" % self.port)
        self.office = None

    def tearDown(self):
        if self.office:
            os.killpg(self.office.pid, signal.SIGKILL)
            self.office.wait()
        self.service.close()

    def health(self):
        connection = self.service.connection()
        connection.request("GET", "/health?detail=1")
        response = connection.getresponse()
        health = (response.status, json.loads(response.read()))
        connection.close()
        return health

    def test_the_start_up_log_says_that_nothing_confines_it(self):
        warnings = [json.loads(line) for line in self.service.log().splitlines() if "is not confined" in line]
        for warning in warnings:
            del warning["time"]
        self.assertEqual(warnings, [{"level": "warning", "event": "warning",
                                     "message": "127.0.0.1:%d is not confined by this tool: its operator should run "
                                                "it in a sandbox (no network, no users' files) with the office "
                                                "profile settings of \"Documents from strangers\" in docs/security.md"
                                                % self.port}])

    def test_health_follows_the_server(self):
        status, health = self.health()
        self.assertEqual((status, health["status"], health["servers"][0]["state"]), (503, "down", "down"))
        self.assertNotEqual(health["servers"][0]["reason"], "")
        status, headers, body = post(self.service, "/convert", QUICK_DOCUMENT)
        self.assertEqual(status, 503, body)
        self.assertEqual(json.loads(body)["error"]["code"], "server-unreachable")
        self.assertIn("Retry-After", headers)

        # The server comes: /health says so without a document sent.
        profile = os.path.join(self.service.folder, "profile")
        self.office = subprocess.Popen(
            ["soffice", "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
             "-env:UserInstallation=file://" + profile, "--accept=socket,host=127.0.0.1,port=%d;urp;" % self.port],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.assertTrue(wait_for(lambda: self.health()[0] == 200, 180))
        status, _, body = post(self.service, "/convert", QUICK_DOCUMENT)
        self.assertEqual(status, 200, body)

        # It goes away while idle: /health says so without a document sent.
        os.killpg(self.office.pid, signal.SIGKILL)
        self.office.wait()
        self.office = None
        self.assertTrue(wait_for(lambda: self.health()[0] == 503, 60))


if __name__ == "__main__":
    unittest.main()
