"""The tasks on PDFs (/forms/pdfengines/...) under their limits, against a real service: four PDFs
of a million pages and one whose XMP inflates to 1 GB sent at once, with the service's peak and
resting memory read from /proc; a full line of tasks; a client that leaves while its task runs;
tasks past the memory and the time limits. The PDFs are made here (swelling_pdfs.py) and checked
with qpdf."""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from service_client import Service, in_background, multipart, post, task_processes
from swelling_pdfs import million_pages, xmp_bomb

TOKEN = "pdf-task-token"
AUTH = {"Authorization": "Bearer " + TOKEN}


def status_kib(pid, field):
    """A field of /proc/PID/status in KiB: VmRSS, VmHWM."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s in /proc/%d/status" % (field, pid))


def wait_for(condition, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def health(service):
    connection = service.connection()
    connection.request("GET", "/health")
    answer = json.loads(connection.getresponse().read())
    connection.close()
    return answer["pdf_tasks"]


def checked_fixtures(test):
    """The swelling PDFs, each checked with qpdf."""
    folder = tempfile.mkdtemp(prefix="kestrovane-pdf-tasks-")
    pdfs = {"million.pdf": million_pages(), "bomb.pdf": xmp_bomb()}
    for name, pdf in pdfs.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as file:
            file.write(pdf)
        pages = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, text=True, check=True).stdout
        test.assertEqual(int(pages), 1_000_000 if name == "million.pdf" else 1)
        os.remove(path)
    os.rmdir(folder)
    return pdfs


class SwellingPdfsTest(unittest.TestCase):
    """At most two tasks at once, each under 512 MiB."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "1", "--max-pdf-tasks", "2", "--max-pdf-memory", "512")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def test_four_million_page_pdfs_and_an_xmp_bomb_at_once_leave_the_service_small(self):
        pdfs = checked_fixtures(self)
        pid = self.service.process.pid
        resting = status_kib(pid, "VmRSS")
        million = [("files", "million.pdf", pdfs["million.pdf"])]
        sends = [("merge", million * 2, ()), ("flatten", million, ()), ("metadata/read", million, ()),
                 ("metadata/write", million, [("metadata", '{"Author":"Ann"}')]),
                 ("metadata/read", [("files", "bomb.pdf", pdfs["bomb.pdf"])], ())]
        most_at_once = 0
        began = time.monotonic()
        threads = [in_background(post, self.service, "/forms/pdfengines/" + route, files, fields)
                   for route, files, fields in sends]
        while any(thread.is_alive() for thread in threads):
            most_at_once = max(most_at_once, len(task_processes(self.service)))
            time.sleep(0.05)
        took = time.monotonic() - began
        for (route, files, _), thread in zip(sends, threads):
            status, _, body = thread.result
            with self.subTest(route=route, file=files[0][1]):
                # A reader that keeps no more of the XMP than it needs may read the bomb within the limit.
                if files[0][1] == "bomb.pdf" and status == 200:
                    continue
                self.assertEqual((status, body.decode()),
                                 (422, "the PDF task needs more than its memory limit of 512 MiB (--max-pdf-memory)\n"))
        self.assertLessEqual(most_at_once, 2)
        peak = status_kib(pid, "VmHWM")
        # Back to rest: nothing of the PDFs stays in the service.
        self.assertTrue(wait_for(lambda: status_kib(pid, "VmRSS") < resting + 30 * 1024, 10),
                        (resting, status_kib(pid, "VmRSS")))
        after = status_kib(pid, "VmRSS")
        print("\nservice memory: resting %.1f MiB, peak %.1f MiB, after %.1f MiB; %d MB sent, %.1f s"
              % (resting / 1024, peak / 1024, after / 1024, sum(len(f[2]) for _, files, _ in sends for f in files) >> 20,
                 took), file=sys.stderr)
        self.assertLess(peak, 200 * 1024)
        self.assertTrue(wait_for(lambda: self.service.uploads() == [], 10), self.service.uploads())
        self.assertEqual(task_processes(self.service), [])


