#!/usr/bin/env python3
"""A bounded load of one document on `POST /convert`, from a fixed number of clients:

  cluster_load.py --target HOST:PORT --document FILE --requests N --concurrency C
                  [--stop-file F] [--report FILE] [--sample FILE] [--health]

Each client sends one request at a time, on a connection of its own, until N requests are sent
or F exists. Every request's start, latency, status and error go to --report as JSON lines; a
summary goes to standard output as one JSON object. The first PDF answered goes to --sample, for
the caller to check with the PDF tools. --health: `GET /health` instead, which must answer 200,
for what the path to the service costs without a conversion.
"""
import argparse
import http.client
import json
import os
import threading
import time
import uuid


def multipart(path):
    boundary = uuid.uuid4().hex
    with open(path, "rb") as file:
        content = file.read()
    head = ("--%s\r\nContent-Disposition: form-data; name=\"files\"; filename=\"%s\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % (boundary, os.path.basename(path))).encode()
    return head + content + ("\r\n--%s--\r\n" % boundary).encode(), "multipart/form-data; boundary=" + boundary


def percentile(values, fraction):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


class Load:
    def __init__(self, arguments):
        self.host, port = arguments.target.rsplit(":", 1)
        self.port = int(port)
        self.body, self.content_type = multipart(arguments.document)
        self.limit = arguments.requests
        self.stop_file = arguments.stop_file
        self.sample = arguments.sample
        self.health = arguments.health
        self.lock = threading.Lock()
        self.sent = 0
        self.records = []
        self.began = time.monotonic()

    def next_index(self):
        with self.lock:
            if self.sent >= self.limit or (self.stop_file and os.path.exists(self.stop_file)):
                return None
            self.sent += 1
            return self.sent - 1

    def one(self, index):
        began = time.monotonic()
        record = {"index": index, "start": round(began - self.began, 4), "status": 0, "error": ""}
        connection = http.client.HTTPConnection(self.host, self.port, timeout=300)
        try:
            if self.health:
                connection.request("GET", "/health")
            else:
                connection.request("POST", "/convert", self.body, {"Content-Type": self.content_type})
            response = connection.getresponse()
            content = response.read()
            record["status"] = response.status
            if response.status != 200:
                record["error"] = content[:200].decode("utf-8", "replace")
            elif self.health:
                pass
            elif not content.startswith(b"%PDF-"):
                record["error"] = "a 200 without a PDF"
            elif self.sample:
                with self.lock:
                    sample, self.sample = self.sample, None
                if sample:
                    with open(sample, "wb") as file:
                        file.write(content)
        except (OSError, http.client.HTTPException) as e:
            record["error"] = "%s: %s" % (type(e).__name__, e)
        finally:
            connection.close()
        record["seconds"] = round(time.monotonic() - began, 6)
        with self.lock:
            self.records.append(record)

    def client(self):
        while (index := self.next_index()) is not None:
            self.one(index)

    def run(self, concurrency):
        clients = [threading.Thread(target=self.client) for _ in range(concurrency)]
        for client in clients:
            client.start()
        for client in clients:
            client.join()
        return time.monotonic() - self.began


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True)
    parser.add_argument("--document", required=True)
    parser.add_argument("--requests", type=int, required=True)
    parser.add_argument("--concurrency", type=int, required=True)
    parser.add_argument("--stop-file")
    parser.add_argument("--report")
    parser.add_argument("--sample")
    parser.add_argument("--health", action="store_true")
    arguments = parser.parse_args()

    load = Load(arguments)
    seconds = load.run(arguments.concurrency)
    records = sorted(load.records, key=lambda record: record["index"])
    if arguments.report:
        with open(arguments.report, "w") as report:
            for record in records:
                report.write(json.dumps(record) + "\n")
    converted = [record["seconds"] for record in records if record["status"] == 200 and not record["error"]]
    statuses = {}
    for record in records:
        key = str(record["status"]) if record["status"] else "no answer"
        statuses[key] = statuses.get(key, 0) + 1
    print(json.dumps({
        "requests": len(records),
        "converted": len(converted),
        "failed": len(records) - len(converted),
        "statuses": statuses,
        "errors": sorted({record["error"] for record in records if record["error"]})[:5],
        "seconds": round(seconds, 3),
        "per_second": round(len(converted) / seconds, 3) if seconds > 0 else 0,
        "p50_ms": round(percentile(converted, 0.5) * 1e3, 3) if converted else None,
        "p99_ms": round(percentile(converted, 0.99) * 1e3, 3) if converted else None,
    }))


if __name__ == "__main__":
    main()
