// One request with Node's built-in fetch, which sends the whole body before it reads an answer.
// Its argument: {url, method, headers} and {text}, a file sent as plain text, or for a form the
// file's {path} or {bytes} and {name}; {output}: a file for the answer's body. It prints {status, body} (the body's start), or
// {error, cause} when fetch fails.
import { readFileSync, writeFileSync } from "node:fs";

const request = JSON.parse(process.argv[2]);
let body;
if (request.text) {
  body = readFileSync(request.text, "utf8");
} else {
  body = new FormData();
  const content = request.path ? readFileSync(request.path) : new Uint8Array(request.bytes);
  body.append("files", new Blob([content]), request.name);
}
try {
  const response = await fetch(request.url, { method: request.method ?? "POST", headers: request.headers ?? {}, body });
  const answer = Buffer.from(await response.arrayBuffer());
  if (request.output) writeFileSync(request.output, answer);
  console.log(JSON.stringify({ status: response.status, body: answer.toString("latin1", 0, 4000) }));
} catch (error) {
  console.log(JSON.stringify({ error: String(error), cause: String(error.cause?.code ?? error.cause ?? "") }));
}
