"""No tenant reaches another: the office servers of two services started by root, each server
as an account of its own, can neither list another's folder nor connect to its pipe (tried as
the server's own account), and hold no capability to gain; where only the network can be
confined, root's servers would share one account, which is refused unless asked for. Root only
(it exits 77, a skip, otherwise)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from service_client import Service

SETPRIV = ["setpriv", "--clear-groups", "--inh-caps=-all", "--bounding-set=-all"]


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(name + ":"):
                return line.split()[1]
    return None


def offices(service):
    """(pid, uid, folder, pipe) of each office process of the service."""
    found = []
    for pid in service.descendants():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as file:
                words = file.read().decode().split("\0")
        except OSError:
            continue
        if not words[0].endswith("soffice.bin"):
            continue
        profile = next(w for w in words if w.startswith("-env:UserInstallation=file://"))[len("-env:UserInstallation=file://"):]
        name = re.search(r"--accept=pipe,name=([^;]+);", " ".join(words)).group(1)
        folder = os.path.dirname(profile)
        uid = int(status_field(pid, "Uid"))
        # In a sandbox the pipe lies in the server's own /tmp, else in the machine's.
        inside = os.path.join(folder, "tmp")
        pipe_folder = inside if os.path.isdir(inside) else "/tmp"
        found.append((pid, uid, folder, os.path.join(pipe_folder, "OSL_PIPE_%d_%s" % (uid, name))))
    return found


def as_account(uid, command):
    return subprocess.run(["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, *SETPRIV[1:], "--", *command],
                          capture_output=True, text=True, timeout=60)


CONNECT = "import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])"


def refusing_bubblewrap():
    folder = tempfile.mkdtemp(prefix="kestrovane-refusing-")
    os.chmod(folder, 0o755)
    with open(os.path.join(folder, "bwrap"), "w") as file:
        file.write("#!/bin/sh\necho 'bwrap: Operation not permitted' >&2\nexit 1\n")
    os.chmod(os.path.join(folder, "bwrap"), 0o755)
    return folder


class AccountsTest(unittest.TestCase):
    def test_servers_of_two_services_reach_neither_folders_nor_pipes_of_the_others(self):
        services = [Service("--jobs", "2"), Service("--jobs", "2")]
        try:
            servers = [server for service in services for server in offices(service)]
            self.assertEqual(len(servers), 4, servers)
            self.assertEqual(len({uid for _, uid, _, _ in servers}), 4, "an account per server")
            for pid, uid, folder, pipe in servers:
                self.assertTrue(61184 <= uid <= 65519, uid)
                for field in ("CapBnd", "CapEff", "CapPrm"):
                    self.assertEqual(status_field(pid, field), "0000000000000000", field)
                # Its own, as a check that the tries below can succeed.
                self.assertEqual(as_account(uid, ["ls", folder]).returncode, 0)
                self.assertEqual(as_account(uid, [sys.executable, "-c", CONNECT, pipe]).returncode, 0, pipe)
                for _, other, other_folder, other_pipe in servers:
                    if other == uid:
                        continue
                    with self.subTest(server=uid, other=other):
                        listed = as_account(uid, ["ls", other_folder])
                        self.assertNotEqual(listed.returncode, 0, listed.stdout)
                        self.assertIn("Permission denied", listed.stderr)
                        connected = as_account(uid, [sys.executable, "-c", CONNECT, other_pipe])
                        self.assertNotEqual(connected.returncode, 0)
                        self.assertIn("PermissionError", connected.stderr)
        finally:
            for service in services:
                service.close()

    def test_outside_a_sandbox_the_shared_account_is_refused_unless_asked_for(self):
        refusing = refusing_bubblewrap()
        path = {"PATH": refusing + ":" + os.environ["PATH"]}
        try:
            # The service listens, its server down, and says why in one line.
            refused = Service("--jobs", "1", environment=path)
            try:
                self.assertIn("Root's office servers run only in a sandbox, each as an account of its own, which this "
                              "machine refuses (bubblewrap could not confine its files (bwrap: Operation not permitted)); "
                              "outside it they would share one account, through which a document's server could reach "
                              "the others' files and pipes: set KESTROVANE_SHARED_OFFICE_ACCOUNT=1 to run them so",
                              refused.log())
                self.assertEqual(offices(refused), [])
            finally:
                refused.close()
            # Asked for: the network-only level, the shared account, and still no capability to gain.
            service = Service("--jobs", "1", environment={**path, "KESTROVANE_SHARED_OFFICE_ACCOUNT": "1"})
            try:
                (pid, uid, _, _), = offices(service)
                self.assertEqual(uid, int(subprocess.run(["id", "-u", "kestrovane-office"], capture_output=True,
                                                         text=True, check=True).stdout))
                self.assertIn("with a network of their own only", service.log())
                for field in ("CapBnd", "CapEff", "CapPrm"):
                    self.assertEqual(status_field(pid, field), "0000000000000000", field)
            finally:
                service.close()
        finally:
            shutil.rmtree(refusing)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: only root can start servers as other accounts and become them", file=sys.stderr)
        sys.exit(77)
    unittest.main()
