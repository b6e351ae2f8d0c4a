"""Slow crowds: connections from 20 loopback addresses, each under the per-address limit, each
announcing 2 MB and sending 12 KB/s (above the least rate), more of them than the service has
slots. A normal client from another address is answered all the same, at once, while the crowd
goes on; the crowd's slowest bodies are the ones that give way. The crowd is scaled to the slots
given (KESTROVANE_CROWD=330 and KESTROVANE_SLOTS=0 for the full-size run: the default slots)."""
import os
import re
import socket
import threading
import time
import unittest

from service_client import EXAMPLE, Service, pdf_pages, post, read

SLOTS = int(os.environ.get("KESTROVANE_SLOTS", "64"))
CROWD = int(os.environ.get("KESTROVANE_CROWD", str(SLOTS * 5 // 4)))
ADDRESSES = 20
ANNOUNCED = 2 << 20
RATE = 12 << 10  # bytes a second on each connection
TICK = 0.1
CROWD_SECONDS = 20


class Crowd:
    """CROWD connections from 127.0.0.2 and up, each sending its body slowly; a connection that
    is refused or cut is opened again, as a crowd would."""

    def __init__(self, host, port, count=CROWD, first=2):
        self.host, self.port, self.count, self.first = host, port, count, first
        self.done = threading.Event()
        self.opened = self.cut = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open(self, index):
        source = "127.0.%d.%d" % divmod(self.first + index % ADDRESSES, 256)
        client = socket.socket()
        client.setblocking(False)
        client.bind((source, 0))
        try:
            client.connect((self.host, self.port))
        except BlockingIOError:
            pass
        self.opened += 1
        head = ("POST /convert HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                "Content-Length: %d\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"files\"; "
                "filename=\"slow.txt\"\r\n\r\n" % ANNOUNCED).encode()
        return {"socket": client, "pending": head, "index": index}

    def run(self):
        connections = [self.open(i) for i in range(self.count)]
        chunk = b"x" * int(RATE * TICK)
        while not self.done.wait(TICK):
            for i, connection in enumerate(connections):
                try:
                    data = connection["pending"] or chunk
                    sent = connection["socket"].send(data)
                    connection["pending"] = data[sent:] if connection["pending"] else b""
                except BlockingIOError:
                    pass
                except OSError:
                    connection["socket"].close()
                    self.cut += 1
                    connections[i] = self.open(connection["index"])
        for connection in connections:
            connection["socket"].close()

    def stop(self):
        self.done.set()
        self.thread.join()


def wait(service, path):
    """The seconds until a GET of path is answered, and its body."""
    begin = time.monotonic()
    connection = service.connection(timeout=20)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read().decode()
        if response.status != 200:
            raise AssertionError("%s: %d" % (path, response.status))
        return time.monotonic() - begin, body
    finally:
        connection.close()


class SlowCrowdTest(unittest.TestCase):
    def test_normal_client_is_served_beside_a_slow_crowd(self):
        options = ["--jobs", "1"] + (["--max-connections", str(SLOTS)] if SLOTS else [])
        service = Service(*options)
        crowds = []
        try:
            crowds.append(Crowd(service.host, service.port))
            time.sleep(3)  # the crowd holds the slots
            waits, held = [], 0
            started = time.monotonic()
            while time.monotonic() - started < CROWD_SECONDS - 5:
                waits.append(wait(service, "/version")[0])
                metrics = wait(service, "/metrics")[1]
                held = max(held, int(float(re.search(r"^kestrovane_connections (\S+)$", metrics, re.M).group(1))))
                time.sleep(0.5)
            begin = time.monotonic()
            status, _, body = post(service, "/convert", [("files", "harbour-survey.rtf", read(EXAMPLE))])
            conversion = time.monotonic() - begin
            self.assertEqual(status, 200, body)
            self.assertGreaterEqual(pdf_pages(body, service.folder), 1)
            print("crowd %d from %d addresses on %s slots: at most %d connections held, %d opened, %d refused or cut; "
                  "normal client: %d answers, slowest %.3f s, a conversion %.2f s"
                  % (CROWD, ADDRESSES, SLOTS or "default", held, crowd_opened(crowds), crowd_cut(crowds), len(waits),
                     max(waits), conversion))
            # Generous bounds: the figures are for the report; a loaded machine must not fail this.
            self.assertLess(max(waits), 5)
            self.assertLess(conversion, 30)
            if not SLOTS:
                return
            # A share of the slots stayed free for newcomers.
            self.assertLess(held, SLOTS)
            # Slow newcomers, one connection from each of many addresses, take that share; the
            # crowd's slowest bodies give way to them, and a normal client still gets in.
            crowds.append(Crowd(service.host, service.port, count=SLOTS // 8, first=256 + 1))
            time.sleep(2)
            self.assertLess(wait(service, "/version")[0], 5)
            ended = [line.get("ended") for line in service.request_lines()]
            self.assertIn("slowest upload of a crowded address while the slots ran short", ended)
        finally:
            for crowd in crowds:
                crowd.stop()
            service.close()


def crowd_opened(crowds):
    return sum(crowd.opened for crowd in crowds)


def crowd_cut(crowds):
    return sum(crowd.cut for crowd in crowds)


if __name__ == "__main__":
    unittest.main()
