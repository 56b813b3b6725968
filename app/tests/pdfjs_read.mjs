// Reads a PDF with pdf.js as a browser would before drawing it: the document, then every page's
// operator list (fonts, images, colour spaces and forms resolved). Prints each pdf.js warning and
// exits 1 on any, 2 when the file cannot be read.
//   node pdfjs_read.mjs PDFJS_DIR FILE.pdf [MAX_PAGES]
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import path from "node:path";

const [pdfjsDir, file, maxPagesText] = process.argv.slice(2);
const pdfjs = await import(
  pathToFileURL(path.join(pdfjsDir, "node_modules/pdfjs-dist/legacy/build/pdf.mjs")).href
);
const warnings = [];
const print = console.log.bind(console);
// pdf.js reports what it finds wrong through the console, prefixed "Warning:".
for (const channel of ["log", "warn"]) {
  const original = console[channel];
  console[channel] = (...parts) => {
    const text = parts.join(" ");
    if (text.startsWith("Warning:")) warnings.push(text);
    else original(...parts);
  };
}
try {
  const data = new Uint8Array(readFileSync(file));
  const document = await pdfjs.getDocument({ data, verbosity: pdfjs.VerbosityLevel.WARNINGS, isEvalSupported: false })
    .promise;
  const last = Math.min(document.numPages, Number(maxPagesText || document.numPages));
  for (let n = 1; n <= last; ++n) {
    const page = await document.getPage(n);
    await page.getOperatorList();
    page.cleanup();
  }
  await document.destroy();
  for (const warning of warnings) print(warning);
  print(`${file}: ${last} of ${document.numPages} pages read, ${warnings.length} warnings`);
  process.exit(warnings.length === 0 ? 0 : 1);
} catch (error) {
  for (const warning of warnings) print(warning);
  print(`${file}: pdf.js cannot read it: ${error.message}`);
  process.exit(2);
}
