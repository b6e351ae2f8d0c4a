"""Clients that would take the service from the others: hundreds of slow connections from one
address, uploads that stall to fill the disk, a service killed with its uploads on disk, and a
burst of guessed credentials that would fill the log.
Every address is a loopback one; 127.0.0.2 stands for a second client machine."""
import os
import shutil
import signal
import socket
import sys
import tempfile
import time
import unittest

from service_client import EXAMPLE, Service, multipart, read

QUICK_DOCUMENT = [("files", "harbour-survey.rtf", read(EXAMPLE))]
ATTACKER = "127.0.0.1"
OTHER_CLIENT = "127.0.0.2"


def connect(service, source, timeout=10):
    client = socket.socket()
    client.settimeout(timeout)
    client.bind((source, 0))
    client.connect((service.host, service.port))
    return client


def convert_from(service, source, files=QUICK_DOCUMENT, timeout=120):
    """A conversion on a socket bound to source: the status, the headers as text, the seconds."""
    body, content_type = multipart(files)
    began = time.monotonic()
    with connect(service, source, timeout) as client:
        client.sendall(("POST /convert HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: %s\r\n"
                        "Content-Length: %d\r\n\r\n" % (content_type, len(body))).encode() + body)
        answer = b""
        while True:
            chunk = client.recv(65536)
            if not chunk:
                break
            answer += chunk
    head = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    return int(head.split()[1]), head, time.monotonic() - began


def wait_for(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return False


def stalled_upload(service, length, sent=b"--XX\r\nContent-Disposition: form-data; name=\"files\"; "
                                          b"filename=\"a.txt\"\r\n\r\nyyyy"):
    """An upload that announces length bytes and stops after a few."""
    client = connect(service, ATTACKER)
    client.sendall(b"POST /convert HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XX\r\n"
                   b"Content-Length: %d\r\n\r\n" % length + sent)
    return client


def status_line(client):
    return client.recv(4096).split(b"\r\n")[0].decode()


class SlowClientsTest(unittest.TestCase):
    ATTACK_CONNECTIONS = 300
    ATTACK_SECONDS = 45  # longer than the header allowance and the upload grace together

    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "1")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def test_slow_connections_from_one_address_leave_the_others_served(self):
        # Half send their headers, half their body, a byte every 2 s: inside the idle limits.
        # Each cut connection is opened again, so that 300 stay open or are tried all along.
        body_start = (b"POST /convert HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XX\r\n"
                      b"Content-Length: 1000000\r\n\r\n")
        attackers, opened, seconds = [], 0, []

        def attack():
            nonlocal opened
            for client in list(attackers):
                try:
                    client.send(b"X")
                except OSError:
                    attackers.remove(client)
                    client.close()
            while len(attackers) < self.ATTACK_CONNECTIONS:
                try:
                    client = connect(self.service, ATTACKER, 2)
                    client.sendall(b"POST /convert HTTP/1.1\r\n" if opened % 2 else body_start)
                    client.setblocking(False)
                except OSError:
                    client.close()
                    continue
                attackers.append(client)
                opened += 1

        began = time.monotonic()
        try:
            attack()
            while time.monotonic() - began < self.ATTACK_SECONDS:
                status, head, took = convert_from(self.service, OTHER_CLIENT)
                self.assertEqual(status, 200, head)
                seconds.append(took)
                time.sleep(2)
                attack()
        finally:
            for client in attackers:
                client.close()
        print("\nnormal client under %d slow connections (%d opened in %d s): %d conversions, %.2f-%.2f s each"
              % (self.ATTACK_CONNECTIONS, opened, self.ATTACK_SECONDS, len(seconds), min(seconds), max(seconds)),
              file=sys.stderr)
        # A quick document; the bound is liveness, not speed.
        self.assertLess(max(seconds), 60)

        # One format: every line of the log is JSON, or the service's own start and stop lines.
        self.assertTrue(wait_for(lambda: "upload below the least rate" in self.service.log(), 10))
        for line in self.service.log().splitlines():
            self.assertTrue(line.startswith("{") or line.startswith("kestrovane: "), line)
        lines = self.service.log_lines()
        ended = {line["ended"] for line in lines if line.get("event") == "connection"}
        self.assertIn("headers too slow", ended)
        self.assertTrue(any(line.get("event") == "http-library" for line in lines))
        self.assertIn("upload below the least rate", {line.get("ended") for line in self.service.request_lines()})


