// Documented calls of two real clients of the peer, unchanged: chromiumly and gotenberg-js-client.
// Its argument: {endpoint, modules (the folder that npm installed them into), document (a
// document to convert), pdf, xml, output (a folder)}. Each call's answer goes to OUTPUT/NAME
// (.pdf, or .txt for the metrics and the bookmarks read); it prints {NAME: "ok" or the error}.
import { createRequire } from "node:module";
import { createWriteStream, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { pipeline } from "node:stream/promises";

const options = JSON.parse(process.argv[2]);
const require = createRequire(join(options.modules, "package.json"));
const { Chromiumly, LibreOffice, PDFEngines, System } = require("chromiumly");
const client = require("gotenberg-js-client");

Chromiumly.configure({ endpoint: options.endpoint });

const calls = {
  "libreoffice-owner-only": () =>
    LibreOffice.convert({ files: [options.document], ownerPassword: "o", allowPrinting: false, allowCopying: false }),
  "encrypt-owner-only": () =>
    PDFEngines.encrypt({ files: [options.pdf], options: { ownerPassword: "o", allowModifying: false } }),
  "merge-user-password": () => PDFEngines.merge({ files: [options.pdf, options.pdf], userPassword: "u" }),
  "embed-with-metadata": () =>
    PDFEngines.embed({
      files: [options.pdf],
      embeds: [options.xml],
      embedsMetadata: { [basename(options.xml)]: { mimeType: "text/xml", relationship: "Data" } },
    }),
  "rotate": () => PDFEngines.rotate({ files: [options.pdf], angle: 90 }),
  "watermark-text": () =>
    PDFEngines.watermark({ files: [options.pdf], watermark: { source: "text", expression: "DRAFT", options: { rotation: 0 } } }),
  "stamp-text": () =>
    PDFEngines.stamp({ files: [options.pdf], stamp: { source: "text", expression: "Approved", pages: "1", options: { rotation: 0 } } }),
  "bookmarks-write": () =>
    PDFEngines.writeBookmarks({ files: [options.pdf], bookmarks: [{ title: "Survey", page: 1, children: [] }] }),
  "bookmarks-read": () => PDFEngines.readBookmarks([options.pdf]),
  "metrics": async () => Buffer.from(await System.getPrometheusMetrics()),
  // Each file under a field named after it; the office route's path as the peer's 8.x line has it.
  "js-client-office": async () => {
    const toPdf = client.pipe(
      client.gotenberg(options.endpoint),
      client.convert,
      client.office,
      client.adjust({ url: options.endpoint + "/forms/libreoffice/convert" }),
      client.please,
    );
    return toPdf({ [basename(options.document)]: "file://" + options.document });
  },
};

// The answers that are no PDFs.
const TEXT_ANSWERS = ["metrics", "bookmarks-read"];

const results = {};
for (const [name, call] of Object.entries(calls)) {
  try {
    const answer = await call();
    const path = join(options.output, name + (TEXT_ANSWERS.includes(name) ? ".txt" : ".pdf"));
    if (Buffer.isBuffer(answer)) writeFileSync(path, answer);
    else if (typeof answer === "string") writeFileSync(path, answer);
    else await pipeline(answer, createWriteStream(path));
    results[name] = "ok";
  } catch (error) {
    results[name] = String(error?.message ?? error);
  }
}
console.log(JSON.stringify(results));
