// The Linux side of the Chromium-backed stand-in engine. It serves the page fixture over HTTPS at the
// workspace's host, runs a headless Chromium from Debian's package, and links that Chromium's one page
// to the stand-in engine inside tessalune.exe under Wine, over a TCP connection on loopback.
//
//   node engine.mjs --folder DIR --host HOST [--plan NAME] [--chromium PATH] [--screencast]
//   node engine.mjs --folder DIR --arguments-from-standin [--chromium PATH]
//
// Once its servers listen it prints one JSON line, {"standinPort":N,"httpsPort":M}, while Chromium may
// still be starting (the stand-in's frames wait for it); on a failure, one line naming what failed,
// and it exits with status 1.
//
// With --arguments-from-standin it plays the real runtime for the Windows lane's driver
// (tests/chromium/lane-driver.mjs): it serves nothing itself (the lane serves the fixture), starts
// Chromium only once the stand-in has handed it the browser arguments of the machine-wide WebView2
// policy, with those arguments, and hands back Chromium's DevToolsActivePort for the stand-in to
// write into the program's profile, where the real runtime writes it. It prints {"standinPort":N}. In DIR it writes requests.jsonl (each request
// the server got), page.jsonl (each record the page posted to /report) and engine.jsonl (each process
// failure it reported to the stand-in, and how long a hung renderer stayed silent). It ends when its parent
// does, on SIGTERM, SIGINT or SIGHUP, and when the stand-in closes the link; Chromium goes with it.
import { spawnSync } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const site = path.join(path.dirname(fileURLToPath(import.meta.url)), 'site');
// Bounds on each step, so that nothing waits for ever on a Chromium that does not come up.
const launchBoundMs = 20000;
const certificateBoundMs = 10000;
// The renderer is asked to evaluate a constant this often; one that gives no answer within the bound
// is reported unresponsive, and again each bound while it still gives none, as WebView2 does.
const livenessEveryMs = 2000;
const livenessBoundMs = 5000;

const { values: options } = parseArgs({
  options: {
    folder: { type: 'string' },
    host: { type: 'string' },
    plan: { type: 'string', default: 'demo' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
    screencast: { type: 'boolean', default: false },
    'arguments-from-standin': { type: 'boolean', default: false },
  },
});
const asRuntime = options['arguments-from-standin'];

// Once stopping, what goes wrong is only the shutting down itself.
function complain(message) {
  if (!stopping) process.stderr.write(`chromium engine: ${message}\n`);
}

function fail(message) {
  complain(message);
  shutdown(1);
}

let browser;
let standinsLinked = 0;
let stopping = false;
async function shutdown(status) {
  if (stopping) return;
  stopping = true;
  await browser?.close().catch(() => {});
  process.exit(status);
}

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => shutdown(0));
// Orphaned (a test killed outright): nobody is left to stop us, so we stop ourselves.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) shutdown(0);
}, 500).unref();

if (!options.folder || (!options.host && !asRuntime)) {
  fail('usage: engine.mjs --folder DIR (--host HOST [--plan NAME] | --arguments-from-standin)');
}
const folder = path.resolve(options.folder);
fs.mkdirSync(folder, { recursive: true });
const appendLine = (file, record) => fs.appendFileSync(path.join(folder, file), JSON.stringify(record) + '\n');

// A throwaway certificate for the workspace's host, trusted by our Chromium only, by its key's hash.
function makeCertificate() {
  const key = path.join(folder, 'server.key');
  const cert = path.join(folder, 'server.crt');
  const made = spawnSync(
    'openssl',
    ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
     '-subj', `/CN=${options.host}`, '-addext', `subjectAltName=DNS:${options.host}`, '-keyout', key, '-out', cert],
    { encoding: 'utf8', timeout: certificateBoundMs });
  if (made.error || made.status !== 0) {
    fail(`openssl could not make a certificate: ${made.error?.message ?? made.stderr.trim()}`);
  }
  const pem = fs.readFileSync(cert);
  const spki = new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return { key: fs.readFileSync(key), cert: pem, spkiHash: createHash('sha256').update(spki).digest('base64') };
}

const pages = {
  '/': ['index.html', 'text/html; charset=utf-8'],
  '/second.html': ['second.html', 'text/html; charset=utf-8'],
  '/app.js': ['app.js', 'text/javascript; charset=utf-8'],
  '/style.css': ['style.css', 'text/css; charset=utf-8'],
};

// How often the start document was served: a page that a plan had fail knows it came back.
let documentLoads = 0;
let pageReady;

