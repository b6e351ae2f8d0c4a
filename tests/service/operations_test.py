"""What an operator watches: the confinement of the office servers in the start-up line, /health
and the metrics; the log as JSON lines from the first on; W3C traceparent; the metrics as
Prometheus parses them, the office servers' memory among them; and the service manager's
READY=1 and STOPPING=1."""
import datetime
import json
import os
import socket
import tempfile
import time
import unittest

from prometheus_client.parser import text_string_to_metric_families

from service_client import EXAMPLE, TOOL, Service, corpus, post, read

RESTRICT_NAMESPACES = os.environ["KESTROVANE_RESTRICT_NAMESPACES"]
QUICK_DOCUMENT = [("files", "harbour-survey.rtf", read(EXAMPLE))]
TRACE_ID = "4bf92f3577b34da6a3ce929d0e0e4736"


def get(service, path, headers=None):
    connection = service.connection()
    try:
        connection.request("GET", path, headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def wait_for(condition, limit=10):
    """The request's log line comes once its answer is sent: a moment after the client has it."""
    deadline = time.monotonic() + limit
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)
    return condition()


def health(service):
    return json.loads(get(service, "/health")[2])


def started(service):
    """The start-up line."""
    return next(line for line in service.log_lines() if line.get("event") == "listening")


def samples(service):
    """The metrics as Prometheus's own parser reads them: {(name, labels): value}."""
    text = get(service, "/metrics")[2].decode()
    return {(sample.name, tuple(sorted(sample.labels.items()))): sample.value
            for family in text_string_to_metric_families(text) for sample in family.samples}


class ConfinementTest(unittest.TestCase):
    """The level that the namespaces a system allows give, said at the start and on /health."""

    def test_the_level_and_why_follow_the_namespaces_allowed(self):
        cases = [  # namespaces allowed (a unit's RestrictNamespaces=), level, words of the reason
            ("user mnt net pid ipc uts cgroup", "full", None),
            ("user net", "network-only", "bubblewrap could not confine its files"),
            ("yes", "none", "neither bubblewrap"),
        ]
        for allowed, level, reason in cases:
            with self.subTest(allowed=allowed), tempfile.TemporaryDirectory() as folder:
                unit = os.path.join(folder, "unit.service")
                with open(unit, "w") as file:
                    file.write("[Service]\nRestrictNamespaces=%s\n" % allowed)
                # Outside a sandbox, root's servers run only as the shared account, when asked to.
                service = Service("--jobs", "1", wrapper=(RESTRICT_NAMESPACES, unit),
                                  environment={"KESTROVANE_SHARED_OFFICE_ACCOUNT": "1"})
                try:
                    line = started(service)
                    self.assertEqual(line["confinement"]["level"], level)
                    self.assertEqual(line["level"], "info" if level == "full" else "warning")
                    self.assertEqual(health(service)["confinement"], line["confinement"])
                    if reason is None:
                        self.assertIsNone(line["confinement"]["reason"])
                    else:
                        self.assertIn(reason, line["confinement"]["reason"])
                        self.assertIn(line["confinement"]["reason"], line["message"])
                    metrics = samples(service)
                    for each in ("full", "network-only", "none"):
                        self.assertEqual(metrics[("kestrovane_office_confinement", (("level", each),))],
                                         1 if each == level else 0)
                finally:
                    service.close()

    def test_servers_of_others_are_not_confined(self):
        # Nothing listens there: the service starts all the same, its server down.
        service = Service("--server", "127.0.0.1:9", "--jobs", "0")
        try:
            self.assertEqual(health(service)["confinement"]["level"], "none")
            self.assertIn("--server", started(service)["confinement"]["reason"])
        finally:
            service.close()


class LogAndMetricsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--jobs", "1")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def lines_of(self, trace):
        return [line for line in self.service.request_lines() if line["trace"] == trace]

    def test_every_line_is_json_with_its_time_and_level(self):
        get(self.service, "/health")
        text = self.service.log().splitlines()
        self.assertTrue(text)
        lines = self.service.log_lines()
        self.assertEqual(len(lines), len(text), "a line that is not JSON")
        now = datetime.datetime.now(datetime.timezone.utc)
        for line in lines:
            self.assertEqual(list(line)[:2], ["time", "level"])
            self.assertRegex(line["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            written = datetime.datetime.fromisoformat(line["time"].replace("Z", "+00:00"))
            self.assertLess(abs((now - written).total_seconds()), 3600)
            self.assertIn(line["level"], ("info", "warning", "error"))
        self.assertRegex(started(self.service)["message"], r"^listening on 127\.0\.0\.1:\d+ with 1 office server\(s\), 1 up")

    def test_errors_are_logged_with_the_code_and_message_the_client_got(self):
        cases = [  # what is sent, status, error code, level
            (lambda h: get(self.service, "/nowhere", h), 404, "route", "warning"),
            (lambda h: post(self.service, "/convert", [], [("pdfa", "2b")], headers=h), 400, "bad-request", "warning"),
            (lambda h: post(self.service, "/convert", [("files", "t.docx", read(corpus("truncated.docx")))], headers=h),
             400, "unreadable-document", "warning"),
        ]
        for number, (send, status, code, level) in enumerate(cases):
            with self.subTest(code=code):
                trace = "error-case-%d" % number
                self.assertEqual(send({"Gotenberg-Trace": trace})[0], status)
                self.assertTrue(wait_for(lambda: self.lines_of(trace)))
                [line] = self.lines_of(trace)
                self.assertEqual((line["status"], line["level"], line["error"]["code"]), (status, level, code))
                self.assertTrue(line["error"]["message"])

    def test_a_valid_traceparent_names_the_trace_and_comes_back(self):
        cases = [  # header, accepted
            ("00-%s-00f067aa0ba902b7-01" % TRACE_ID, True),
            ("01-%s-00f067aa0ba902b7-00-later-field" % TRACE_ID, True),
            ("00-%s-00f067aa0ba902b7-01" % TRACE_ID.upper(), False),
            ("00-%s-00f067aa0ba902b7-01" % ("0" * 32), False),
            ("00-%s-0000000000000000-01" % TRACE_ID, False),
            ("ff-%s-00f067aa0ba902b7-01" % TRACE_ID, False),
            ("00-%s-00f067aa0ba902b7-01-more" % TRACE_ID, False),
            ("00-%s-00f067aa0ba902b7" % TRACE_ID, False),
        ]
        for header, accepted in cases:
            with self.subTest(header=header):
                before = len(self.service.request_lines())
                # Without the peer's header, which names the trace before a traceparent does.
                status, headers, _ = get(self.service, "/version", {"traceparent": header})
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("traceparent"), header if accepted else None)
                self.assertTrue(wait_for(lambda: len(self.service.request_lines()) > before))
                self.assertEqual(self.service.request_lines()[before]["trace"] == TRACE_ID, accepted)

    def test_metrics_count_outcomes_waits_servers_and_the_process(self):
        self.assertEqual(post(self.service, "/convert", QUICK_DOCUMENT)[0], 200)
        self.assertEqual(post(self.service, "/convert", [("files", "t.docx", read(corpus("truncated.docx")))])[0], 400)
        metrics = samples(self.service)
        self.assertGreaterEqual(metrics[("kestrovane_conversions_total", (("outcome", "converted"),))], 1)
        self.assertGreaterEqual(
            metrics[("kestrovane_conversions_total", (("code", "unreadable-document"), ("outcome", "failed")))], 1)
        self.assertGreaterEqual(metrics[("kestrovane_queue_wait_seconds_count", ())], 2)
        self.assertEqual(metrics[("kestrovane_queue_wait_seconds_bucket", (("le", "+Inf"),))],
                         metrics[("kestrovane_queue_wait_seconds_count", ())])
        self.assertEqual(metrics[("kestrovane_servers_busy", ())], 0)
        self.assertGreaterEqual(metrics[("kestrovane_server_conversions_total", (("server", "0"),))], 1)
        self.assertEqual(metrics[("kestrovane_build_info", (("version", health_version(self.service)),))], 1)
        self.assertGreater(metrics[("process_resident_memory_bytes", ())], 1 << 20)
        self.assertGreater(metrics[("process_cpu_seconds_total", ())], 0)
        self.assertGreater(metrics[("process_max_fds", ())], metrics[("process_open_fds", ())])
        self.assertGreater(metrics[("process_open_fds", ())], 3)
        self.assertGreater(metrics[("process_threads", ())], 1)
        begun = datetime.datetime.fromisoformat(self.service.log_lines()[0]["time"].replace("Z", "+00:00"))
        self.assertLess(abs(metrics[("process_start_time_seconds", ())] - begun.timestamp()), 120)


class ServerMemoryTest(unittest.TestCase):
    def test_each_private_server_reports_its_memory_and_a_server_of_others_none(self):
        # Nothing listens at the first, a server of someone else's: its processes are not known.
        service = Service("--server", "127.0.0.1:9", "--jobs", "2")
        try:
            self.assertEqual(post(service, "/convert", QUICK_DOCUMENT)[0], 200)
            text = get(service, "/metrics")[2].decode()
            families = {family.name: family for family in text_string_to_metric_families(text)}
            # Every family with its HELP and TYPE lines: the parser calls one without them untyped.
            self.assertEqual([name for name, family in families.items() if family.type == "unknown"], [])
            memory = families["kestrovane_office_server_resident_bytes"]
            self.assertEqual(memory.type, "gauge")
            resident = {sample.labels["server"]: sample.value for sample in memory.samples}
            # The labels of the conversions by server: the place in the pool, the others' first.
            self.assertEqual(sorted(resident), ["1", "2"])
            for server, value in resident.items():
                with self.subTest(server=server):
                    self.assertGreater(value, 10 << 20)
                    self.assertLess(value, 4 << 30)
        finally:
            service.close()


def health_version(service):
    return get(service, "/version")[2].decode().strip()


class ServiceManagerTest(unittest.TestCase):
    def test_ready_once_a_server_is_up_and_stopping_on_sigterm(self):
        with tempfile.TemporaryDirectory() as folder, \
                socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as manager:
            path = os.path.join(folder, "notify")
            manager.bind(path)
            manager.settimeout(300)
            service = Service("--jobs", "1", environment={"NOTIFY_SOCKET": path})
            try:
                ready = dict(field.split("=", 1) for field in manager.recv(4096).decode().splitlines())
                self.assertEqual(ready["READY"], "1")
                self.assertIn("listening on", ready["STATUS"])
                self.assertEqual(health(service)["status"], "up")
                # The office servers never get the socket: their messages would be taken as the
                # service's. (A child forked without a new program shows its parent's first
                # environment: only the programs started are looked at.)
                for pid in service.descendants():
                    try:
                        if os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(TOOL):
                            continue
                        with open("/proc/%d/environ" % pid, "rb") as environ:
                            self.assertNotIn(b"NOTIFY_SOCKET=", environ.read())
                    except (FileNotFoundError, ProcessLookupError, PermissionError):
                        pass
                self.assertEqual(service.stop(), 0)
                self.assertIn("STOPPING=1", manager.recv(4096).decode().splitlines())
            finally:
                service.close()


if __name__ == "__main__":
    unittest.main()
