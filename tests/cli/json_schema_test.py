#!/usr/bin/env python3
"""The --json report of real runs (a conversion with a failure, a split, page images) against
docs/kestrovane-json.schema.json. Each run starts its own office server and stops it at its end."""
import json
import os
import subprocess
import tempfile
import unittest

import jsonschema

TOOL = os.environ["KESTROVANE_TOOL"]
CORPUS = os.environ["KESTROVANE_CORPUS"]
SCHEMA = os.environ["KESTROVANE_SCHEMA"]


class JsonSchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)
        cls.scratch = tempfile.TemporaryDirectory()
        # A runtime folder of the test's own: no warm server of the user's is found or left.
        cls.environment = dict(os.environ, XDG_RUNTIME_DIR=cls.scratch.name)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def report(self, *arguments, exit_code=0):
        outdir = tempfile.mkdtemp(dir=self.scratch.name)
        run = subprocess.run([TOOL, "convert", "--json", "--keep-server", "0", "--outdir", outdir, *arguments],
                             capture_output=True, text=True, env=self.environment, timeout=300)
        self.assertEqual(run.returncode, exit_code, run.stderr)
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        for line in lines:
            self.validator.validate(line)
        self.assertEqual(lines[-1]["type"], "summary")
        return lines[:-1]

    def test_a_conversion_and_a_failure(self):
        converted, failed = self.report(os.path.join(CORPUS, "tables.docx"), os.path.join(CORPUS, "encrypted.docx"),
                                        "--jobs", "1", exit_code=1)
        self.assertEqual(converted["status"], "converted")
        self.assertEqual(failed["error"]["code"], "password-required")

    def test_a_split(self):
        (split,) = self.report(os.path.join(CORPUS, "three-slides.pptx"), "--split", "pages")
        self.assertEqual(len(split["outputs"]), 3)

    def test_page_images(self):
        (images,) = self.report(os.path.join(CORPUS, "three-slides.pptx"), "--to", "png")
        self.assertEqual(len(images["outputs"]), 3)

    def test_the_schema_refuses_what_the_tool_never_writes(self):
        line = {"schema": 1, "type": "document", "input": "a.docx", "outputs": ["a.pdf"], "status": "converted",
                "pages": 1, "bytes": 10, "fonts": {"missing": [], "substituted": []}, "seconds": {"total": 1.0},
                "server": "127.0.0.1:8100", "attempts": 1, "error": None}
        self.validator.validate(line)
        for wrong in ({"error": {"code": "timeout", "message": "Timeout after 5 s"}}, {"outputs": []},
                      {"status": "done"}, {"fonts": "none"}, {"fonts": {"missing": ["Calibri"], "substituted": []}},
                      {"error": {"code": "no-such-code", "message": ""}, "status": "failed",
                                                     "outputs": []}):
            with self.subTest(wrong=wrong):
                self.assertFalse(self.validator.is_valid({**line, **wrong}))


if __name__ == "__main__":
    unittest.main()