class CrowdedSlotsTest(unittest.TestCase):
    """Idle connections from many clients (here within one address's limit) take most slots."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "1", "--max-connections", "8", "--max-client-connections", "8",
                              "--header-timeout", "120")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def test_idle_connections_give_way_to_a_new_client(self):
        idle = [connect(self.service, ATTACKER) for _ in range(8)]
        try:
            # Without a slot kept for it, it would wait for the header allowance of 120 s.
            status, head, took = convert_from(self.service, OTHER_CLIENT)
            self.assertEqual(status, 200, head)
            self.assertLess(took, 60)
        finally:
            for client in idle:
                client.close()
        ended = [line["ended"] for line in self.service.log_lines() if line.get("event") == "connection"]
        self.assertIn("no request while the slots ran short", ended)


class GuessedCredentialsTest(unittest.TestCase):
    def test_a_burst_of_401s_is_logged_once_per_address_with_a_count(self):
        service = Service("--jobs", "0", "--server", "127.0.0.1:9", environment={"KESTROVANE_AUTH_TOKEN": "the-right-one"})
        try:
            bursts = {ATTACKER: 300, OTHER_CLIENT: 5}
            for source, count in bursts.items():
                with connect(service, source) as client:
                    reader = client.makefile("rb")
                    for guess in range(count):
                        client.sendall(("GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer guess-%d\r\n\r\n"
                                        % guess).encode())
                        status = reader.readline()
                        self.assertIn(b" 401 ", status)
                        length = 0
                        while (line := reader.readline()) not in (b"\r\n", b""):
                            if line.lower().startswith(b"content-length:"):
                                length = int(line.split(b":")[1])
                        reader.read(length)
                    reader.close()
            self.assertEqual(service.stop(), 0)
            lines = service.log_lines()
            for source, count in bursts.items():
                with self.subTest(source=source):
                    logged = [line for line in lines if line.get("status") == 401 and "route" in line
                              and line["peer"] == source]
                    self.assertEqual(len(logged), 1, logged)
                    counted = [line for line in lines if line.get("event") == "unauthorized" and line["peer"] == source]
                    self.assertEqual([line["unlogged"] for line in counted], [count - 1])
                    self.assertEqual(counted[0]["level"], "warning")
        finally:
            service.close()


class UploadDiskTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.mkdtemp(prefix="kestrovane-shared-tmp-")
        cls.service = Service("--jobs", "1", "--max-upload", "4", "--max-uploads-total", "6",
                              temporary=cls.temporary)

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.temporary, ignore_errors=True)

    def test_uploads_past_the_budget_are_refused_at_once(self):
        holder = stalled_upload(self.service, 4 << 20)
        self.assertTrue(wait_for(lambda: len(self.service.uploads()) == 1, 10))
        chunked_start = (b"POST /convert HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XX\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n")
        chunk = b"x" * (1 << 20)
        # (name, what is sent, the status line's start)
        cases = [
            # Its body unsent: at once for a client that waits for 100 Continue (one that sends
            # the body first hears it at the body's end, early_refusals_test).
            ("announced past the room left", b"POST /convert HTTP/1.1\r\nHost: x\r\nContent-Type: "
             b"multipart/form-data; boundary=XX\r\nContent-Length: 3145728\r\nExpect: 100-continue\r\n\r\n",
             "HTTP/1.1 503"),
            ("chunked past the room left", chunked_start + b"".join(b"%x\r\n%s\r\n" % (len(chunk), chunk)
                                                                    for _ in range(3)) + b"0\r\n\r\n",
             "HTTP/1.1 503"),
        ]
        try:
            for name, sent, expected in cases:
                with self.subTest(name), connect(self.service, OTHER_CLIENT) as client:
                    began = time.monotonic()
                    try:
                        client.sendall(sent)
                    except OSError:
                        pass  # refused before the whole was sent
                    answer = client.recv(4096)
                    self.assertTrue(answer.startswith(expected.encode()), answer[:200])
                    self.assertIn(b"Retry-After: 5", answer)
                    self.assertIn(b"uploads-full", answer)
                    self.assertLess(time.monotonic() - began, 10)
            # Within the room left, an upload goes through.
            status, head, _ = convert_from(self.service, OTHER_CLIENT)
            self.assertEqual(status, 200, head)
        finally:
            holder.close()
        # Its room given back, a large one goes through again.
        self.assertTrue(wait_for(lambda: self.service.uploads() == [], 10))
        status, head, _ = convert_from(self.service, OTHER_CLIENT,
                                       QUICK_DOCUMENT + [("files", "b.txt", b"z" * (3 << 20))])
        self.assertEqual(status, 200, head)

    def test_a_killed_service_leaves_its_uploads_to_the_next(self):
        for when in ("at the next one's start", "by one running"):
            with self.subTest(when):
                temporary = tempfile.mkdtemp(prefix="kestrovane-shared-tmp-") if when.startswith("at") else self.temporary
                killed = Service("--jobs", "1", temporary=temporary)
                try:
                    holder = stalled_upload(killed, 1 << 20)
                    prefix = "kestrovane-serve-%d-" % killed.process.pid
                    self.assertTrue(wait_for(lambda: any(n.startswith(prefix) for n in killed.uploads()), 10))
                    killed.stop(signal.SIGKILL)
                    holder.close()
                finally:
                    killed.close()
                left = lambda: any(name.startswith(prefix) for name in os.listdir(temporary))
                if when == "by one running":
                    self.assertTrue(wait_for(lambda: not left(), 30))
                    continue
                self.assertTrue(left())
                following = Service("--jobs", "1", temporary=temporary)
                try:
                    self.assertFalse(left())
                    self.assertIn(1, [line["folders"] for line in following.log_lines() if line.get("event") == "uploads-swept"])
                finally:
                    following.close()
                    shutil.rmtree(temporary, ignore_errors=True)

if __name__ == "__main__":
    unittest.main()
