"""No tenant reaches another: the office servers of two services started by root, each server
as an account of its own, can neither list another's folder nor connect to its pipe (tried as
the server's own account), and hold no capability to gain; where only the network can be
confined, root's servers would share one account, which is refused unless asked for. And no
user changes what another user's servers start from: the tool's cache folders are private
whatever the umask, and a prepared profile that another user planted is refused. Root only (it
exits 77, a skip, otherwise)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from service_client import TOOL, Service, corpus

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



class User:
    """A throw-away account of the machine with a home of its own."""

    def __init__(self, homes, name):
        self.name = name
        self.home = os.path.join(homes, name)
        subprocess.run(["useradd", "--no-create-home", "--home-dir", self.home, "--shell", "/usr/sbin/nologin",
                        "--user-group", name], check=True)
        self.uid = int(subprocess.run(["id", "-u", name], capture_output=True, text=True, check=True).stdout)
        os.mkdir(self.home, 0o755)
        os.chown(self.home, self.uid, self.uid)
        self.runtime = os.path.join(self.home, "run")
        os.mkdir(self.runtime, 0o700)
        os.chown(self.runtime, self.uid, self.uid)

    def run(self, shell_command, umask="000"):
        """A login session's environment (XDG_RUNTIME_DIR set), no XDG_CACHE_HOME."""
        environment = {"PATH": os.environ["PATH"], "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime}
        return subprocess.run(["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.uid, "--init-groups", "--",
                               "sh", "-c", "umask %s && cd \"$HOME\" && %s" % (umask, shell_command)],
                              capture_output=True, text=True, env=environment, timeout=300)

    def remove(self):
        subprocess.run(["userdel", self.name], check=False)


class CacheTest(unittest.TestCase):
    def setUp(self):
        self.homes = tempfile.mkdtemp(prefix="kestrovane-homes-")
        os.chmod(self.homes, 0o755)
        self.a = User(self.homes, "kvta%d" % os.getpid())
        self.b = User(self.homes, "kvtb%d" % os.getpid())
        self.document = os.path.join(self.homes, "tables.docx")
        shutil.copy(corpus("tables.docx"), self.document)
        os.chmod(self.document, 0o644)
        # The users may not enter the build's folder (a checkout of root's, mode 700).
        self.tool = os.path.join(self.homes, "kestrovane")
        shutil.copy(TOOL, self.tool)
        os.chmod(self.tool, 0o755)

    def tearDown(self):
        self.a.remove()
        self.b.remove()
        shutil.rmtree(self.homes)

    def convert(self):
        return self.a.run("mkdir -p out && '%s' convert --keep-server 0 --outdir out '%s'" % (self.tool, self.document))

    def test_under_umask_000_another_user_can_neither_replace_nor_plant_the_prepared_profile(self):
        made = self.convert()
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertGreater(os.path.getsize(os.path.join(self.a.home, "out", "tables.pdf")), 0)
        cache = os.path.join(self.a.home, ".cache")
        tool_folder = os.path.join(cache, "kestrovane")
        for folder in (cache, tool_folder):
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700, folder)
        prepared = os.path.join(tool_folder, "office-profile")
        self.assertTrue(os.path.isdir(os.path.join(prepared, "user")))

        # B cannot rename A's folder away, nor put one of his own beside it.
        moved = self.b.run("mv '%s' '%s.old'" % (tool_folder, tool_folder))
        self.assertNotEqual(moved.returncode, 0)
        self.assertIn("Permission denied", moved.stderr)

        # A cache folder that an earlier version made under umask 000: B renames A's folder and
        # plants his own, with the layout record that A's runs expect (predictable).
        os.chmod(cache, 0o777)
        stamp = os.path.join(prepared, "kestrovane-layout")
        planted = self.b.run("mv '{f}' '{f}.old' && mkdir -p '{p}/user' && touch '{p}/user/planted-by-b' && "
                             "chmod -R a+rwX '{f}'".format(f=tool_folder, p=prepared))
        self.assertEqual(planted.returncode, 0, planted.stderr)
        shutil.copy(os.path.join(tool_folder + ".old", "office-profile", "kestrovane-layout"), stamp)
        os.chown(stamp, self.b.uid, self.b.uid)
        self.assertEqual(os.stat(tool_folder).st_uid, self.b.uid)

        refused = self.convert()
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("The folder %s (owner uid %d, mode 0777) is not this user's alone" % (cache, self.a.uid),
                      refused.stderr)
        # Once A's own folder is private again, B's folder under it is refused the same way.
        os.chmod(cache, 0o700)
        refused = self.convert()
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("The folder %s (owner uid %d, mode 0777) is not this user's alone" % (tool_folder, self.b.uid),
                      refused.stderr)
        self.assertTrue(os.path.exists(os.path.join(prepared, "user", "planted-by-b")))


if __name__ == "__main__":
    if os.geteuid() != 0:
        reason = "only root can start servers as other accounts and become them"
        if subprocess.run([os.environ["KESTROVANE_MAY_SKIP"], "service_tenants_tests", "not-root", reason]).returncode:
            sys.exit(1)
        print("skipped: " + reason, file=sys.stderr)
        sys.exit(77)
    unittest.main()