// What a plan's page asks for when it wants its engine to fail under it.
const failures = {
  '/fail/renderer': ({ cdp }) => cdp.send('Page.crash').catch(() => {}),
  // Killed outright from outside, as a driver fault or an update would end it.
  '/fail/browser': async ({ page }) => {
    const session = await page.context().browser().newBrowserCDPSession();
    const { processInfo } = await session.send('SystemInfo.getProcessInfo');
    const main = processInfo.find((process) => process.type === 'browser');
    if (!main) throw new Error('Chromium named no browser process');
    process.kill(main.id, 'SIGKILL');
  },
};

// Every request is written down as the server saw it: the tests look at what reached it.
function serve(request, response) {
  appendLine('requests.jsonl', { method: request.method, url: request.url });
  if (request.method === 'POST' && request.url === '/report') {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      fs.appendFileSync(path.join(folder, 'page.jsonl'), Buffer.concat(chunks).toString('utf8') + '\n');
      response.writeHead(204).end();
    });
    return;
  }
  if (request.method === 'GET' && request.url === '/plan.json') {
    response.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
    response.end(JSON.stringify({ plan: options.plan, loads: documentLoads }));
    return;
  }
  if (request.method === 'POST' && failures[request.url]) {
    response.writeHead(204).end();
    pageReady?.then(failures[request.url]).catch((error) => complain(error.message.split('\n')[0]));
    return;
  }
  const page = pages[request.url];
  if (request.url === '/') ++documentLoads;
  if (request.method !== 'GET' || !page) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'content-type': page[1], 'cache-control': 'no-store' });
  response.end(fs.readFileSync(path.join(site, page[0])));
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

// What WebView2 gives every document before anything else runs: window.chrome.webview, whose
// postMessage hands a JSON-serialisable value to the host, and which raises a "message" event for
// each message the host posts. The binding it posts through is taken off the page's global object.
const webviewScript = `(() => {
  const toHost = globalThis.__tessaluneToHost;
  delete globalThis.__tessaluneToHost;
  class WebView extends EventTarget {
    postMessage(message) { toHost(JSON.stringify(message)); }
  }
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: new WebView(), enumerable: true });
})();`;

// The link's frames, both ways: a 32-bit little-endian length of what follows, a type byte, the
// payload. Texts travel as UTF-16LE, so that the program's strings arrive unit for unit, unpaired
// surrogates included.
const frameType = {
  // from the stand-in (the browser arguments first, once linked)
  addScript: 0x53, navigate: 0x4e, postMessage: 0x50, executeScript: 0x45, bounds: 0x42, input: 0x49, reload: 0x52,
  // to the stand-in
  browserArguments: 0x41,
  // to the stand-in
  message: 0x4d, jsonMessage: 0x4a, screenFrame: 0x46, processFailed: 0x58, devToolsActivePort: 0x44,
};

// COREWEBVIEW2_PROCESS_FAILED_KIND
const failedKind = { browserProcessExited: 0, renderProcessExited: 1, renderProcessUnresponsive: 2 };

function frame(type, payload) {
  const head = Buffer.alloc(5);
  head.writeUInt32LE(payload.length + 1, 0);
  head.writeUInt8(type, 4);
  return Buffer.concat([head, payload]);
}

// The one place where what the program calls becomes what Chromium does.
function toChromium(cdp, page, renderer) {
  const text = (payload) => payload.toString('utf16le');
  // Runs in the page without waiting for its answer, so that the next frame need not wait either: the
  // protocol keeps the commands' order.
  const evaluate = (expression) => {
    cdp.send('Runtime.evaluate', { expression }).catch(() => {});
  };
  return {
    [frameType.addScript]: (payload) => cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: text(payload) }),
    [frameType.navigate]: async (payload) => {
      const url = text(payload);
      const result = await cdp.send('Page.navigate', { url });
      if (result.errorText) complain(`navigating to ${url}: ${result.errorText}`);
    },
    // JSON.stringify writes an unpaired surrogate as an escape, so the page gets the very same units.
    [frameType.postMessage]: (payload) =>
      evaluate(`window.chrome.webview.dispatchEvent(new MessageEvent('message', { data: ${JSON.stringify(text(payload))} }))`),
    [frameType.executeScript]: (payload) => evaluate(text(payload)),
    [frameType.bounds]: (payload) => {
      const width = payload.readUInt32LE(0);
      const height = payload.readUInt32LE(4);
      if (width > 0 && height > 0) return page.setViewportSize({ width, height });
    },
    [frameType.input]: (payload) => forwardInput(cdp, JSON.parse(payload.toString('utf8'))),
    // A hung page's script is stopped first: the new document needs its renderer's thread.
    [frameType.reload]: async () => {
      if (renderer.hung) await cdp.send('Runtime.terminateExecution').catch(() => {});
      return cdp.send('Page.reload');
    },
  };
}

