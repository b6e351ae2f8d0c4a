"""What the service tests share: a `kestrovane serve` of their own on a free port, with a
private temporary folder, and a client of the standard library that sends multipart forms."""
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import uuid

TOOL = os.environ["KESTROVANE_TOOL"]
CORPUS = os.environ["KESTROVANE_CORPUS"]
EXAMPLE = os.environ["KESTROVANE_EXAMPLE"]


def corpus(name):
    return os.path.join(CORPUS, name)


class Service:
    """The service, started with the options given, its standard error kept in a file."""

    def __init__(self, *options, environment=None, temporary=None, wrapper=()):
        """temporary: a TMPDIR shared with another service, else one of its own; wrapper: a
        command that runs the service (a restriction of the system's)."""
        self.folder = tempfile.mkdtemp(prefix="kestrovane-service-test-")
        self.temporary = temporary or os.path.join(self.folder, "tmp")
        os.makedirs(self.temporary, exist_ok=True)
        self.log_path = os.path.join(self.folder, "stderr")
        env = dict(os.environ)
        env.pop("KESTROVANE_AUTH_TOKEN", None)
        env.update(TMPDIR=self.temporary, **(environment or {}))
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([*wrapper, TOOL, "serve", "--listen", "127.0.0.1:0", *options],
                                            stderr=log, env=env)
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            found = re.search(r"listening on ([0-9.]+):(\d+)", self.log())
            if found:
                self.host, self.port = found.group(1), int(found.group(2))
                return
            if self.process.poll() is not None:
                raise RuntimeError("the service ended: " + self.log())
            time.sleep(0.2)
        raise RuntimeError("the service did not listen: " + self.log())

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def log_lines(self):
        """The JSON lines of the log: requests, and events such as the pool's."""
        return [json.loads(line) for line in self.log().splitlines() if line.startswith("{")]

    def request_lines(self):
        return [line for line in self.log_lines() if "route" in line]

    def uploads(self):
        """The request folders left in the service's temporary folder."""
        return [name for name in os.listdir(self.temporary) if name.startswith("kestrovane-serve-")]

    def url(self, path):
        return "http://%s:%d%s" % (self.host, self.port, path)

    def connection(self, timeout=300):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def stop(self, sig=signal.SIGTERM, timeout=120):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(timeout)
        return self.process.returncode

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def descendants(self):
        """Process ids under the service: its office servers and their watchdogs."""
        children = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as stat:
                        parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                    children.setdefault(parent, []).append(int(entry))
                except (OSError, IndexError, ValueError):
                    pass
        found, todo = [], [self.process.pid]
        while todo:
            for child in children.get(todo.pop(), []):
                found.append(child)
                todo.append(child)
        return found


def multipart(files, fields=()):
    """A multipart/form-data body: files as (field, file name as bytes or text, content bytes)."""
    boundary = uuid.uuid4().hex
    body = bytearray()
    for name, value in fields:
        body += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (boundary, name, value)).encode()
    for field, file_name, content in files:
        if isinstance(file_name, str):
            file_name = file_name.encode()
        body += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"" % (boundary, field)).encode()
        body += file_name + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + b"\r\n"
    body += ("--%s--\r\n" % boundary).encode()
    return bytes(body), "multipart/form-data; boundary=" + boundary


def read(path):
    with open(path, "rb") as file:
        return file.read()


def post(service, path, files, fields=(), headers=None, connection=None):
    """Sends a form; the response's status, headers and body."""
    body, content_type = multipart(files, fields)
    own = connection is None
    connection = connection or service.connection()
    try:
        connection.request("POST", path, body, {"Content-Type": content_type, **(headers or {})})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        if own:
            connection.close()


def pdf_info(content, folder):
    """pdfinfo's fields of the PDF, by name."""
    path = os.path.join(folder, "out-%s.pdf" % uuid.uuid4().hex)
    with open(path, "wb") as file:
        file.write(content)
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    return dict(re.findall(r"^([^:\n]+):\s*(.*)$", info, re.MULTILINE))


def pdf_pages(content, folder):
    return int(pdf_info(content, folder)["Pages"])


def pdf_text(content, folder):
    path = os.path.join(folder, "out-%s.pdf" % uuid.uuid4().hex)
    with open(path, "wb") as file:
        file.write(content)
    return subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True, check=True).stdout


def in_background(function, *arguments):
    """Runs function on a thread; join() then gives its result in .result."""
    thread = threading.Thread(target=lambda: setattr(thread, "result", function(*arguments)))
    thread.start()
    return thread


def pdf_of(objects):
    """A PDF of these object bodies, numbered from 1 (the first the catalog), with its cross-reference table."""
    pdf = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(pdf)


def task_processes(service):
    """The service's PDF task processes."""
    found = []
    for pid in service.descendants():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                if b"--pdf-task-process" in cmdline.read():
                    found.append(pid)
        except OSError:
            pass
    return found
