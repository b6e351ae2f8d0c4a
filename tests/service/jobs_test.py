"""Jobs (POST /jobs and its routes) against a real service and office: the office's progress in
the events, the result as /convert's, cancelling before a server begins, reconnecting with
Last-Event-ID, and the limits: jobs held, results kept, credentials."""
import json
import os
import re
import shutil
import tempfile
import time
import unittest

from service_client import Service, corpus, in_background, pdf_pages, pdf_text, post, read

TOKEN = "jobs-token"
KEY = "jobs-key"


def long_fodt(paragraphs=6000):
    """A flat text document long enough to keep a server busy for a few seconds."""
    body = "".join("<text:p>Paragraph %d of a long report about tides, harbours and their surveys.</text:p>" % i
                   for i in range(paragraphs))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" '
            'office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>'
            + body + "</office:text></office:body></office:document>").encode()


class TJobClient:
    def __init__(self, service, headers=None):
        self.service = service
        self.headers = headers or {}

    def request(self, method, path, headers=None):
        connection = self.service.connection(timeout=120)
        try:
            connection.request(method, path, headers={**self.headers, **(headers or {})})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def start(self, name, content, fields=()):
        status, headers, body = post(self.service, "/jobs", [("files", name, content)], fields, self.headers)
        return status, headers, json.loads(body)

    def state(self, job):
        status, _, body = self.request("GET", "/jobs/" + job)
        return status, json.loads(body)

    def events(self, job, last=None, stop_after=None):
        """The events as (id, type, data) until the stream ends, or stop_after of them."""
        connection = self.service.connection(timeout=120)
        headers = dict(self.headers)
        if last is not None:
            headers["Last-Event-ID"] = str(last)
        try:
            connection.request("GET", "/jobs/%s/events" % job, headers=headers)
            response = connection.getresponse()
            assert response.status == 200, response.read()
            assert response.getheader("Content-Type") == "text/event-stream"
            events, fields = [], {}
            while stop_after is None or len(events) < stop_after:
                line = response.fp.readline()
                if not line:
                    break
                line = line.decode().rstrip("\n")
                if line == "":
                    if "id" in fields:
                        events.append((int(fields["id"]), fields["event"], json.loads(fields["data"])))
                    fields = {}
                elif not line.startswith(":"):
                    key, _, value = line.partition(": ")
                    fields[key] = value
            return events
        finally:
            connection.close()

    def wait_state(self, job, wanted, limit=300):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            status, state = self.state(job)
            if status != 200 or state["state"] in wanted:
                return status, state
            time.sleep(0.1)
        raise AssertionError("job %s never reached %s" % (job, wanted))


class JobsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "1")
        cls.client = TJobClient(cls.service)
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-jobs-out-")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_long_document_shows_the_office_progress_and_gives_what_convert_gives(self):
        document = read(corpus("long-manual.docx"))
        status, headers, started = self.client.start("long-manual.docx", document, [("pages", "2-9")])
        self.assertEqual(status, 202, started)
        job = started["id"]
        self.assertRegex(job, r"^[0-9a-f]{32}$")
        self.assertEqual(headers["Location"], "/jobs/" + job)
        events = self.client.events(job)
        ids = [event[0] for event in events]
        self.assertEqual(ids, list(range(1, len(ids) + 1)))
        self.assertEqual(events[-1][1], "done", events[-1])
        types = [event[1] for event in events]
        self.assertLess(types.index("converting"), types.index("done"))
        exported = {event[2]["documents"][0]["progress"]["value"] for event in events
                    if (event[2]["documents"][0]["progress"] or {}).get("phase") == "exporting"}
        self.assertGreaterEqual(len(exported), 3, "the export's progress values: %s" % exported)
        phases = [event[2]["documents"][0]["phase"] for event in events]
        self.assertEqual([p for i, p in enumerate(phases) if p and p not in phases[:i]], ["load", "export", "finish"])
        final = events[-1][2]
        self.assertEqual(final["state"], "done")
        self.assertEqual(final["outputs"][0]["name"], "long-manual.pdf")
        self.assertEqual(final["documents"][0]["pages"], 8)

        status, headers, result = self.client.request("GET", "/jobs/%s/result" % job)
        self.assertEqual(status, 200, result)
        self.assertEqual(headers["Content-Type"], "application/pdf")
        status, _, direct = post(self.service, "/convert", [("files", "long-manual.docx", document)], [("pages", "2-9")])
        self.assertEqual(status, 200, direct)
        self.assertEqual(pdf_pages(result, self.scratch), pdf_pages(direct, self.scratch))
        self.assertEqual(pdf_pages(result, self.scratch), 8)
        self.assertEqual(pdf_text(result, self.scratch), pdf_text(direct, self.scratch))

    def test_a_failed_job_tells_the_code_and_its_result_is_convert_s_refusal(self):
        status, _, started = self.client.start("survey.rtf", read(corpus("colors.rtf")), [("pages", "40-50")])
        self.assertEqual(status, 202, started)
        status, state = self.client.wait_state(started["id"], ("failed", "done"))
        self.assertEqual(state["state"], "failed", state)
        self.assertEqual(state["error"]["code"], "page-range")
        status, headers, body = self.client.request("GET", "/jobs/%s/result" % started["id"])
        self.assertEqual((status, headers["Content-Type"]), (state["error"]["status"], "application/json"))
        self.assertEqual(json.loads(body)["error"]["code"], "page-range")

    def test_cancel_before_a_server_begins_drops_the_document(self):
        before = self.converted()
        _, _, busy = self.client.start("long.fodt", long_fodt())
        self.client.wait_state(busy["id"], ("converting", "done", "failed"))
        status, _, waiting = self.client.start("waiting.rtf", read(corpus("colors.rtf")))
        self.assertEqual(status, 202, waiting)
        self.assertEqual((waiting["state"], waiting["place"]), ("queued", 1))
        _, state = self.client.state(waiting["id"])
        self.assertEqual(state["state"], "queued", "the long document ended before the test could cancel")
        status, _, body = self.client.request("DELETE", "/jobs/" + waiting["id"])
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)["state"], "cancelled")
        self.assertEqual(self.client.state(waiting["id"])[0], 404)
        _, state = self.client.wait_state(busy["id"], ("done", "failed"))
        self.assertEqual(state["state"], "done", state)
        time.sleep(1)
        self.assertEqual(self.converted(), before + 1, "the cancelled job's document reached a server")
        self.assertEqual(self.client.request("GET", "/jobs/%s/result" % waiting["id"])[0], 404)

    def test_reconnecting_with_last_event_id_gets_only_the_later_events(self):
        _, _, started = self.client.start("long-manual.docx", read(corpus("long-manual.docx")))
        job = started["id"]
        first = self.client.events(job, stop_after=3)
        self.assertEqual([event[0] for event in first], [1, 2, 3])
        rest = self.client.events(job, last=first[-1][0])
        self.assertEqual([event[0] for event in rest], list(range(4, 4 + len(rest))))
        self.assertEqual(rest[-1][1], "done")
        again = self.client.events(job, last=rest[-2][0])
        self.assertEqual(again, rest[-1:])

    def converted(self):
        _, _, text = self.client.request("GET", "/metrics")
        return int(re.search(rb'kestrovane_conversions_total\{outcome="converted"\} (\d+)', text).group(1))


class JobLimitsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-jobs-limits-")
        with open(os.path.join(cls.scratch, "key"), "w") as file:
            file.write(KEY + "\n")
        cls.service = Service("--jobs", "1", "--max-jobs", "1", "--job-results-ttl", "2",
                              "--api-key-file", os.path.join(cls.scratch, "key"),
                              environment={"KESTROVANE_AUTH_TOKEN": TOKEN})
        cls.bearer = TJobClient(cls.service, {"Authorization": "Bearer " + TOKEN})
        cls.keyed = TJobClient(cls.service, {"X-Api-Key": KEY})

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_jobs_held_credentials_and_results_kept(self):
        status, _, started = self.bearer.start("survey.rtf", read(corpus("colors.rtf")))
        self.assertEqual(status, 202, started)
        job = started["id"]
        status, headers, body = post(self.service, "/jobs", [("files", "b.rtf", read(corpus("colors.rtf")))], (),
                                     self.keyed.headers)
        self.assertEqual(status, 429, body)
        self.assertIn("Retry-After", headers)
        self.assertEqual(json.loads(body)["error"]["code"], "jobs-full")

        _, state = self.bearer.wait_state(job, ("done", "failed"))
        self.assertEqual(state["state"], "done", state)
        for path in ("/jobs/" + job, "/jobs/%s/result" % job, "/jobs/%s/events" % job):
            with self.subTest(path=path):
                status, _, body = self.keyed.request("GET", path)
                self.assertEqual(status, 404, body)
                self.assertEqual(json.loads(body)["error"]["message"], "no such job")
        self.assertEqual(self.keyed.request("DELETE", "/jobs/" + job)[0], 404)
        self.assertEqual(self.bearer.request("GET", "/jobs/%s/result" % job)[0], 200)
        self.assertEqual(TJobClient(self.service).request("GET", "/jobs/" + job)[0], 401)

        time.sleep(4)
        self.assertEqual(self.bearer.request("GET", "/jobs/%s/result" % job)[0], 404)
        self.assertEqual(self.bearer.state(job)[0], 404)
        self.assertEqual(self.service.uploads(), [], "the expired job's folder is left")
        status, _, again = self.keyed.start("b.rtf", read(corpus("colors.rtf")))
        self.assertEqual(status, 202, again)
        self.assertEqual(self.keyed.wait_state(again["id"], ("done", "failed"))[1]["state"], "done")

    def test_ids_unknown_or_malformed_are_no_such_job(self):
        for path in ("/jobs/0123456789abcdef0123456789abcdef", "/jobs/x/result", "/jobs/%2e%2e/events"):
            with self.subTest(path=path):
                self.assertEqual(self.bearer.request("GET", path)[0], 404)


class JobDrainTest(unittest.TestCase):
    def test_sigterm_waits_for_the_jobs_and_a_follower_sees_them_end(self):
        service = Service("--jobs", "1", "--drain-timeout", "240")
        try:
            client = TJobClient(service)
            _, _, followed = client.start("long.fodt", long_fodt(3000))
            _, _, unfollowed = client.start("waiting.fodt", long_fodt(3000))
            follower = in_background(client.events, followed["id"])
            client.wait_state(followed["id"], ("converting", "done", "failed"))
            self.assertEqual(client.state(unfollowed["id"])[1]["state"], "queued")
            self.assertEqual(service.stop(timeout=300), 0, service.log())
            follower.join(60)
            self.assertEqual(follower.result[-1][1], "done", follower.result[-1])
            ended = [line["state"] for line in service.log_lines() if line.get("event") == "job"]
            self.assertEqual(ended, ["done", "done"])
            self.assertEqual(service.uploads(), [])
        finally:
            service.close()


if __name__ == "__main__":
    unittest.main()
