// The Windows lane's real-engine check: starts tessalune.exe, finds the engine's debugging port in
// DevToolsActivePort in the program's profile, and holds the program to what a person gets, over
// the DevTools protocol (playwright-core) and through probe.exe.
//
//   node lane-driver.mjs --port-file PATH --start-address URL --screen WxH --probe PROBE
//        [--launcher WORD]... [--standin-engine ENGINE_MJS] [--facts TEXT] [--results DIR]
//        [--leave-out clipboard=REASON] [--port-file-bound-s S] -- PROGRAM
//
// On Windows the program runs as it is and the real runtime serves it. Here, --launcher puts
// scripts/wine-run in front of the program and the probe, and --standin-engine starts the Chromium
// engine before each start of the program, which then plays the runtime (the browser arguments of
// the machine-wide policy, DevToolsActivePort where the runtime writes it).
//
// Each check prints one line, "ok NAME" or "FAIL NAME: what was seen"; a failure that ends the run
// (the port file never appears, no debugging endpoint, the program gone) prints one such line and
// ends it. Every failing line carries --facts (the runtime's version, the policy values read back),
// and a screenshot of the page goes to --results. Exit status 0 when every check passed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    'port-file': { type: 'string' },
    'start-address': { type: 'string' },
    screen: { type: 'string' },
    probe: { type: 'string' },
    launcher: { type: 'string', multiple: true, default: [] },
    'standin-engine': { type: 'string' },
    facts: { type: 'string', default: '' },
    results: { type: 'string', default: '.' },
    'leave-out': { type: 'string', multiple: true, default: [] },
    'port-file-bound-s': { type: 'string', default: '60' },
  },
});

const program = positionals[0];
const screen = /^(\d+)x(\d+)$/.exec(options.screen ?? '');
if (!program || !options['port-file'] || !options['start-address'] || !screen || !options.probe) {
  process.stderr.write('usage: lane-driver.mjs --port-file PATH --start-address URL --screen WxH --probe PROBE ' +
                       '[--launcher WORD]... [--standin-engine ENGINE] [--facts TEXT] [--results DIR] -- PROGRAM\n');
  process.exit(2);
}
const startAddress = new URL(options['start-address']);
const results = path.resolve(options.results);
fs.mkdirSync(results, { recursive: true });
// Bounds: a loaded machine under Wine takes seconds for what Windows does at once.
const portFileBoundMs = Number(options['port-file-bound-s']) * 1000;
const stepBoundMs = 30000;
// A prompt for a permission the program leaves to the engine keeps a read waiting: this long is
// "not granted".
const ungrantedBoundMs = 3000;
const leftOut = new Map(options['leave-out'].map((entry) => [entry.split('=')[0], entry.slice(entry.indexOf('=') + 1)]));

const facts = options.facts ? ` (${options.facts})` : '';
let failures = 0;
// The page of the start under way: a failing check leaves its picture beside the lines.
let currentPage = null;
function report(name, problem) {
  if (problem) ++failures;
  process.stdout.write(problem ? `FAIL ${name}: ${problem}${facts}\n` : `ok ${name}\n`);
  if (problem && currentPage) currentPage.screenshot({ path: path.join(results, `failure-${failures}.png`) }).catch(() => {});
}

