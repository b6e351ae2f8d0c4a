#!/usr/bin/env python3
"""Latency under load, in one run: bench/latency.sh [--servers N] [--seconds S] [--rounds R] [--smoke]

The corpus mix (every document that the manifest says converts, but random-bytes.docx) goes to
N office servers of the benchmark's own, at fixed arrival rates (an open loop: Poisson arrivals
at 50%, 80%, 100% and 120% of the service's throughput, measured first on the same servers),
through `kestrovane serve --server ...` and, as the baseline, through one `kestrovane convert
--server ...` process per document on the same servers (the tool's pool, as a script runs it).
The two take turns at each rate, with the same documents arriving at the same moments.

For each it reports the time to the answer and the wait for a server (the service's
Server-Timing header; the tool's "connect" step of --json, its wait for a server's turn), p50,
p90, p99 and the maximum, and how many requests the service refused (503 with Retry-After).
The service runs with --max-queue-wait at three times the mix's mean conversion time; the goals:
at 80% the p99 of the wait at most that, and past capacity refusals at once (the slowest refusal
under a second), not answers that wait until their time runs out.
"""
import argparse
import concurrent.futures
import http.client
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_bench import CORPUS, TOOL, OfficeServer, Service, multipart, percentile  # noqa: E402

LOADS = (0.5, 0.8, 1.0, 1.2)
LEFT_OUT = {"random-bytes.docx"}  # 10 s and more of garbage pages, which would decide every figure
WAIT_BOUND_FACTOR = 3
SEED = 50


def corpus_mix():
    mix = []
    with open(os.path.join(CORPUS, "MANIFEST.md")) as manifest:
        for line in manifest:
            cells = [cell.strip() for cell in line.split("|")]
            if len(cells) > 9 and cells[6].startswith("yes") and cells[1] not in LEFT_OUT:
                mix.append(os.path.join(CORPUS, cells[1]))
    return mix


class Answer:
    def __init__(self, status, seconds, waited):
        self.status, self.seconds, self.waited = status, seconds, waited


def send_to_service(port, body):
    began = time.perf_counter()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    connection.request("POST", "/convert", body[0], {"Content-Type": body[1]})
    response = connection.getresponse()
    response.read()
    connection.close()
    seconds = time.perf_counter() - began
    waited = None
    timing = response.getheader("Server-Timing", "")
    if timing.startswith("queue;dur="):
        waited = float(timing.split("=", 1)[1]) / 1e3
    return Answer(response.status, seconds, waited)


def send_to_tool(servers, path, output):
    arguments = [TOOL, "convert", "-q", "--json", "-o", output, path]
    for server in servers:
        arguments += ["--server", server.address()]
    began = time.perf_counter()
    result = subprocess.run(arguments, capture_output=True, text=True)
    seconds = time.perf_counter() - began
    for line in result.stdout.splitlines():
        report = json.loads(line)
        if report["type"] == "document":
            return Answer(200 if report["status"] == "converted" else 500, seconds, report["seconds"].get("connect"))
    return Answer(500, seconds, None)


def open_loop(arrivals, send):
    """Sends each (moment, document) at its moment, whatever the answers before; the answers."""
    answers = [None] * len(arrivals)
    with concurrent.futures.ThreadPoolExecutor(max(16, len(arrivals))) as pool:
        start = time.perf_counter()
        futures = []
        for i, (moment, document) in enumerate(arrivals):
            delay = start + moment - time.perf_counter()
            if delay > 0:
                time.sleep(delay)
            futures.append((i, pool.submit(send, document)))
        for i, future in futures:
            answers[i] = future.result()
    return answers


def arrivals_at(rate, seconds, mix, seed):
    generator = random.Random(seed)
    moment, arrivals = 0.0, []
    while True:
        moment += generator.expovariate(rate)
        if moment > seconds:
            return arrivals
        arrivals.append((moment, generator.choice(mix)))


