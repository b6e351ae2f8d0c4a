"""The deployment files agree with the service: the port and the health route its probes and
health checks use, and stop times above the longest stop the service takes (the drain, then the
answers to those still waiting, then the servers' end), as `kestrovane serve --help` and the
service's source give them."""
import os
import re
import subprocess
import unittest

import yaml

TOOL = os.environ["KESTROVANE_TOOL"]
SOURCE = os.environ["KESTROVANE_SOURCE"]


def source(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as file:
        return file.read()


def documents(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as file:
        return [document for document in yaml.safe_load_all(file) if document]


def seconds(text):
    """"90s", "1m30s", 90."""
    if isinstance(text, int):
        return text
    found = re.fullmatch(r"(?:(\d+)m)?(?:(\d+)s)?", text)
    return int(found.group(1) or 0) * 60 + int(found.group(2) or 0)


HELP = subprocess.run([TOOL, "serve", "--help"], capture_output=True, text=True, check=True).stdout
PORT = int(re.search(r"--listen ADDR:PORT .*default [0-9.]+:(\d+)", HELP).group(1))
DRAIN = int(re.search(r"--drain-timeout S .*default (\d+)", HELP).group(1))
GIVE_UP = int(re.search(r"KGiveUpLimit\{(\d+)\}", source("service/HttpService.cpp")).group(1))
STOP = int(re.search(r"KStopLimit\{(\d+)\}", source("service/RunService.cpp")).group(1))
LONGEST_STOP = DRAIN + GIVE_UP + STOP
HEALTH = "/health"


class KubernetesTest(unittest.TestCase):
    def setUp(self):
        [self.deployment] = documents("deploy/kubernetes/deployment.yaml")
        self.pod = self.deployment["spec"]["template"]["spec"]
        [self.container] = self.pod["containers"]

    def test_probes_ask_for_health_on_the_service_port(self):
        ports = {port["name"]: port["containerPort"] for port in self.container["ports"]}
        self.assertEqual(ports["http"], PORT)
        for probe in ("startupProbe", "readinessProbe", "livenessProbe"):
            with self.subTest(probe=probe):
                check = self.container[probe]["httpGet"]
                self.assertEqual(check["path"], HEALTH)
                self.assertIn(check["port"], ("http", PORT))
        annotations = self.deployment["spec"]["template"]["metadata"]["annotations"]
        self.assertEqual(int(annotations["prometheus.io/port"]), PORT)

    def test_the_grace_period_covers_the_pause_and_the_longest_stop(self):
        pause = int(self.container["lifecycle"]["preStop"]["exec"]["command"][1])
        self.assertGreater(self.pod["terminationGracePeriodSeconds"], pause + LONGEST_STOP)
        # A liveness restart never cuts a drain short.
        liveness = self.container["livenessProbe"]
        self.assertGreater(liveness["periodSeconds"] * liveness["failureThreshold"], DRAIN)

    def test_the_pod_runs_confined(self):
        self.assertTrue(self.pod["securityContext"]["runAsNonRoot"])
        self.assertEqual(self.pod["securityContext"]["seccompProfile"]["type"], "RuntimeDefault")
        self.assertTrue(self.container["securityContext"]["readOnlyRootFilesystem"])
        self.assertEqual(self.container["securityContext"]["capabilities"]["drop"], ["ALL"])
        self.assertIn("/tmp", [mount["mountPath"] for mount in self.container["volumeMounts"]])
        # The image's user, by number.
        self.assertIn("USER %d:" % self.pod["securityContext"]["runAsUser"], source("Containerfile"))

    def test_the_service_and_the_autoscaler_point_at_the_deployment(self):
        [service] = documents("deploy/kubernetes/service.yaml")
        self.assertEqual(service["spec"]["selector"], self.deployment["spec"]["selector"]["matchLabels"])
        self.assertEqual(service["spec"]["ports"][0]["targetPort"], "http")
        [budget] = documents("deploy/kubernetes/pod-disruption-budget.yaml")
        self.assertEqual(budget["spec"]["selector"], self.deployment["spec"]["selector"])
        [autoscaler] = documents("deploy/kubernetes/horizontal-pod-autoscaler.yaml")
        self.assertEqual(autoscaler["spec"]["scaleTargetRef"]["name"], self.deployment["metadata"]["name"])
        metric = autoscaler["spec"]["metrics"][0]["pods"]["metric"]["name"]
        [adapter] = documents("deploy/kubernetes/prometheus-adapter-values.yaml")
        self.assertEqual(adapter["rules"]["custom"][0]["name"]["as"], metric)


class ContainerAndUnitTest(unittest.TestCase):
    def test_compose_and_the_containerfile_check_health_and_wait_for_the_drain(self):
        [compose] = documents("deploy/compose.yaml")
        service = compose["services"]["kestrovane"]
        self.assertGreater(seconds(service["stop_grace_period"]), LONGEST_STOP)
        self.assertIn("http://127.0.0.1:%d%s" % (PORT, HEALTH), service["healthcheck"]["test"])
        self.assertTrue(service["ports"][0].endswith(":%d" % PORT))
        containerfile = source("Containerfile")
        self.assertIn("EXPOSE %d" % PORT, containerfile)
        self.assertIn("http://127.0.0.1:%d%s" % (PORT, HEALTH), containerfile)
        self.assertIn('"--listen", "0.0.0.0:%d"' % PORT, containerfile)

    def test_the_systemd_unit_waits_for_the_drain(self):
        unit = source("scripts/systemd/kestrovane-serve.service")
        self.assertGreater(int(re.search(r"^TimeoutStopSec=(\d+)$", unit, re.MULTILINE).group(1)), LONGEST_STOP)
        self.assertIn("--listen 127.0.0.1:%d" % PORT, unit)
        self.assertRegex(unit, r"(?m)^Type=notify$")


if __name__ == "__main__":
    unittest.main()