class Fatal extends Error {}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function within(ms, what, promise) {
  let timer;
  const bound = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Fatal(`${what} within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, bound]).finally(() => clearTimeout(timer));
}

// A program of ours, through the launcher, to its end: its status and what it wrote.
function start(file, args, environment = {}) {
  const [command, ...rest] = [...options.launcher, file, ...args];
  const child = spawn(command, rest, {
    env: { ...process.env, ...environment },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = { stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => { output.stdout += chunk; });
  child.stderr.on('data', (chunk) => { output.stderr += chunk; });
  child.output = output;
  child.ended = new Promise((resolve) => child.on('close', (status) => resolve({ status, ...output })));
  return child;
}

async function probe(...args) {
  const { status, stdout } = await start(options.probe, args).ended;
  let answer = null;
  try {
    answer = JSON.parse(stdout.trim().split('\n').pop());
  } catch {
    // an empty or cut answer is told by the status and the text below
  }
  return { status, answer, text: stdout.trim() };
}

// The stand-in's Chromium, started afresh for each start of the program, as the runtime's browser is.
async function standinEngine(folder) {
  if (!options['standin-engine']) return { environment: {}, stop: () => {} };
  const engine = spawn(process.execPath, [options['standin-engine'], '--folder', folder, '--arguments-from-standin'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await within(stepBoundMs, 'the Chromium engine told no port', new Promise((resolve, reject) => {
    let text = '';
    engine.stdout.on('data', (chunk) => {
      text += chunk;
      const found = /"standinPort":(\d+)/.exec(text);
      if (found) resolve(found[1]);
    });
    engine.on('close', () => reject(new Fatal('the Chromium engine ended before it listened')));
  }));
  return { environment: { TESSALUNE_STANDIN_CHROMIUM: port }, stop: () => engine.kill() };
}

// The debugging port, from the first line of the file the engine writes once it listens.
async function debuggingPort(running) {
  const file = options['port-file'];
  for (const end = Date.now() + portFileBoundMs; Date.now() < end;) {
    if (running.exitCode !== null) {
      throw new Fatal(`the program ended (status ${running.exitCode}) before the port file ${file} appeared`);
    }
    const port = fs.existsSync(file) && /^(\d+)\r?\n/.exec(fs.readFileSync(file, 'utf8'));
    if (port) return Number(port[1]);
    await sleep(100);
  }
  throw new Fatal(`the port file never appeared: ${file} after ${portFileBoundMs / 1000} s`);
}

async function connect(port) {
  const { chromium } = await import('playwright-core');
  const browser = await within(stepBoundMs, `no DevTools endpoint answered on 127.0.0.1:${port}`,
                               chromium.connectOverCDP(`http://127.0.0.1:${port}`)).catch((error) => {
    throw new Fatal(error instanceof Fatal ? error.message : `the DevTools endpoint on 127.0.0.1:${port} refused: ${error.message.split('\n')[0]}`);
  });
  const workspacePage = async () => {
    for (const end = Date.now() + stepBoundMs; Date.now() < end; await sleep(200)) {
      const page = browser.contexts().flatMap((context) => context.pages())
        .find((candidate) => candidate.url().startsWith(`${startAddress.origin}/`));
      if (page) return page;
    }
    const seen = browser.contexts().flatMap((context) => context.pages()).map((page) => page.url());
    throw new Fatal(`no page of ${startAddress.host} in the view (pages: ${seen.join(', ') || 'none'})`);
  };
  return { browser, page: await workspacePage() };
}

// Starts the program with its engine and hands the page to `checks`; closes the program's window
// afterwards if it is still there, and keeps what the program wrote.
async function session(name, checks) {
  fs.rmSync(options['port-file'], { force: true });
  const engine = await standinEngine(path.join(results, `${name}-engine`));
  const running = start(program, [], engine.environment);
  let page;
  try {
    const { browser, page: found } = await connect(await debuggingPort(running));
    page = found;
    currentPage = page;
    return await checks({ browser, page, running });
  } catch (error) {
    if (page) await page.screenshot({ path: path.join(results, `${name}-page.png`) }).catch(() => {});
    throw error;
  } finally {
    currentPage = null;
    if (running.exitCode === null) await probe('close', 'webview');
    await within(stepBoundMs, 'the program did not end after its window closed', running.ended).catch(() => running.kill());
    engine.stop();
    const { stdout, stderr } = await running.ended;
    fs.writeFileSync(path.join(results, `${name}-program.txt`), `standard output:\n${stdout}\nstandard error:\n${stderr}`);
  }
}