def capacity(port, mix, servers, seconds):
    """Documents per second of the service at 2 requests a server, and the mean conversion time."""
    bodies = {path: multipart(path) for path in mix}
    done, conversion, lock = [0], [], threading.Lock()
    deadline = time.perf_counter() + seconds

    def client(offset):
        i = offset
        while time.perf_counter() < deadline:
            answer = send_to_service(port, bodies[mix[i % len(mix)]])
            i += 1
            with lock:
                done[0] += 1
                conversion.append(answer.seconds - (answer.waited or 0))

    began = time.perf_counter()
    threads = [threading.Thread(target=client, args=(k * 7,)) for k in range(2 * servers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return done[0] / (time.perf_counter() - began), sum(conversion) / len(conversion)


def summary(values):
    if not values:
        return "- | - | - | -"
    return " | ".join("%.3f" % v for v in (percentile(values, 0.5), percentile(values, 0.9),
                                           percentile(values, 0.99), max(values)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--servers", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=30, help="of arrivals at each rate, each round")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--smoke", action="store_true")
    options = parser.parse_args()
    if options.smoke:
        options.servers, options.seconds, options.rounds = 1, 1, 1
    mix = corpus_mix()
    if options.smoke:
        mix = [path for path in mix if os.path.basename(path) in ("tables.docx", "colors.rtf", "small.xlsx")]
    folder = tempfile.mkdtemp(prefix="kestrovane-latency-bench-")
    servers, service = [], None
    try:
        servers = [OfficeServer(folder) for _ in range(options.servers)]
        addresses = []
        for server in servers:
            addresses += ["--server", server.address()]
        # Measured without a bound on the wait; documents that the office refuses leave the mix.
        service = Service(folder, "--jobs", "0", "--max-queue", "100000", *addresses)
        for path in list(mix):
            if send_to_service(service.port, multipart(path)).status != 200:
                mix.remove(path)
        throughput, mean = capacity(service.port, mix, options.servers, 1 if options.smoke else 20)
        service.stop()
        bound = WAIT_BOUND_FACTOR * mean
        service = Service(folder, "--jobs", "0", "--max-queue", "100000", "--max-queue-wait", "%.3f" % bound, *addresses)
        print("# Latency at fixed arrival rates: %d documents of the corpus mix, %d server(s), %d round(s) of %g s a rate%s"
              % (len(mix), options.servers, options.rounds, options.seconds, " (smoke run)" if options.smoke else ""))
        print("Capacity through the service: %.2f documents/s; mean conversion time %.3f s; --max-queue-wait %.3f s\n"
              % (throughput, mean, bound))

        bodies = {path: multipart(path) for path in mix}
        results = {}
        for round_number in range(options.rounds):
            for k, load in enumerate(LOADS):
                arrivals = arrivals_at(load * throughput, options.seconds, mix, SEED + 100 * round_number + k)
                counter = iter(range(len(arrivals)))
                fronts = [("service", lambda path: send_to_service(service.port, bodies[path])),
                          ("tool", lambda path: send_to_tool(servers, path,
                                                             os.path.join(folder, "out-%d.pdf" % next(counter))))]
                if round_number % 2:
                    fronts.reverse()
                for name, send in fronts:
                    print("round %d, %d%%, %s: %d documents" % (round_number + 1, load * 100, name, len(arrivals)),
                          file=sys.stderr, flush=True)
                    results.setdefault((load, name), []).extend(open_loop(arrivals, send))

        print("| load | through | sent | refused | failed | answer p50 | p90 | p99 | max | wait p50 | p90 | p99 | max |")
        print("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        verdicts = []
        for load in LOADS:
            for name in ("service", "tool"):
                answers = results[(load, name)]
                converted = [a for a in answers if a.status == 200]
                refused = [a for a in answers if a.status in (429, 503)]
                failed = len(answers) - len(converted) - len(refused)
                print("| %d%% | %s | %d | %d | %d | %s | %s |" % (
                    load * 100, name, len(answers), len(refused), failed, summary([a.seconds for a in converted]),
                    summary([a.waited for a in converted if a.waited is not None])))
                if name != "service":
                    continue
                waits = [a.waited for a in converted if a.waited is not None]
                if load == 0.8 and waits:
                    p99 = percentile(waits, 0.99)
                    verdicts.append("at 80%%: p99 of the wait %.3f s, at most %d x the mean conversion time (%.3f s): %s"
                                    % (p99, WAIT_BOUND_FACTOR, bound, "met" if p99 <= bound else "NOT met"))
                if load > 1:
                    slowest = max((a.seconds for a in refused), default=0)
                    verdicts.append("at %d%%: %d refused, the slowest refusal in %.3f s: %s" % (
                        load * 100, len(refused), slowest, "met" if slowest < 1 else "NOT met"))
        print("\nSeconds; the tool's wait is its turn on a server. Goals (service):")
        for verdict in verdicts:
            print("- " + verdict)
    finally:
        if service:
            service.stop()
        for server in servers:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