// A person's clicks, wheel turns and typed characters in the view of scripts/run.
function forwardInput(cdp, event) {
  if (event.kind === 'text') return cdp.send('Input.insertText', { text: event.text }).catch(() => {});
  if (event.kind === 'key') {
    return cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', windowsVirtualKeyCode: event.code, key: event.key })
      .then(() => cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', windowsVirtualKeyCode: event.code, key: event.key }))
      .catch(() => {});
  }
  const mouse = { x: event.x, y: event.y, button: 'left', clickCount: 1 };
  if (event.kind === 'wheel') {
    return cdp.send('Input.dispatchMouseEvent', { ...mouse, type: 'mouseWheel', button: 'none', deltaX: 0, deltaY: event.delta })
      .catch(() => {});
  }
  return cdp.send('Input.dispatchMouseEvent', { ...mouse, type: event.kind }).catch(() => {});
}

// Chromium's crashed renderer, and the probe that finds a hung one. A probe still out when the
// renderer crashes is forgotten: the new renderer is asked afresh.
function watchRenderer(cdp, renderer, failed, socket) {
  let probe = 0;
  cdp.on('Inspector.targetCrashed', () => {
    ++probe;
    renderer.hung = false;
    failed(failedKind.renderProcessExited);
  });
  const ask = () => {
    const asked = ++probe;
    const sent = Date.now();
    const reportSilence = () => {
      if (asked !== probe || socket.destroyed) return;
      renderer.hung = true;
      failed(failedKind.renderProcessUnresponsive);
      timer = setTimeout(reportSilence, livenessBoundMs);
    };
    let timer = setTimeout(reportSilence, livenessBoundMs);
    // An error (the document went away meanwhile) is an answer too.
    cdp.send('Runtime.evaluate', { expression: '0' }).catch(() => {}).finally(() => {
      clearTimeout(timer);
      // Chromium going away answers every command too.
      if (asked !== probe || stopping) return;
      if (renderer.hung) appendLine('engine.jsonl', { event: 'answeredAgain', afterMs: Date.now() - sent });
      renderer.hung = false;
      setTimeout(ask, livenessEveryMs);
    });
  };
  setTimeout(ask, livenessEveryMs);
}

// A command line's arguments as Windows splits them for a program, for what matters in browser
// arguments: white space separates, double quotes group and are dropped, a backslash before a quote
// makes it a quote.
function splitArguments(line) {
  const parts = [];
  let part = null;
  let quoted = false;
  for (let i = 0; i < line.length; ++i) {
    const c = line[i];
    if (c === '\\' && line[i + 1] === '"') {
      part = (part ?? '') + '"';
      ++i;
    } else if (c === '"') {
      quoted = !quoted;
      part ??= '';
    } else if (/\s/.test(c) && !quoted) {
      if (part !== null) parts.push(part);
      part = null;
    } else {
      part = (part ?? '') + c;
    }
  }
  if (part !== null) parts.push(part);
  return parts;
}

// The browser arguments the first stand-in hands over, playing the runtime.
let argumentsHandedOver;
const browserArguments = new Promise((resolve) => {
  argumentsHandedOver = resolve;
});

// The stand-in may link up while Chromium is still starting: its frames wait for the page.
function serveStandin(pageReady, standinServer) {
  standinServer.on('connection', (socket) => {
    ++standinsLinked;
    socket.setNoDelay(true);
    const send = (type, payload) => socket.write(frame(type, payload));
    let handlers = {};
    const renderer = { hung: false };
    const failed = (kind) => {
      if (socket.destroyed) return;
      appendLine('engine.jsonl', { event: 'processFailed', kind, at: Date.now() });
      const payload = Buffer.alloc(4);
      payload.writeInt32LE(kind, 0);
      send(frameType.processFailed, payload);
    };
    let queue = pageReady.then(({ cdp, page, devToolsActivePort }) => {
      handlers = toChromium(cdp, page, renderer);
      if (devToolsActivePort) send(frameType.devToolsActivePort, devToolsActivePort);
      watchRenderer(cdp, renderer, failed, socket);
      browser.on('disconnected', () => failed(failedKind.browserProcessExited));
      // A string message keeps its text; any other value reaches the program as JSON only.
      cdp.on('Runtime.bindingCalled', ({ name, payload }) => {
        if (name !== '__tessaluneToHost') return;
        const message = JSON.parse(payload);
        if (typeof message === 'string') send(frameType.message, Buffer.from(message, 'utf16le'));
        else send(frameType.jsonMessage, Buffer.from(payload, 'utf16le'));
      });
      if (!options.screencast) return;
      cdp.on('Page.screencastFrame', ({ data, sessionId }) => {
        send(frameType.screenFrame, Buffer.from(data, 'base64'));
        cdp.send('Page.screencastFrameAck', { sessionId }).catch(() => {});
      });
      return cdp.send('Page.startScreencast', { format: 'jpeg', quality: 85 });
    });
    // One frame at a time, in order: the bridge must be in place before the navigation starts.
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32LE(0)) {
        const length = pending.readUInt32LE(0);
        const type = pending.readUInt8(4);
        const payload = pending.subarray(5, 4 + length);
        pending = pending.subarray(4 + length);
        if (type === frameType.browserArguments) {
          argumentsHandedOver(payload.toString('utf16le'));
          continue;
        }
        queue = queue
          .then(() => {
            if (!handlers[type]) throw new Error(`the stand-in sent a frame of unknown type ${type}`);
            return handlers[type](payload);
          })
          .catch((error) => complain(error.message.split('\n')[0]));
      }
    });
    socket.on('close', () => shutdown(0));
    socket.on('error', () => shutdown(0));
  });
}