// The bridge, as a page of the workspace uses it: an entry in window._rpc under the call's id, the
// text to window.external.invoke; the echo is a message event with the very text, and a call's reply
// resolves the entry with null and then clears it.
const bridgeTable = [
  { name: 'plain text, no call', text: 'hello from the page', answered: false },
  { name: 'non-ASCII call', id: 101, text: JSON.stringify({ id: 101, method: 'grüße.日本', params: ['é', '😀'] }), answered: true },
  { name: 'empty text', text: '', answered: false },
  { name: 'large call', id: 102, text: JSON.stringify({ id: 102, method: 'large', params: ['x'.repeat(1 << 20)] }), answered: true },
];

function bridgeCall({ id, text, answered, boundMs }) {
  return new Promise((resolve) => {
    const seen = { echo: null, replyValue: undefined, replied: false, entryAfter: null };
    const settle = () => {
      if (answered) seen.entryAfter = id in window._rpc ? String(window._rpc[id]) : 'deleted';
      resolve(seen);
    };
    const onMessage = (event) => {
      if (seen.echo !== null || event.data !== text) return;
      seen.echo = event.data;
      window.chrome.webview.removeEventListener('message', onMessage);
      if (!answered) setTimeout(settle, 500);
    };
    window.chrome.webview.addEventListener('message', onMessage);
    window._rpc = window._rpc || {};
    if (answered) {
      window._rpc[id] = {
        resolve: (value) => {
          seen.replied = true;
          seen.replyValue = value;
          seen.echoBeforeReply = seen.echo !== null;
          setTimeout(settle, 0);
        },
      };
    }
    window.external.invoke(text);
    setTimeout(settle, boundMs);
  });
}

async function checkBridge(page) {
  for (const row of bridgeTable) {
    const seen = await page.evaluate(bridgeCall, { ...row, boundMs: stepBoundMs });
    const problems = [];
    if (seen.echo !== row.text) problems.push('no echo of the very text');
    if (row.answered && !(seen.replied && seen.replyValue === null && seen.echoBeforeReply)) {
      problems.push(`reply ${seen.replied ? `with ${JSON.stringify(seen.replyValue)}` : 'missing'}${seen.echoBeforeReply === false ? ' before the echo' : ''}`);
    }
    if (row.answered && seen.entryAfter !== 'undefined') problems.push(`entry afterwards ${seen.entryAfter}`);
    report(`bridge: ${row.name}`, problems.join('; '));
  }
}

// Chromium reads the clipboard only for a focused document; a prompt the program left to the
// engine keeps the read waiting, which counts as not granted. A click into the page gives it the
// focus as a person's would; where another window keeps the desktop's (a runner's console in front),
// the engine is told to treat the page as focused.
async function readClipboard(page) {
  await page.bringToFront().catch(() => {});
  await page.mouse.click(5, 5).catch(() => {});
  if (!(await page.evaluate(() => document.hasFocus()))) {
    const session = await page.context().newCDPSession(page);
    await session.send('Emulation.setFocusEmulationEnabled', { enabled: true }).catch(() => {});
  }
  return page.evaluate(async (boundMs) => {
    const read = navigator.clipboard.readText().then(() => 'granted', (error) => `refused: ${error.message}`);
    const waiting = new Promise((resolve) => setTimeout(() => resolve('still waiting (a prompt)'), boundMs));
    return { focused: document.hasFocus(), outcome: await Promise.race([read, waiting]) };
  }, ungrantedBoundMs * 3);
}

async function checkClipboard(page) {
  const own = await readClipboard(page);
  report('clipboard: granted to the workspace without a prompt',
         own.outcome === 'granted' ? '' : `${own.outcome}${own.focused ? '' : ' (the page had no focus)'}`);
  const other = new URL(startAddress);
  other.hostname = `other.${startAddress.hostname}`;
  await page.goto(other.href, { timeout: stepBoundMs }).catch(() => {});
  const foreign = await readClipboard(page);
  report(`clipboard: not granted to ${other.origin}`,
         foreign.outcome === 'granted' ? 'granted' : foreign.focused ? '' : 'the page had no focus, so this says nothing');
  await page.goto(startAddress.href, { timeout: stepBoundMs }).catch(() => {});
}

