#!/usr/bin/env python3
"""The service against the tool on the same warm office servers, in one run:

  bench/service.sh [--rounds N] [--smoke]

- documents per second through `kestrovane serve` and through `kestrovane convert`, with 1 and 2
  servers, in interleaved rounds over the same documents; the service's clients are this
  script's own HTTP connections (twice as many as servers) and `curl` processes, 4 and 16 at
  once, as a shell script would send them;
- the processor time per document of the tool's process, of the service's and of each client's
  (on 2 cores that the office servers keep busy, a client's start-up is taken from them);
- latency per document through the service at concurrency 1, 4 and 16 (p50, p95, p99), and
  what the service adds per small document at concurrency 1 (its latency less the tool's own
  conversion time of the same document, from --json, on the same server);
- the service's peak memory (VmHWM) with 16 uploads of 50 MB at once.

The servers are the benchmark's own, on loopback ports with throw-away profiles; both the
service (--server) and the tool (--server) use them.
"""
import argparse
import concurrent.futures
import http.client
import json
import os
import re
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "build", "app", "kestrovane")
CORPUS = os.path.join(ROOT, "tests", "corpus")
SMALL = os.path.join(ROOT, "examples", "harbour-survey.rtf")
DOCUMENTS = ["tables.docx", "colors.rtf", "functions.xls", "tables.odt", "three-slides.pptx", "image.odt",
             "long-manual.docx", "small.xlsx", "word97.doc", "unicode-headers-footers.docx"]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class OfficeServer:
    def __init__(self, folder):
        self.port = free_port()
        profile = os.path.join(folder, "profile-%d" % self.port)
        self.process = subprocess.Popen(
            ["soffice", "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
             "-env:UserInstallation=file://" + profile, "--accept=socket,host=127.0.0.1,port=%d;urp;" % self.port],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.3)
        raise RuntimeError("the office server did not start")

    def address(self):
        return "127.0.0.1:%d" % self.port

    def stop(self):
        os.killpg(self.process.pid, 15)
        self.process.wait()