class TaskTurnsTest(unittest.TestCase):
    """One task at once, one waiting, 10 s each; the slow task is a flatten of a million pages."""

    @classmethod
    def setUpClass(cls):
        cls.million = [("files", "million.pdf", million_pages())]
        cls.service = Service("--jobs", "1", "--max-pdf-tasks", "1", "--max-queue", "1", "--pdf-timeout", "10",
                              "--max-pdf-memory", "4096", environment={"KESTROVANE_AUTH_TOKEN": TOKEN})

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def raw_flatten(self):
        """The slow task on a socket of the test's own, which it can reset before the answer."""
        body, content_type = multipart(self.million)
        client = socket.create_connection((self.service.host, self.service.port))
        client.sendall(("POST /forms/pdfengines/flatten HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
                        "Content-Type: %s\r\nContent-Length: %d\r\n\r\n" % (TOKEN, content_type, len(body))).encode()
                       + body)
        return client

    def test_a_full_line_a_client_that_leaves_and_the_time_limit(self):
        leaving = self.raw_flatten()
        self.assertTrue(wait_for(lambda: len(task_processes(self.service)) == 1), self.service.log())
        [first] = task_processes(self.service)
        # Nothing of the service's reaches the task: /dev/null and the files that it opens itself in
        # the request's folder, no socket; no credential.
        opened = {}
        for fd in os.listdir("/proc/%d/fd" % first):
            try:
                opened[int(fd)] = os.readlink("/proc/%d/fd/%s" % (first, fd))
            except OSError:
                pass  # closed meanwhile
        self.assertEqual({fd: opened[fd] for fd in (0, 1, 2)}, dict.fromkeys((0, 1, 2), "/dev/null"))
        for fd, target in opened.items():
            self.assertTrue(fd < 3 or target.startswith(self.service.temporary + "/kestrovane-serve-"), opened)
        with open("/proc/%d/environ" % first, "rb") as environ:
            self.assertNotIn(TOKEN.encode(), environ.read())
        with open("/proc/%d/limits" % first) as limits:
            self.assertRegex(limits.read(), r"Max address space\s+%d\s+%d\s+bytes" % (4096 << 20, 4096 << 20))

        waiting = in_background(post, self.service, "/forms/pdfengines/flatten", self.million, (), AUTH)
        self.assertTrue(wait_for(lambda: health(self.service) == {"running": 1, "waiting": 1}))
        # Refused on its headers: a short body, which the client sends whole before it reads the answer.
        began = time.monotonic()
        status, headers, body = post(self.service, "/forms/pdfengines/merge", [("files", "a.pdf", b"%PDF-1.7\n")], (),
                                     AUTH)
        self.assertEqual((status, headers.get("Retry-After")), (429, "5"), body)
        self.assertIn(b"the PDF tasks' queue is full", body)
        self.assertLess(time.monotonic() - began, 5)

        # Its client resets the connection: the task's process goes, and the waiting one begins.
        leaving.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        leaving.close()
        self.assertTrue(wait_for(lambda: not os.path.exists("/proc/%d" % first), 2))
        self.assertTrue(wait_for(lambda: [line for line in self.service.log_lines() if line.get("event") == "pdf-task"]))
        [left] = [line for line in self.service.log_lines() if line.get("event") == "pdf-task"]
        self.assertEqual((left["task"], left["ended"], left["message"]),
                         ("flatten", "the client left", "its process was killed"))
        self.assertTrue(wait_for(lambda: health(self.service) == {"running": 1, "waiting": 0}, 5))

        waiting.join()
        status, headers, body = waiting.result
        self.assertEqual((status, body), (422, b"the PDF task ran out of its time limit of 10 s (--pdf-timeout)\n"))
        self.assertNotIn("Retry-After", headers)
        self.assertTrue(wait_for(lambda: task_processes(self.service) == [], 5))
        logged = [line for line in self.service.request_lines() if line["route"] == "/forms/pdfengines/flatten"]
        # 499: the client went away before its answer.
        self.assertEqual([line["status"] for line in logged], [499, 422])
        self.assertEqual(logged[-1]["error"]["code"], "timeout")
        self.assertTrue(wait_for(lambda: self.service.uploads() == [], 10), self.service.uploads())


if __name__ == "__main__":
    unittest.main()