// The keys that open developer tools, and the context menu's click: neither may bring up anything.
async function checkDevTools(browser, page) {
  await page.bringToFront().catch(() => {});
  for (const keys of ['F12', 'Control+Shift+I', 'Control+Shift+J']) await page.keyboard.press(keys).catch(() => {});
  await page.mouse.click(20, 20, { button: 'right' }).catch(() => {});
  await sleep(2000);
  const session = await browser.newBrowserCDPSession();
  const { targetInfos } = await session.send('Target.getTargets');
  const tools = targetInfos.filter((target) => target.url.startsWith('devtools://'));
  report('developer tools stay off', tools.length ? `opened: ${tools.map((target) => target.url).join(', ')}` : '');
}

async function checkWindow() {
  const client = `${Math.floor(Number(screen[1]) * 0.8)}x${Math.floor(Number(screen[2]) * 0.8)}`;
  const { status, text } = await probe('window', 'webview', String(stepBoundMs), 'caption=Tessalune', `client=${client}`);
  report(`window: class webview, caption Tessalune, client area ${client}`, status === 0 ? '' : `the probe saw ${text || 'nothing'}`);
}

async function firstRun() {
  await session('run', async ({ browser, page, running }) => {
    await within(stepBoundMs, 'the page never reached the start address', (async () => {
      while (page.url() !== startAddress.href) await sleep(100);
    })()).catch(() => {});
    report('the page is at the start address', page.url() === startAddress.href ? '' : `at ${page.url()}`);
    await checkWindow();
    await checkBridge(page);
    if (leftOut.has('clipboard')) {
      process.stdout.write(`left out clipboard: ${leftOut.get('clipboard')}\n`);
    } else {
      await checkClipboard(page);
    }
    await checkDevTools(browser, page);
    await browser.close().catch(() => {});
    // What the page's texts made it write (a text that is no call gets a line) came before.
    const before = { ...running.output };
    const closed = await probe('close', 'webview');
    const ended = await within(stepBoundMs, 'the program did not end after its window closed', running.ended);
    const problems = [];
    if (closed.status !== 0) problems.push(`the probe found no window to close: ${closed.text}`);
    if (ended.status !== 0) problems.push(`status ${ended.status}`);
    const written = ended.stdout.slice(before.stdout.length) + ended.stderr.slice(before.stderr.length);
    if (written) problems.push(`it wrote ${JSON.stringify(written.slice(0, 300))}`);
    report('a close ends with status 0 and writes nothing', problems.join('; '));
  });
}

// The engine's browser process killed from outside: the program tells the person and ends with 1.
async function killedEngineRun() {
  await session('killed-engine', async ({ browser, running }) => {
    const session = await browser.newBrowserCDPSession();
    const { processInfo } = await session.send('SystemInfo.getProcessInfo');
    const main = processInfo.find((info) => info.type === 'browser');
    if (!main) throw new Fatal('the engine named no browser process');
    process.kill(main.id, 'SIGKILL');
    const box = await probe('messagebox', String(stepBoundMs));
    const ended = await within(stepBoundMs, 'the program did not end after the engine was killed', running.ended);
    const problems = [];
    if (box.status !== 0 || !box.answer?.text?.includes('The browser engine has stopped')) problems.push(`box: ${box.text || 'none'}`);
    if (ended.status !== 1) problems.push(`status ${ended.status}`);
    report('a killed engine process: the box, then status 1', problems.join('; '));
  });
}

try {
  await firstRun();
  await killedEngineRun();
} catch (error) {
  report(error instanceof Fatal ? 'the run' : 'the driver', error.message.split('\n')[0]);
}
process.exit(failures ? 1 : 0);