// Where Chromium wrote its debugging port, when its arguments asked for one: the first line of
// DevToolsActivePort in its profile, which is the folder playwright made for it.
async function readDevToolsActivePort() {
  const session = await browser.newBrowserCDPSession();
  const { arguments: commandLine } = await session.send('Browser.getBrowserCommandLine');
  const profile = commandLine.find((argument) => argument.startsWith('--user-data-dir='))?.slice(16);
  const file = profile && path.join(profile, 'DevToolsActivePort');
  for (const end = Date.now() + certificateBoundMs; file && Date.now() < end;) {
    if (fs.existsSync(file)) return fs.readFileSync(file);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`Chromium wrote no DevToolsActivePort in ${profile ?? 'a profile it named'}`);
}

async function openPage(chromium, extraArguments) {
  try {
    browser = await chromium.launch({
      executablePath: options.chromium,
      timeout: launchBoundMs,
      args: [
        '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', ...extraArguments,
      ],
    });
  } catch (error) {
    throw new Error(`Chromium at ${options.chromium} did not start: ${error.message.split('\n')[0]}`);
  }
  // Once the stand-in has the page, the program learns of Chromium's end from the view.
  browser.on('disconnected', () => {
    if (standinsLinked === 0) fail('Chromium ended while the page was in use');
  });
  const page = await browser.newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Runtime.enable');
  await cdp.send('Page.enable');
  await cdp.send('Inspector.enable');
  await cdp.send('Runtime.addBinding', { name: '__tessaluneToHost' });
  await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: webviewScript });
  const debugged = extraArguments.some((argument) => argument.startsWith('--remote-debugging-port='));
  return { cdp, page, devToolsActivePort: debugged ? await readDevToolsActivePort() : null };
}

async function main() {
  if (!fs.existsSync(options.chromium)) {
    fail(`no Chromium at ${options.chromium} (scripts/setup installs Debian's chromium)`);
    return;
  }
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch (error) {
    fail(`cannot load playwright-core (${error.message.split('\n')[0]}): scripts/setup installs it, npm ci in tests/chromium`);
    return;
  }
  const standinServer = net.createServer();
  if (asRuntime) {
    const standinPort = await listen(standinServer);
    pageReady = browserArguments.then((line) => openPage(chromium, splitArguments(line)));
    serveStandin(pageReady, standinServer);
    process.stdout.write(JSON.stringify({ standinPort }) + '\n');
    await pageReady;
    return;
  }
  const certificate = makeCertificate();
  const httpsPort = await listen(https.createServer({ key: certificate.key, cert: certificate.cert }, serve));
  const standinPort = await listen(standinServer);
  // The ports are told at once, so that the program under Wine starts while Chromium does.
  pageReady = openPage(chromium, [
    `--host-resolver-rules=MAP ${options.host} 127.0.0.1:${httpsPort}`,
    `--ignore-certificate-errors-spki-list=${certificate.spkiHash}`,
  ]);
  serveStandin(pageReady, standinServer);
  process.stdout.write(JSON.stringify({ standinPort, httpsPort }) + '\n');
  await pageReady;
}

main().catch((error) => fail(error.message.split('\n')[0]));
