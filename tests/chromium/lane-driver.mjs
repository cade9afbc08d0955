// The Windows lane's real-engine check: starts tessalune.exe, each start with an AppData folder of its
// own (the program's profile follows it, so no start meets another's browser process), gives the page
// the focus as a person would, and holds the program to what a person gets:
// - the fixture's page reports itself to the fixture's server (site/app.js, --page-report): the start
//   address, the bridge's table and the clipboard; page-report.mjs judges it. That needs no debugging
//   port at all;
// - over the DevTools protocol (playwright-core), from the port the engine writes to DevToolsActivePort
//   in the profile, what only it can do: the developer tools' keys, the page's picture, the engine's
//   browser process killed. Where the port is never written or refused, those are "not run", with the
//   reason, and the page's report still decides the rest;
// - through probe.exe, the window and its close.
//
//   node lane-driver.mjs --appdata-root DIR --page-report FILE --start-address URL --screen WxH --probe PROBE
//        [--focus WORD]... [--launcher WORD]... [--standin-engine ENGINE_MJS] [--break echo|reply]
//        [--facts TEXT] [--results DIR] [--leave-out clipboard=REASON] [--port-file-bound-s S]
//        [--page-bound-s S] -- PROGRAM
//
// On Windows the program runs as it is and the real runtime serves it; --focus is the command that
// brings its window to the front and clicks into it (scripts/lane/focus-window.ps1). Here, --launcher
// puts scripts/wine-run in front of the program and the probe, and --standin-engine starts the
// Chromium engine before each start of the program, which then plays the runtime (the browser
// arguments of the machine-wide policy, DevToolsActivePort where the runtime writes it). --break, for
// the tests here only, drops what the program sends the engine for the page's echoes or for its
// replies, as a program whose echo or reply is broken would.
//
// Each check prints one line: "ok NAME", "FAIL NAME: what was seen" or "not run NAME: why"; a failure
// that ends the run prints one such line and ends it. Every FAIL and "not run" line carries --facts
// (the runtime's version, the policy values read back), and pictures go to --results. Exit status 0
// when no check failed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { judgePage } from './page-report.mjs';

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    'appdata-root': { type: 'string' },
    'page-report': { type: 'string' },
    focus: { type: 'string', multiple: true, default: [] },
    break: { type: 'string' },
    'start-address': { type: 'string' },
    screen: { type: 'string' },
    probe: { type: 'string' },
    launcher: { type: 'string', multiple: true, default: [] },
    'standin-engine': { type: 'string' },
    facts: { type: 'string', default: '' },
    results: { type: 'string', default: '.' },
    'leave-out': { type: 'string', multiple: true, default: [] },
    'port-file-bound-s': { type: 'string', default: '60' },
    'page-bound-s': { type: 'string', default: '240' },
  },
});

const program = positionals[0];
const screen = /^(\d+)x(\d+)$/.exec(options.screen ?? '');
if (!program || !options['appdata-root'] || !options['page-report'] || !options['start-address'] || !screen || !options.probe) {
  process.stderr.write('usage: lane-driver.mjs --appdata-root DIR --page-report FILE --start-address URL --screen WxH ' +
                       '--probe PROBE [--focus WORD]... [--launcher WORD]... [--standin-engine ENGINE] [--facts TEXT] ' +
                       '[--results DIR] -- PROGRAM\n');
  process.exit(2);
}
const startAddress = new URL(options['start-address']);
const results = path.resolve(options.results);
fs.mkdirSync(results, { recursive: true });
// Bounds: a loaded machine under Wine takes seconds for what Windows does at once.
const portFileBoundMs = Number(options['port-file-bound-s']) * 1000;
const stepBoundMs = 30000;
const pageBoundMs = Number(options['page-bound-s']) * 1000;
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
function notRun(name, why) {
  process.stdout.write(`not run ${name}: ${why}${facts}\n`);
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
  const broken = options.break ? await breakingLink(Number(port)) : null;
  return {
    environment: { TESSALUNE_STANDIN_CHROMIUM: String(broken?.port ?? port) },
    stop: () => { engine.kill(); broken?.close(); },
  };
}

// Between the stand-in and the engine: the link's frames (a 32-bit little-endian length, a type byte,
// the payload) passed on, but the program's echoes (a posted message, 0x50) or its replies (a script
// run, 0x45) dropped.
async function breakingLink(enginePort) {
  const dropped = { echo: 0x50, reply: 0x45 }[options.break];
  if (dropped === undefined) throw new Fatal(`--break takes echo or reply, not ${options.break}`);
  const server = net.createServer((program) => {
    const engine = net.connect(enginePort, '127.0.0.1');
    engine.pipe(program);
    let pending = Buffer.alloc(0);
    program.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32LE(0)) {
        const whole = pending.subarray(0, 4 + pending.readUInt32LE(0));
        pending = pending.subarray(whole.length);
        if (whole.readUInt8(4) !== dropped) engine.write(whole);
      }
    });
    program.on('close', () => engine.end());
    engine.on('close', () => program.destroy());
    for (const end of [program, engine]) end.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, close: () => server.close() };
}

