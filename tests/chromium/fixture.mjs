// The workspace fixture (site/) over HTTPS, for the Windows lane's real-engine check: the engine
// reaches it at the workspace's host, mapped to 127.0.0.1 by the hosts file or by browser arguments.
//
//   node fixture.mjs --cert PEM --key PEM [--port N] [--folder DIR] [--wait-bound-s S] [--focus-bound-s S]
//
// Once it listens it prints one JSON line, {"port":N}; when it cannot (the port taken, no right to
// bind it, a certificate it cannot read), one line naming what failed, and it exits with status 1.
// The page is told to play the lane's plan (app.js): it runs the bridge's table, tries the clipboard
// once it has the focus, here and on the other origin, and reports each; how long it waits for an
// echo or a reply, and for the focus, comes from here. What it posts to /report goes to
// DIR/page.jsonl, one line each, which is how the lane learns what the page saw with no debugging
// port at all. It runs until it is stopped.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const site = path.join(path.dirname(fileURLToPath(import.meta.url)), 'site');
const { values: options } = parseArgs({
  options: {
    cert: { type: 'string' },
    key: { type: 'string' },
    port: { type: 'string', default: '443' },
    folder: { type: 'string', default: '.' },
    'wait-bound-s': { type: 'string', default: '30' },
    'focus-bound-s': { type: 'string', default: '30' },
  },
});

function fail(message) {
  process.stderr.write(`fixture: ${message}\n`);
  process.exit(1);
}

if (!options.cert || !options.key) fail('usage: fixture.mjs --cert PEM --key PEM [--port N] [--folder DIR] [--wait-bound-s S] [--focus-bound-s S]');
let tls;
try {
  tls = { cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) };
} catch (error) {
  fail(`cannot read the certificate: ${error.message}`);
}

const pages = {
  '/': ['index.html', 'text/html; charset=utf-8'],
  '/second.html': ['second.html', 'text/html; charset=utf-8'],
  '/app.js': ['app.js', 'text/javascript; charset=utf-8'],
  '/style.css': ['style.css', 'text/css; charset=utf-8'],
};

let server;
try {
  server = https.createServer(tls, (request, response) => {
    if (request.method === 'POST' && request.url === '/report') {
      const chunks = [];
      request.on('data', (chunk) => chunks.push(chunk));
      request.on('end', () => {
        fs.appendFileSync(path.join(options.folder, 'page.jsonl'), Buffer.concat(chunks).toString('utf8') + '\n');
        response.writeHead(204).end();
      });
      return;
    }
    if (request.method === 'GET' && request.url === '/plan.json') {
      response.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      response.end(JSON.stringify({
        plan: 'lane',
        loads: 0,
        waitBoundMs: Number(options['wait-bound-s']) * 1000,
        focusBoundMs: Number(options['focus-bound-s']) * 1000,
      }));
      return;
    }
    const page = pages[request.url];
    if (request.method !== 'GET' || !page) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': page[1], 'cache-control': 'no-store' });
    response.end(fs.readFileSync(path.join(site, page[0])));
  });
} catch (error) {
  fail(`the certificate and key do not make a server: ${error.message}`);
}
server.on('error', (error) => fail(`cannot listen on 127.0.0.1:${options.port}: ${error.code ?? error.message}`));
server.listen(Number(options.port), '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
