#!/usr/bin/env python3
"""What PDFs built to swell cost `kestrovane serve`, whose PDF tasks run in processes of their own:

  bench/pdf-tasks.sh [--max-pdf-tasks N] [--max-pdf-memory MB] [--pdf-timeout S] [--smoke]

Four PDFs of a million pages (on merge, flatten, metadata/read, metadata/write) and one whose
XMP inflates to 1 GB (metadata/read), sent at once to a service of the benchmark's own with the
limits given (else its defaults). Reported: each answer and its time; the service's resident
memory at rest, its peak (VmHWM) and its resident memory 5 s after the last answer; the most
task processes at once and the largest resident size of one, sampled every 50 ms. --smoke: PDFs
of 10,000 pages and an XMP of 16 MB, which the tasks finish.
"""
import argparse
import json
import os
import re
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "service"))
os.environ.setdefault("KESTROVANE_TOOL", os.path.join(ROOT, "build", "app", "kestrovane"))
os.environ.setdefault("KESTROVANE_CORPUS", os.path.join(ROOT, "tests", "corpus"))
os.environ.setdefault("KESTROVANE_EXAMPLE", os.path.join(ROOT, "examples", "harbour-survey.rtf"))

from service_client import Service, post, task_processes  # noqa: E402
from swelling_pdfs import million_pages, xmp_bomb  # noqa: E402


def kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as status:
            found = re.search(r"^%s:\s+(\d+)" % field, status.read(), re.MULTILINE)
            return int(found.group(1)) if found else 0
    except OSError:
        return 0


def main():
    parser = argparse.ArgumentParser()
    for option in ("--max-pdf-tasks", "--max-pdf-memory", "--pdf-timeout"):
        parser.add_argument(option)
    parser.add_argument("--smoke", action="store_true")
    given = parser.parse_args()
    limits = [item for option in ("max_pdf_tasks", "max_pdf_memory", "pdf_timeout") if getattr(given, option)
              for item in ("--" + option.replace("_", "-"), getattr(given, option))]
    pages, inflated = (10_000, 16 << 20) if given.smoke else (1_000_000, 1 << 30)
    million, bomb = million_pages(pages), xmp_bomb(inflated)
    print("fixtures: %d pages in %.1f MB, an XMP of %d MiB in %.1f MB"
          % (pages, len(million) / 1e6, inflated >> 20, len(bomb) / 1e6))
    service = Service("--jobs", "1", *limits)
    try:
        pid = service.process.pid
        time.sleep(2)
        resting = kib(pid, "VmRSS")
        sends = [("merge", [("files", "a.pdf", million), ("files", "b.pdf", million)], ()),
                 ("flatten", [("files", "million.pdf", million)], ()),
                 ("metadata/read", [("files", "million.pdf", million)], ()),
                 ("metadata/write", [("files", "million.pdf", million)], [("metadata", '{"Author":"Ann"}')]),
                 ("metadata/read", [("files", "bomb.pdf", bomb)], ())]
        results = [None] * len(sends)
        began = time.monotonic()

        def send(index, route, files, fields):
            status, _, body = post(service, "/forms/pdfengines/" + route, files, fields)
            text = "%d bytes" % len(body) if status == 200 else body[:100].decode(errors="replace").strip()
            results[index] = (status, text, time.monotonic() - began)

        threads = [threading.Thread(target=send, args=(i, *each)) for i, each in enumerate(sends)]
        for thread in threads:
            thread.start()
        most, largest = 0, 0
        while any(thread.is_alive() for thread in threads):
            running = task_processes(service)
            most = max(most, len(running))
            largest = max([largest] + [kib(task, "VmRSS") for task in running])
            time.sleep(0.05)
        took = time.monotonic() - began
        time.sleep(5)
        for (route, files, _), (status, text, seconds) in zip(sends, results):
            print("%-15s %-12s %d after %5.1f s: %s" % (route, files[0][1], status, seconds, text))
        print("service: resting %.1f MiB, peak (VmHWM) %.1f MiB, 5 s after %.1f MiB; all answered in %.1f s"
              % (resting / 1024, kib(pid, "VmHWM") / 1024, kib(pid, "VmRSS") / 1024, took))
        print("tasks: at most %d at once, the largest %.0f MiB resident" % (most, largest / 1024))
        health = service.connection()
        health.request("GET", "/health")
        print("health: pdf_tasks %s" % json.dumps(json.loads(health.getresponse().read())["pdf_tasks"]))
        health.close()
    finally:
        service.close()


if __name__ == "__main__":
    main()
