"""deploy/compose.yaml as Debian's podman-compose reads it and podman takes it: the container is
created, not started, in a container store of the test's own, from an empty image under the
image's name, and podman's record of it is checked. podman-compose reports a refusal of podman's
without failing, so the container's existence is part of the check."""
import json
import os
import subprocess
import tempfile
import textwrap
import unittest

SOURCE = os.environ["KESTROVANE_SOURCE"]
CONTAINER = "deploy_kestrovane_1"
# Whatever the store, root's podman keeps a cache of layers under /var/lib/containers: the
# test's podman runs in a mount namespace of its own, with a tmpfs there.
PRIVATE = ["unshare", "--mount", "--propagation", "private", "sh", "-c", 'mount -t tmpfs tmpfs /var/lib && exec "$@"',
           "sh"] if os.geteuid() == 0 else []


class ComposeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.store = tempfile.TemporaryDirectory(prefix="kestrovane-compose-")
        store = cls.store.name
        with open(os.path.join(store, "storage.conf"), "w", encoding="utf-8") as file:
            file.write(textwrap.dedent(f"""\
                [storage]
                driver = "vfs"
                graphroot = "{store}/root"
                runroot = "{store}/run"
                """))
        with open(os.path.join(store, "containers.conf"), "w", encoding="utf-8") as file:
            file.write(textwrap.dedent(f"""\
                [engine]
                tmp_dir = "{store}/tmp"
                events_logger = "file"
                events_logfile_path = "{store}/events.log"
                cgroup_manager = "cgroupfs"
                [network]
                network_config_dir = "{store}/networks"
                """))
        cls.environment = dict(os.environ, CONTAINERS_STORAGE_CONF=os.path.join(store, "storage.conf"),
                               CONTAINERS_CONF=os.path.join(store, "containers.conf"), XDG_DATA_HOME=store)
        empty = os.path.join(store, "empty.tar")
        subprocess.run(["tar", "cf", empty, "--files-from", "/dev/null"], check=True)
        cls.podman(["import", "--quiet", empty, "kestrovane-serve"])
        cls.created = subprocess.run([*PRIVATE, "podman-compose", "-f", "deploy/compose.yaml", "up", "--no-build",
                                      "--no-start"],
                                     cwd=SOURCE, env=cls.environment, capture_output=True, text=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.store.cleanup()

    @classmethod
    def podman(cls, arguments):
        return subprocess.run([*PRIVATE, "podman", *arguments], env=cls.environment, capture_output=True, text=True,
                              check=True, timeout=60).stdout

    def setUp(self):
        listed = self.podman(["ps", "--all", "--format", "{{.Names}}"]).split()
        self.assertIn(CONTAINER, listed, "podman-compose created no container:\n" + self.created.stdout
                      + self.created.stderr)
        [self.container] = json.loads(self.podman(["container", "inspect", CONTAINER]))
        self.host = self.container["HostConfig"]

    def test_the_container_is_confined_as_the_file_says(self):
        self.assertTrue(self.host["ReadonlyRootfs"])
        self.assertIn("/tmp", self.host["Tmpfs"])
        # The image's user writes its home, a tmpfs that the runtime creates as root's.
        self.assertIn("mode=1777", self.host["Tmpfs"]["/home/kestrovane"])
        # ALL, as podman records it: each of its defaults dropped, none added.
        self.assertLessEqual({"CAP_CHOWN", "CAP_DAC_OVERRIDE", "CAP_SETUID", "CAP_SETGID", "CAP_NET_RAW"},
                             set(self.host["CapDrop"]))
        self.assertEqual(self.host["CapAdd"], [])
        self.assertIn("no-new-privileges", self.host["SecurityOpt"])
        self.assertEqual(self.host["Memory"], 3 << 30)

    def test_the_service_is_on_loopback_and_checked(self):
        self.assertEqual(self.host["PortBindings"]["3000/tcp"], [{"HostIp": "127.0.0.1", "HostPort": "3000"}])
        health = self.container["Config"]["Healthcheck"]
        self.assertIn("http://127.0.0.1:3000/health", " ".join(health["Test"]))
        self.assertEqual(health["Retries"], 3)


if __name__ == "__main__":
    unittest.main()
