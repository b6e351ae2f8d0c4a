"""The service's description for machines (/openapi.json) against a real service: a document
that a maintained validator passes, that equals the committed docs/openapi.json, and whose every
route, sent a minimal valid request and an invalid one, answers with a status and a content type
that it declares for that route."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from service_client import EXAMPLE, Service, post, read

REDOCLY = os.environ.get("KESTROVANE_REDOCLY", "")
REDOCLY_CONFIG = os.environ["KESTROVANE_REDOCLY_CONFIG"]
COMMITTED = os.environ["KESTROVANE_OPENAPI_DOC"]
# Writes the served document over the committed one, for a change of routes or fields.
UPDATE = os.environ.get("KESTROVANE_UPDATE_OPENAPI") == "1"

METHODS = ("get", "head", "post", "put", "patch", "delete")
TOKEN = "openapi-token"
AUTH = {"Authorization": "Bearer " + TOKEN}


def essence(content_type):
    return ";".join(part.strip() for part in content_type.lower().split(";"))


class OpenApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kestrovane-openapi-test-")
        cls.service = Service(environment={"KESTROVANE_AUTH_TOKEN": TOKEN})
        connection = cls.service.connection()
        connection.request("GET", "/openapi.json")
        response = connection.getresponse()
        cls.served = response.read()
        cls.served_type = response.getheader("Content-Type")
        connection.close()
        cls.document = json.loads(cls.served)
        # A PDF of the office's own, for the routes on PDFs.
        status, _, cls.pdf = post(cls.service, "/convert", [("files", "harbour-survey.rtf", read(EXAMPLE))], headers=AUTH)
        assert status == 200, cls.pdf[:300]

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_served_as_json_and_valid(self):
        self.assertEqual(self.served_type, "application/json")
        self.assertEqual(self.document["openapi"], "3.1.0")
        self.assertTrue(REDOCLY and os.access(REDOCLY, os.X_OK),
                        "redocly not found (KESTROVANE_REDOCLY=%r): scripts/install-deps.sh installs it" % REDOCLY)
        path = os.path.join(self.scratch, "openapi.json")
        with open(path, "wb") as file:
            file.write(self.served)
        lint = subprocess.run([REDOCLY, "lint", "--config", REDOCLY_CONFIG, "--max-problems", "1000", path],
                              capture_output=True, text=True, timeout=300, env={**os.environ, "REDOCLY_TELEMETRY": "off",
                                                                                 "REDOCLY_SUPPRESS_UPDATE_NOTICE": "true"})
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)

    def test_equals_the_committed_document(self):
        if UPDATE:
            with open(COMMITTED, "wb") as file:
                file.write(self.served)
        self.assertEqual(read(COMMITTED), self.served,
                         "docs/openapi.json differs from what the service serves: run this test with "
                         "KESTROVANE_UPDATE_OPENAPI=1 and commit the file")

    def test_describes_every_route_of_the_table(self):
        paths = self.document["paths"]
        for path in ("/health", "/version", "/metrics", "/convert", "/openapi.json", "/forms/libreoffice/convert",
                     "/forms/pdfengines/merge", "/forms/pdfengines/metadata/read"):
            self.assertIn(path, paths)
        convert = paths["/convert"]["post"]["requestBody"]["content"]["multipart/form-data"]["schema"]["properties"]
        self.assertEqual(convert["dpi"]["type"], "integer")
        self.assertEqual((convert["dpi"]["minimum"], convert["dpi"]["maximum"], convert["dpi"]["default"]), (10, 1200, 96))
        self.assertEqual(convert["pdfa"]["enum"], ["1b", "2b", "3b"])
        self.assertEqual(convert["metadata"]["type"], "array")
        self.assertEqual(convert["open-password"]["format"], "password")
        # What a request may not name on the service's machine is no field of it.
        self.assertNotIn("open-password-file", convert)
        peer = paths["/forms/libreoffice/convert"]["post"]["requestBody"]["content"]["multipart/form-data"]["schema"]
        self.assertEqual(peer["properties"]["pdfa"]["enum"], ["PDF/A-1b", "PDF/A-2b", "PDF/A-3b"])
        self.assertEqual(peer["properties"]["quality"]["maximum"], 100)
        self.assertEqual(peer["properties"]["exportFormFields"]["type"], "boolean")
        for operation in (paths["/convert"]["post"], paths["/forms/libreoffice/convert"]["post"]):
            for property_ in operation["requestBody"]["content"]["multipart/form-data"]["schema"]["properties"].values():
                self.assertTrue(property_["description"], operation["operationId"])
        error = paths["/convert"]["post"]["responses"]["415"]["content"]["application/json"]["schema"]["$ref"]
        self.assertEqual(error, "#/components/schemas/Error")
        self.assertIn("timeout", self.document["components"]["schemas"]["Error"]["properties"]["error"]["properties"]
                      ["code"]["examples"])

    def form_of(self, path):
        """A minimal valid form for a route's fields: the documents, and what each PDF task needs."""
        if not path.startswith("/forms/pdfengines/"):
            return [("files", "harbour-survey.rtf", read(EXAMPLE))], []
        files = [("files", "one.pdf", self.pdf)]
        task = path[len("/forms/pdfengines/"):]
        fields = {"split": [("splitMode", "pages"), ("splitSpan", "1")], "encrypt": [("userPassword", "secret")],
                  "metadata/write": [("metadata", '{"Title": "A title"}')]}.get(task, [])
        if task == "embed":
            files.append(("embeds", "note.txt", b"attached"))
        return files, fields

    def ended_job(self):
        """The id of a job of the harbour survey that has ended: for the routes of one job."""
        status, _, body = post(self.service, "/jobs", [("files", "harbour-survey.rtf", read(EXAMPLE))], headers=AUTH)
        assert status == 202, body[:300]
        job = json.loads(body)["id"]
        for _ in range(600):
            connection = self.service.connection()
            connection.request("GET", "/jobs/" + job, headers=AUTH)
            state = json.loads(connection.getresponse().read())["state"]
            connection.close()
            if state in ("done", "failed"):
                return job
            time.sleep(0.1)
        raise AssertionError("the job did not end: " + state)

    def send(self, method, path, operation, variant):
        """variant: valid, bad-field (a field the route lacks), not-a-form, wrong-method, or no-credential."""
        headers = {} if variant == "no-credential" else AUTH
        form = "requestBody" in operation
        if "{id}" in path:
            path = path.replace("{id}", self.ended_job())
        connection = self.service.connection()
        try:
            if form and variant != "not-a-form":
                files, fields = self.form_of(path)
                if variant == "bad-field":
                    fields = fields + [("no-such-field", "x")]
                return post(self.service, path, files, fields, headers=headers, connection=connection)
            if variant == "not-a-form":
                connection.request("POST", path, b"text", {"Content-Type": "text/plain", **headers})
            else:
                connection.request("PATCH" if variant == "wrong-method" else method.upper(), path, headers=headers)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def check(self, path, operation, status, headers, body):
        responses = operation["responses"]
        where = "%s answered %d %r" % (path, status, body[:200])
        declared = responses.get(str(status))
        if declared is None:
            # A route described as answering anything.
            self.assertIn("default", responses, where + ": a status that it does not declare")
            return
        if "content" not in declared:
            self.assertEqual(body, b"", where + ": a body where it declares none")
            return
        self.assertIn(essence(headers.get("Content-Type", "")), [essence(type_) for type_ in declared["content"]], where)
        for header in declared.get("headers", {}):
            self.assertIn(header.lower(), {name.lower() for name in headers}, where)

    def test_real_answers_match_it(self):
        checked = 0
        for path, item in self.document["paths"].items():
            for method, operation in item.items():
                if method not in METHODS:
                    continue
                form = "requestBody" in operation
                variants = ["valid", "no-credential"] + (["bad-field", "not-a-form"] if form else ["wrong-method"])
                for variant in variants:
                    with self.subTest(method=method, path=path, variant=variant):
                        status, headers, body = self.send(method, path, operation, variant)
                        described = "default" not in operation["responses"]
                        if variant == "valid" and not form and described:
                            self.assertLess(status, 400, (path, body[:200]))
                        if variant == "no-credential":
                            self.assertEqual(status == 401, bool(operation["security"]), (path, status, body[:200]))
                        if variant == "bad-field":
                            self.assertEqual(status, 400, (path, body[:200]))
                        self.check(path, operation, status, headers, body)
                        checked += 1
        self.assertGreaterEqual(checked, 3 * len(self.document["paths"]))

if __name__ == "__main__":
    unittest.main()