// The debugging port, from the first line of the file the engine writes once it listens.
async function debuggingPort(running, file) {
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
        .find((candidate) => /^https:/.test(candidate.url()) && new URL(candidate.url()).hostname.endsWith(startAddress.hostname));
      if (page) return page;
    }
    const seen = browser.contexts().flatMap((context) => context.pages()).map((page) => page.url());
    throw new Fatal(`no page of ${startAddress.host} in the view (pages: ${seen.join(', ') || 'none'})`);
  };
  return { browser, page: await workspacePage() };
}

// The program's AppData as the program is to be given it: under Wine, a path of the Windows side.
const windowsPath = (file) => (options.launcher.length ? `Z:${file.replaceAll('/', '\\')}` : file);

// Starts the program with its engine and an AppData of its own, and hands the start to `checks`;
// closes the program's window afterwards if it is still there, and keeps what the program wrote.
// Wine sets AppData itself in every process it starts, so there it is set by the command prompt
// that starts the program.
async function session(name, checks) {
  const appData = path.join(path.resolve(options['appdata-root']), name);
  fs.rmSync(appData, { recursive: true, force: true });
  fs.mkdirSync(appData, { recursive: true });
  const portFile = path.join(appData, 'tessalune.exe', 'EBWebView', 'DevToolsActivePort');
  const reportFrom = fs.existsSync(options['page-report']) ? fs.statSync(options['page-report']).size : 0;
  const engine = await standinEngine(path.join(results, `${name}-engine`));
  const running = options.launcher.length
    ? start('cmd', ['/c', `set APPDATA=${windowsPath(appData)}&& ${windowsPath(path.resolve(program))}`], engine.environment)
    : start(program, [], { ...engine.environment, APPDATA: appData });
  try {
    return await checks({ running, portFile, reportFrom });
  } finally {
    currentPage = null;
    if (running.exitCode === null) await probe('close', 'webview');
    await within(stepBoundMs, 'the program did not end after its window closed', running.ended).catch(() => running.kill());
    engine.stop();
    const { stdout, stderr } = await running.ended;
    fs.writeFileSync(path.join(results, `${name}-program.txt`), `standard output:\n${stdout}\nstandard error:\n${stderr}`);
  }
}

// What the page reported since `from`, once it said it was done (or the bound passed). Each time it
// asks for the focus, it is given.
async function pageReport(from) {
  const read = () => {
    if (!fs.existsSync(options['page-report'])) return [];
    return fs.readFileSync(options['page-report']).subarray(from).toString('utf8').split('\n').filter(Boolean)
      .flatMap((line) => { try { return [JSON.parse(line)]; } catch { return []; } });
  };
  let asked = 0;
  for (const end = Date.now() + pageBoundMs; Date.now() < end; await sleep(500)) {
    const records = read();
    if (records.some((record) => record.kind === 'done')) break;
    const asking = records.filter((record) => record.kind === 'focus').length;
    for (; asked < asking; ++asked) await giveFocus();
  }
  return read();
}

// The debugging protocol's session with the page, or why there is none.
async function debugging(running, portFile) {
  try {
    return await connect(await debuggingPort(running, portFile));
  } catch (error) {
    if (!(error instanceof Fatal)) throw error;
    return { why: error.message };
  }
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

// The page's focus, given as a person gives it: the window to the front, a click into the page.
async function giveFocus() {
  if (!options.focus.length) return;
  const [command, ...rest] = options.focus;
  const { status, stdout, stderr } = await start(command, rest).ended;
  if (status !== 0) process.stdout.write(`focus: could not give the page the focus: ${(stderr || stdout).trim()}\n`);
}

async function firstRun() {
  await session('run', async ({ running, portFile, reportFrom }) => {
    await checkWindow();
    for (const check of judgePage(await pageReport(reportFrom), startAddress.href)) {
      if (check.name.startsWith('page: clipboard') && leftOut.has('clipboard')) {
        process.stdout.write(`left out ${check.name}: ${leftOut.get('clipboard')}\n`);
      } else if (check.notRun) {
        notRun(check.name, check.notRun);
      } else {
        report(check.name, check.problem && `${check.problem}${check.name === 'page: its report' ? ` to ${options['page-report']} within ${pageBoundMs / 1000} s` : ''}`);
      }
    }
    const { browser, page, why } = await debugging(running, portFile);
    if (why) {
      for (const name of ['developer tools stay off', "the page's picture"]) notRun(name, why);
    } else {
      currentPage = page;
      await page.screenshot({ path: path.join(results, 'page.png') }).then(() => report("the page's picture", ''),
        (error) => report("the page's picture", error.message.split('\n')[0]));
      await checkDevTools(browser, page);
      await browser.close().catch(() => {});
      currentPage = null;
    }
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
  const name = 'a killed engine process: the box, then status 1';
  await session('killed-engine', async ({ running, portFile }) => {
    const { browser, why } = await debugging(running, portFile);
    if (why) {
      notRun(name, why);
      return;
    }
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
    report(name, problems.join('; '));
  });
}

try {
  await firstRun();
  await killedEngineRun();
} catch (error) {
  report(error instanceof Fatal ? 'the run' : 'the driver', error.message.split('\n')[0]);
}
process.exit(failures ? 1 : 0);