class Service:
    def __init__(self, folder, *options):
        self.log_path = os.path.join(folder, "service-%s.log" % uuid.uuid4().hex)
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([TOOL, "serve", "--listen", "127.0.0.1:0", *options], stderr=self.log,
                                        env=dict(os.environ, TMPDIR=folder))
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            with open(self.log_path, errors="replace") as log:
                found = re.search(r"listening on [0-9.]+:(\d+)", log.read())
            if found:
                self.port = int(found.group(1))
                return
            time.sleep(0.1)
        raise RuntimeError("the service did not start")

    def processor_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_memory_kib(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            return int(re.search(r"VmHWM:\s+(\d+)", status.read()).group(1))

    def stop(self):
        self.process.terminate()
        self.process.wait(120)
        self.log.close()


def multipart(path):
    boundary = uuid.uuid4().hex
    with open(path, "rb") as file:
        content = file.read()
    head = ("--%s\r\nContent-Disposition: form-data; name=\"files\"; filename=\"%s\"\r\n\r\n"
            % (boundary, os.path.basename(path))).encode()
    return head + content + ("\r\n--%s--\r\n" % boundary).encode(), "multipart/form-data; boundary=" + boundary


def convert_through_service(port, paths, concurrency):
    """Latency of each document, in seconds; raises on any answer but 200."""
    bodies = {path: multipart(path) for path in set(paths)}

    def one(path):
        body, content_type = bodies[path]
        began = time.perf_counter()
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        connection.request("POST", "/convert", body, {"Content-Type": content_type})
        response = connection.getresponse()
        response.read()
        connection.close()
        if response.status != 200:
            raise RuntimeError("%s: %d" % (path, response.status))
        return time.perf_counter() - began

    with concurrent.futures.ThreadPoolExecutor(concurrency) as pool:
        return list(pool.map(one, paths))


def convert_through_curl(port, paths, concurrency, folder):
    """Latency of each document, each sent by a `curl` process of its own; raises on any answer but 200."""
    output = tempfile.mkdtemp(dir=folder)

    def one(numbered):
        i, path = numbered
        began = time.perf_counter()
        result = subprocess.run(["curl", "-sS", "-o", os.path.join(output, "%d.pdf" % i), "-w", "%{http_code}",
                                 "-F", "files=@" + path, "http://127.0.0.1:%d/convert" % port],
                                capture_output=True, text=True)
        if result.stdout != "200":
            raise RuntimeError("%s: curl %s %s" % (path, result.stdout, result.stderr))
        return time.perf_counter() - began

    try:
        with concurrent.futures.ThreadPoolExecutor(concurrency) as pool:
            return list(pool.map(one, enumerate(paths)))
    finally:
        shutil.rmtree(output)


def convert_through_tool(servers, paths, folder):
    """The tool's own time per document (--json seconds.total), and the run's wall time."""
    output = tempfile.mkdtemp(dir=folder)
    arguments = [TOOL, "convert", "-q", "--json", "--outdir", output]
    for server in servers:
        arguments += ["--server", server.address()]
    # Several copies of a document need names of their own in one --outdir.
    inputs = []
    for i, path in enumerate(paths):
        copy = os.path.join(output, "in-%d-%s" % (i, os.path.basename(path)))
        os.symlink(path, copy)
        inputs.append(copy)
    began = time.perf_counter()
    result = subprocess.run(arguments + inputs, capture_output=True, text=True)
    wall = time.perf_counter() - began
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    totals = [json.loads(line)["seconds"]["total"] for line in result.stdout.splitlines()
              if json.loads(line)["type"] == "document"]
    shutil.rmtree(output)
    return totals, wall


def processor_seconds():
    """Of this process (the script's own client) and of its ended children (the tool, curl)."""
    own, ended = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + ended.ru_utime + ended.ru_stime


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--smoke", action="store_true")
    arguments = parser.parse_args()
    rounds = 1 if arguments.smoke else arguments.rounds
    documents = [os.path.join(CORPUS, name) for name in (DOCUMENTS[:3] if arguments.smoke else DOCUMENTS)]
    batch = documents * (1 if arguments.smoke else 4)
    folder = tempfile.mkdtemp(prefix="kestrovane-service-bench-")
    servers = []
    try:
        servers = [OfficeServer(folder), OfficeServer(folder)]
        print("# kestrovane serve against kestrovane convert, same servers; %d documents a round, %d rounds"
              % (len(batch), rounds), flush=True)
        # A fresh profile makes the first documents slow on either side.
        convert_through_tool(servers, documents * 2, folder)

        clients = [("python", lambda port, count: convert_through_service(port, batch, 2 * count))]
        clients += [("curl %d" % n, lambda port, count, n=n: convert_through_curl(port, batch, n, folder)) for n in (4, 16)]
        print("\n| servers | tool documents/s | %s |\n|---:|---:|%s" % (
            " | ".join("%s documents/s | %s / tool" % (name, name) for name, _ in clients), "---:|---:|" * len(clients)))
        cpu_lines = []
        for count in (1, 2):
            used = servers[:count]
            options = ["--jobs", "0", "--max-queue", "1000"]
            for server in used:
                options += ["--server", server.address()]
            service = Service(folder, *options)
            # Each client's ratio is of medians over the same interleaved rounds.
            tool_rates, client_rates = [], {name: [] for name, _ in clients}
            tool_cpu, service_cpu, client_cpu = 0.0, 0.0, {name: 0.0 for name, _ in clients}
            for _ in range(rounds):
                cpu = processor_seconds()
                _, wall = convert_through_tool(used, batch, folder)
                tool_cpu += processor_seconds() - cpu
                tool_rates.append(len(batch) / wall)
                for name, send in clients:
                    cpu, served = processor_seconds(), service.processor_seconds()
                    began = time.perf_counter()
                    send(service.port, count)
                    client_rates[name].append(len(batch) / (time.perf_counter() - began))
                    client_cpu[name] += processor_seconds() - cpu
                    service_cpu += service.processor_seconds() - served
            tool = statistics.median(tool_rates)
            print("| %d | %.2f | %s |" % (count, tool, " | ".join(
                "%.2f | %.3f" % (statistics.median(rates), statistics.median(rates) / tool) for rates in client_rates.values())),
                flush=True)
            per_document = 1e3 / (rounds * len(batch))
            cpu_lines.append("%d server(s): the tool %.1f ms, the service %.1f ms; clients: %s" % (
                count, tool_cpu * per_document, service_cpu * per_document / len(clients),
                ", ".join("%s %.1f ms" % (name, seconds * per_document) for name, seconds in client_cpu.items())))
            if count == 2:
                print("\nprocessor time per document, besides the office servers':\n" + "\n".join(cpu_lines))
                print("\n| concurrency | p50 | p95 | p99 |\n|---:|---:|---:|---:|")
                for concurrency in (1, 4, 16):
                    latencies = convert_through_service(service.port, batch, concurrency)
                    print("| %d | %.3f s | %.3f s | %.3f s |" % (concurrency, percentile(latencies, 0.5),
                                                               percentile(latencies, 0.95),
                                                               percentile(latencies, 0.99)), flush=True)
            service.stop()

        # What the service adds to a small document, at concurrency 1, on one server.
        copies = 10 if arguments.smoke else 40
        service = Service(folder, "--jobs", "0", "--server", servers[0].address())
        convert_through_service(service.port, [SMALL] * 5, 1)
        through = statistics.median(convert_through_service(service.port, [SMALL] * copies, 1))
        service.stop()
        totals, _ = convert_through_tool(servers[:1], [SMALL] * copies, folder)
        own = statistics.median(totals)
        print("\nsmall document (%s), concurrency 1, medians of %d: service %.1f ms, the tool's conversion %.1f ms,"
              " added %.1f ms" % (os.path.basename(SMALL), copies, through * 1e3, own * 1e3, (through - own) * 1e3))

        # Peak memory with 16 uploads of 50 MB at once.
        large = os.path.join(folder, "large.odt")
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "pad_document.py"),
                        os.path.join(CORPUS, "tables.odt"), large, str(50 << 20)], check=True)
        service = Service(folder, "--jobs", "0", "--server", servers[0].address(), "--server", servers[1].address(),
                          "--max-upload", "64")
        before = service.peak_memory_kib()
        began = time.perf_counter()
        convert_through_service(service.port, [large] * 16, 16)
        print("16 uploads of 50 MB at once: converted in %.1f s; service peak resident memory %.1f MB (%.1f MB before)"
              % (time.perf_counter() - began, service.peak_memory_kib() / 1024, before / 1024))
        service.stop()
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
