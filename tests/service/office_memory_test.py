"""An office's memory bounded while it works: a .docx of 2 MB whose text is half a gigabyte of
blanks swells its server past several gigabytes. Under --max-office-memory it fails alone with
its own code, its server is replaced, and the documents beside it convert, on the service and
the tool; the office's memory is read from /proc all along."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile

from service_client import EXAMPLE, TOOL, Service, corpus, in_background, pdf_pages, post, read

LIMIT_MIB = 1500
# The most the watch may overshoot: it samples every 50 ms, and the office grows by some
# hundreds of MB in that time at most.
OVERSHOOT_MIB = 600
BLANKS_MIB = 512


def make_bomb(path):
    head = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w='
            b'"http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r>'
            b'<w:t xml:space="preserve">a')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("[Content_Types].xml",
                         '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
                         'package/2006/content-types"><Default Extension="rels" ContentType="application/'
                         'vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType='
                         '"application/xml"/><Override PartName="/word/document.xml" ContentType="application/'
                         'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        archive.writestr("_rels/.rels",
                         '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats'
                         '.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats'
                         '.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
                         '</Relationships>')
        with archive.open("word/document.xml", "w", force_zip64=True) as document:
            document.write(head)
            blanks = b" " * (16 << 20)
            for _ in range(BLANKS_MIB // 16):
                document.write(blanks)
            document.write(b"b</w:t></w:r></w:p></w:body></w:document>")


def office_processes(root):
    """Process ids below root whose command is the office's."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    children.setdefault(int(stat.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def resident_mib(processes):
    total = 0
    for process in processes:
        try:
            with open("/proc/%d/status" % process) as status:
                total += int(re.search(r"^VmRSS:\s+(\d+)", status.read(), re.MULTILINE).group(1))
        except (OSError, AttributeError):
            pass
    return total >> 10


class PeakWatch:
    """The most the processes below a process hold together, sampled every 20 ms."""

    def __init__(self, root):
        self.root, self.peak, self.done = root, 0, threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.done.wait(0.02):
            self.peak = max(self.peak, resident_mib(office_processes(self.root)))

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


class OfficeMemoryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kestrovane-office-memory-")
        cls.bomb = os.path.join(cls.folder, "blanks.docx")
        make_bomb(cls.bomb)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def check_bounded(self, peak):
        print("office peak %d MiB under a limit of %d MiB" % (peak, LIMIT_MIB))
        # Above the limit it was stopped, not merely slow to swell.
        self.assertGreater(peak, LIMIT_MIB * 2 // 3)
        self.assertLess(peak, LIMIT_MIB + OVERSHOOT_MIB)

    def test_service_fails_the_swelling_document_alone(self):
        self.assertLess(os.path.getsize(self.bomb), 3 << 20)
        service = Service("--jobs", "1", "--max-office-memory", str(LIMIT_MIB))
        try:
            started = [line for line in service.log_lines() if line.get("event") == "listening"][0]
            self.assertEqual(started["officeMemory"]["limitMiB"], LIMIT_MIB)
            self.assertIn("memory limit %d MiB" % LIMIT_MIB, started["message"])
            connection = service.connection()
            connection.request("GET", "/health")
            health = json.loads(connection.getresponse().read())
            connection.close()
            self.assertEqual(health["officeMemory"]["limitMiB"], LIMIT_MIB)
            self.assertIn(health["officeMemory"]["kind"], ("cgroup", "watch"))

            good = [("files", "harbour-survey.rtf", read(EXAMPLE))]
            watch = PeakWatch(service.process.pid)
            before = in_background(post, service, "/convert", good)
            time.sleep(0.2)
            bomb = in_background(post, service, "/convert", [("files", "blanks.docx", read(self.bomb))])
            time.sleep(0.2)
            after = in_background(post, service, "/convert", [("files", "small.xlsx", read(corpus("small.xlsx")))])
            for thread in (before, bomb, after):
                thread.join(120)
            peak = watch.stop()

            status, _, body = bomb.result
            self.assertEqual(status, 422, body)
            error = json.loads(body)["error"]
            self.assertEqual(error, {"code": "memory-limit",
                                     "message": "blanks.docx: the document needs more than %d MiB" % LIMIT_MIB})
            for thread in (before, after):
                status, _, body = thread.result
                self.assertEqual(status, 200, body)
                self.assertGreaterEqual(pdf_pages(body, self.folder), 1)
            self.check_bounded(peak)
            # Tried once, and its server replaced.
            failed = [line for line in service.request_lines() if line.get("status") == 422]
            self.assertEqual([line["attempts"] for line in failed], [1])
            self.assertTrue(any("needed more than %d MiB" % LIMIT_MIB in line.get("message", "")
                                for line in service.log_lines() if line.get("event") == "pool"))
            connection = service.connection()
            connection.request("GET", "/health")
            health = json.loads(connection.getresponse().read())
            connection.close()
            self.assertEqual(health["status"], "up")
            self.assertGreaterEqual(health["servers"][0]["restarts"], 1)
        finally:
            service.close()

    def test_tool_fails_the_swelling_document_alone(self):
        # The run's own server, and a warm one, whose keeper tells the run why it ended.
        for kind, options in (("private", ["--keep-server", "0"]), ("warm", [])):
            with self.subTest(kind):
                output = os.path.join(self.folder, "out-" + kind)
                os.makedirs(output)
                environment = dict(os.environ, XDG_CACHE_HOME=os.path.join(self.folder, "cache"))
                environment.pop("XDG_RUNTIME_DIR", None)
                tool = subprocess.Popen([TOOL, "convert", EXAMPLE, self.bomb, corpus("small.xlsx"), "--outdir", output,
                                         "--max-office-memory", str(LIMIT_MIB), "--verbose", *options],
                                        stderr=subprocess.PIPE, text=True, env=environment)
                # A warm server is its keeper's, out of the run's tree: its peak is measured on the run's own.
                watch = PeakWatch(tool.pid) if options else None
                try:
                    _, errors = tool.communicate(timeout=120)
                finally:
                    peak = watch.stop() if watch else 0
                    subprocess.run([TOOL, "server", "stop"], env=environment, capture_output=True, timeout=60)
                self.assertEqual(tool.returncode, 1, errors)
                self.assertIn("blanks.docx: the document needs more than %d MiB" % LIMIT_MIB, errors)
                self.assertIn("memory limit %d MiB per office server" % LIMIT_MIB, errors)
                self.assertEqual(errors.count("needed more than %d MiB" % LIMIT_MIB), 1, errors)
                self.assertEqual(sorted(os.listdir(output)), ["harbour-survey.pdf", "small.pdf"])
                if options:
                    self.check_bounded(peak)

    def test_limit_below_an_office_at_rest_is_refused(self):
        result = subprocess.run([TOOL, "convert", EXAMPLE, "--max-office-memory", "100"],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--max-office-memory", result.stderr)


if __name__ == "__main__":
    unittest.main()
