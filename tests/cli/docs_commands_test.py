"""The commands of README.md (its fenced sh blocks) and of docs/tool.md (its `kestrovane ...`
spans), run as written by bash, each in a folder of its own that holds the documents it names
(corpus documents under the names the examples use), against the real office: each ends with
the status the docs promise. The service's example runs the service it needs."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.environ["KESTROVANE_TOOL"]
CORPUS = os.environ["KESTROVANE_CORPUS"]

# The names the examples use, and the document each stands for.
DOCUMENTS = {
    "report.docx": "long-manual.docx",  # 16 pages: --pages 2-5,7 and --split 1-2,3- select some
    "a.docx": "tables.docx",
    "body.docx": "tables.docx",
    "photos.docx": "photo-lorem.docx",
    "manual.docx": "long-manual.docx",
    "long-manual.docx": "long-manual.docx",
    "truncated.docx": "truncated.docx",
    "tables.odt": "tables.odt",
    "cover.odt": "tables.odt",
    "notes.odt": "french-poem-notes.odt",
    "reviewed.odt": "french-poem-notes.odt",
    "functions.xls": "functions.xls",
    "budget.xlsx": "multi-sheet.xlsx",
    "figures.xlsx": "small.xlsx",
    "slides.pptx": "three-slides.pptx",
    "prices.csv": "potholes.csv",
    "data.csv": "potholes.csv",
    "old.txt": "latin1-cp1252.txt",
    "notes.dat": "utf8-accents.txt",
}
# Files of a line each; same.pdf is refused for what it is, not for its content.
SMALL_FILES = {"secret.txt": "Password1234_\n", "open.txt": "harbour\n", "owner.txt": "tides\n", "same.pdf": "%PDF-1.4\n"}
# What a glob of the examples matches.
GLOBS = {"*.docx": ["report.docx", "a.docx"]}
# Where one command needs another document under the same name.
OVERRIDES = {"kestrovane convert --password-file secret.txt report.docx": {"report.docx": "encrypted.docx"}}

# Refused or failing on purpose, as the docs say.
STATUS = {
    "kestrovane convert same.pdf": 2,
    "kestrovane convert --to docx a.docx": 2,
    "kestrovane convert --outdir pdf long-manual.docx functions.xls truncated.docx tables.odt": 1,
}
# What some commands must leave behind.
OUTPUTS = {
    "scripts/kestrovane convert examples/harbour-survey.rtf": ["examples/harbour-survey.pdf"],
    "scripts/kestrovane convert report.docx": ["report.pdf"],
    "scripts/kestrovane convert --pdfa 2b --pages 1-3 -o out.pdf report.docx": ["out.pdf"],
    "scripts/kestrovane convert --outdir pdf/ -j auto --json *.docx > results.jsonl":
        ["pdf/report.pdf", "pdf/a.pdf", "results.jsonl"],
    "kestrovane convert - < a.docx > a.pdf": ["a.pdf"],
    "kestrovane convert --to docx notes.odt": ["notes.docx"],
    "kestrovane convert --merge report.pdf cover.odt body.docx figures.xlsx": ["report.pdf"],
    "kestrovane convert --split 1-2,3- report.docx": ["report-1.pdf", "report-2.pdf"],
    "kestrovane convert --outdir pdf long-manual.docx functions.xls truncated.docx tables.odt":
        ["pdf/long-manual.pdf", "pdf/functions.pdf", "pdf/tables.pdf"],
}
# Not run, and why.
SKIPPED = {
    "scripts/test.sh": "the whole suite, which runs this test",
    "cmake -S . -B build && cmake --build build && cmake --install build":
        "installs into the machine's prefix; scripts/consumer-check.sh builds and installs into prefixes of its own",
    "apt-get build-dep ./ && dpkg-buildpackage -us -uc -b && apt-get install ../kestrovane*_*.deb":
        "installs packages on the machine; scripts/package-check.sh builds them and installs them in a throw-away root",
    "systemctl enable --now kestrovane-serve":
        "needs the installed package and a running systemd; scripts/package-check.sh runs the service as its unit does",
}
# Run with the service they need, started as written but on a port the kernel gives.
SERVICE = "kestrovane serve --listen 127.0.0.1:3000 --jobs 2"
SERVICE_CLIENTS = [
    "curl -F files=@report.docx -o report.pdf http://127.0.0.1:3000/convert",
    "curl -F files=@report.docx -o report.pdf http://127.0.0.1:3000/forms/libreoffice/convert",
]


def read(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read()


def readme_commands():
    text = read(os.path.join(ROOT, "README.md"))
    commands = []
    for block in re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M):
        for line in block.splitlines():
            command = re.sub(r"\s+#\s.*$", "", line).strip()
            if command:
                commands.append(command)
    return commands


def tool_page_commands():
    text = read(os.path.join(ROOT, "docs", "tool.md"))
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return [" ".join(span.split()) for span in re.findall(r"`((?:scripts/)?kestrovane [^`]+)`", text)]


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))


class DocsCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-docs-")
        # `kestrovane` and `scripts/kestrovane` are the tool under test; its warm servers live in
        # a runtime folder of this test's.
        cls.bin = os.path.join(cls.scratch, "bin")
        os.makedirs(cls.bin)
        os.symlink(TOOL, os.path.join(cls.bin, "kestrovane"))
        cls.runtime = os.path.join(cls.scratch, "runtime")
        os.makedirs(cls.runtime, mode=0o700)
        cls.environment = dict(os.environ, PATH=cls.bin + os.pathsep + os.environ["PATH"], XDG_RUNTIME_DIR=cls.runtime)
        cls.environment.pop("KESTROVANE_PASSWORD", None)
        cls.folders = 0

    @classmethod
    def tearDownClass(cls):
        subprocess.run([TOOL, "server", "stop"], env=cls.environment, capture_output=True)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def folder_for(self, command):
        """A folder of its own with what the command names."""
        DocsCommandsTest.folders += 1
        folder = os.path.join(self.scratch, "run-%d" % self.folders)
        os.makedirs(os.path.join(folder, "scripts"))
        os.symlink(TOOL, os.path.join(folder, "scripts", "kestrovane"))
        if "examples/harbour-survey.rtf" in command:
            os.makedirs(os.path.join(folder, "examples"))
            shutil.copyfile(os.path.join(ROOT, "examples", "harbour-survey.rtf"),
                            os.path.join(folder, "examples", "harbour-survey.rtf"))
        def named(name):
            return re.search(r"(?<![\w.-])" + re.escape(name) + r"(?![\w.-])", command)
        names = [name for name in DOCUMENTS if named(name)]
        names += [name for glob, matched in GLOBS.items() if glob in command.split() for name in matched]
        documents = {**DOCUMENTS, **OVERRIDES.get(command, {})}
        for name in names:
            shutil.copyfile(os.path.join(CORPUS, documents[name]), os.path.join(folder, name))
        for name, content in SMALL_FILES.items():
            if named(name):
                with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
                    file.write(content)
        return folder

    def run_command(self, command, folder):
        return subprocess.run(["bash", "-c", command], cwd=folder, env=self.environment, capture_output=True,
                              text=True, timeout=600)

    def check_outputs(self, command, folder):
        for name in OUTPUTS.get(command, []):
            path = os.path.join(folder, name)
            self.assertTrue(os.path.exists(path), "%s left no %s" % (command, name))
            if name.endswith(".pdf"):
                self.assertGreaterEqual(pdf_pages(path), 1, name)

    def test_every_command_of_the_docs_runs_as_written(self):
        commands = readme_commands() + tool_page_commands()
        # The extraction itself must find the docs' commands, and every list here must name
        # commands the docs still hold.
        self.assertGreaterEqual(len(commands), 40, commands)
        for listed in [*STATUS, *OUTPUTS, *SKIPPED, *OVERRIDES, SERVICE, *SERVICE_CLIENTS]:
            self.assertIn(listed, commands)
        for command in commands:
            if command in SKIPPED or command == SERVICE or command in SERVICE_CLIENTS:
                continue
            with self.subTest(command):
                folder = self.folder_for(command)
                result = self.run_command(command, folder)
                self.assertEqual(result.returncode, STATUS.get(command, 0), result.stderr)
                self.check_outputs(command, folder)
        print("ran %d commands; skipped, with why:" % (len(commands) - len(SKIPPED) - 1 - len(SERVICE_CLIENTS)),
              *("%s: %s" % item for item in SKIPPED.items()), sep="\n  ")

    def test_the_service_example_serves_its_curl_commands(self):
        folder = self.folder_for(" ".join(SERVICE_CLIENTS))
        log_path = os.path.join(folder, "service.log")
        with open(log_path, "wb") as log:
            service = subprocess.Popen(["bash", "-c", "exec " + SERVICE.replace("127.0.0.1:3000", "127.0.0.1:0")],
                                       cwd=folder, env=self.environment, stderr=log)
        try:
            address = None
            deadline = time.monotonic() + 300
            while address is None and time.monotonic() < deadline and service.poll() is None:
                found = re.search(r"listening on (127\.0\.0\.1:\d+)", read(log_path))
                address = found and found.group(1)
                time.sleep(0.2)
            self.assertIsNotNone(address, read(log_path))
            for command in SERVICE_CLIENTS:
                with self.subTest(command):
                    result = self.run_command(command.replace("127.0.0.1:3000", address), folder)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(pdf_pages(os.path.join(folder, "report.pdf")), 16)
                    os.remove(os.path.join(folder, "report.pdf"))
        finally:
            service.terminate()
            service.wait(timeout=60)


if __name__ == "__main__":
    # As root, in a network namespace of its own with loopback alone: the commands show that they
    # need no network, and no office server of another test on 127.0.0.1:8100 (which the tool
    # would use) stands in for the tool's own.
    if os.geteuid() == 0 and "KESTROVANE_OWN_NETWORK" not in os.environ:
        os.environ["KESTROVANE_OWN_NETWORK"] = "1"
        os.execvp("unshare", ["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                              sys.executable, *sys.argv])
    unittest.main()
