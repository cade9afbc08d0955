// The workspace fixture: a small single-page app that reads its route from the address's fragment,
// calls the host through the bridge the way the workspace does (an entry in window._rpc first, then
// window.external.invoke), shows each call, echo and reply, and posts what it saw to /report.
// The server tells it which plan to play, and may bound its waits otherwise.
'use strict';

// How long the page waits for an echo or a reply, or a burst for all of its replies, before it gives
// up and says so: hang protection only, well past what a loaded machine takes.
let waitBoundMs = 30000;
const burstBoundMs = 60000;

window._rpc = window._rpc || {};

async function report(record) {
  await fetch('/report', { method: 'POST', body: JSON.stringify(record) });
}

function show(who, what, kind) {
  const row = document.querySelector('#log tbody').insertRow();
  row.className = kind;
  row.insertCell().textContent = who;
  row.insertCell().textContent = what.length > 160 ? `${what.slice(0, 160)}\u2026 (${what.length} characters)` : what;
  while (document.querySelector('#log tbody').rows.length > 22) document.querySelector('#log tbody').deleteRow(0);
}

// Every message event of window.chrome.webview, in arrival order.
const echoes = [];
let echoWaiters = [];
window.chrome.webview.addEventListener('message', (event) => {
  echoes.push(event.data);
  show('host \u2192 page (echo)', String(event.data), 'host');
  const waiters = echoWaiters;
  echoWaiters = [];
  for (const wake of waiters) wake();
});

function bounded(promise, what, boundMs = waitBoundMs) {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ timedOut: what }), boundMs);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Resolves once `count` message events have arrived.
function echoesReach(count) {
  if (echoes.length >= count) return Promise.resolve();
  return new Promise((resolve) => echoWaiters.push(resolve)).then(() => echoesReach(count));
}

let replies = 0;

// A call as the workspace makes one: its entry under the id first, then the text to the host. The
// entry notes how many echoes had arrived when the reply came.
function invoke(id, text) {
  const echoesBefore = echoes.length;
  const answered = new Promise((resolve) => {
    window._rpc[id] = {
      resolve: (value) => {
        ++replies;
        resolve({ value, echoesAtReply: echoes.length - echoesBefore });
      },
      reject: (error) => resolve({ rejected: String(error) }),
    };
  });
  show('page \u2192 host', text, 'page');
  window.external.invoke(text);
  return { echoesBefore, answered };
}

// Makes one call and says what became of it: its echo, its reply and its entry afterwards.
async function callAndCheck(id, text) {
  const { echoesBefore, answered } = invoke(id, text);
  const outcome = await bounded(answered, 'reply');
  const entryAfter = id in window._rpc ? (window._rpc[id] === undefined ? 'undefined' : 'still set') : 'deleted';
  const reply = {
    echoes: echoes.length - echoesBefore,
    echoIdentical: echoes[echoesBefore] === text,
    echoBeforeReply: (outcome.echoesAtReply ?? 0) >= 1,
    resolvedWith: 'value' in outcome ? JSON.stringify(outcome.value) : null,
    entryAfter,
    timedOut: outcome.timedOut ?? null,
  };
  show('host ran the reply', `window._rpc[${id}] resolved with ${reply.resolvedWith}, then ${entryAfter}`, 'host');
  return reply;
}

// A text that is no call: its echo comes, and no reply. A guard entry under the id the text looks
// like catches a reply to it; the call after it, answered in turn, shows that none was on the way.
async function noCallAndCheck(text, guardId, followingId) {
  const echoesBefore = echoes.length;
  let guardResolved = false;
  if (guardId !== undefined) window._rpc[guardId] = { resolve: () => { guardResolved = true; }, reject: () => {} };
  const repliesBefore = replies;
  show('page \u2192 host', text, 'page');
  window.external.invoke(text);
  const echoed = await bounded(echoesReach(echoesBefore + 1), 'echo');
  const following = await callAndCheck(followingId, JSON.stringify({ id: followingId, method: 'after.noCall' }));
  if (guardId !== undefined) delete window._rpc[guardId];
  show('page', `no reply to \u201c${text}\u201d, while the call after it was answered`, 'page');
  return {
    echoes: echoes.length - echoesBefore - following.echoes,
    echoIdentical: echoes[echoesBefore] === text,
    timedOut: echoed?.timedOut ?? following.timedOut,
    repliesToIt: replies - repliesBefore - (following.resolvedWith === 'null' ? 1 : 0),
    guardResolved,
  };
}

const megabyteCall = JSON.stringify({ id: 5, method: 'document.save', params: ['x'.repeat(1 << 20)] });

// The texts a page may send. `id` is what the reply names the call by, as the page's own number
// (the largest ids round like the reply script's literal does); `guard` marks a text that is no call.
const texts = [
  { name: 'Ascii', text: '{"id":1,"method":"workspace.open","params":["inbox",1,null,{"a":[true]}]}', id: 1 },
  { name: 'Accented', text: '{"id":2,"method":"note.save","params":["Cr\u00e8me br\u00fbl\u00e9e \u00e0 la Zo\u00eb, \u0141\u00f3d\u017a"]}', id: 2 },
  { name: 'Emoji', text: '{"id":3,"method":"chat.send","params":["\u{1F44B}\u{1F3FD} \u{1F1EB}\u{1F1F7} \u{1F468}\u200D\u{1F469}\u200D\u{1F467}"]}', id: 3 },
  { name: 'LoneSurrogate', text: '{"id":4,"method":"text.put","params":["\uD800 high alone, low alone \uDC00"]}', id: 4 },
  { name: 'MegabyteCall', text: megabyteCall, id: 5 },
  { name: 'NegativeId', text: '{"id":-42,"method":"m"}', id: -42 },
  { name: 'NoId', text: '{"method":"m","params":[]}', id: 0 },
  { name: 'NullText', text: 'null', id: 0 },
  { name: 'KeysInCapitals', text: '{"ID":6,"METHOD":"m","PARAMS":[6]}', id: 6 },
  { name: 'RepeatedIdLaterWins', text: '{"id":7,"id":8,"method":"m"}', id: 8 },
  { name: 'LaterNullIdIgnored', text: '{"id":9,"id":null}', id: 9 },
  { name: 'WhiteSpaceAround', text: ' \r\n\t{"id":10}\n ', id: 10 },
  { name: 'LargestId', text: '{"id":9223372036854775807,"method":"m"}', id: 9223372036854775807 },
  { name: 'SmallestId', text: '{"id":-9223372036854775808,"method":"m"}', id: -9223372036854775808 },
  { name: 'NotJson', text: 'hello, host', guard: 0 },
  { name: 'IdWithFraction', text: '{"id":11.0,"method":"m"}', guard: 11 },
  { name: 'IdWithExponent', text: '{"id":12e0,"method":"m"}', guard: 12 },
  { name: 'IdAsString', text: '{"id":"13","method":"m"}', guard: 13 },
  { name: 'IdBeyondRange', text: '{"id":9223372036854775808,"method":"m"}', guard: 9223372036854775808 },
  { name: 'TextAfterTheCall', text: '{"id":14} and more', guard: 14 },
  { name: 'Array', text: '[{"id":15}]', guard: 15 },
  { name: 'Empty', text: '', guard: 0 },
];

async function playTexts() {
  let following = 100;
  for (const { name, text, id, guard } of texts) {
    const outcome = guard === undefined ? await callAndCheck(id, text) : await noCallAndCheck(text, guard, ++following);
    await report({ kind: 'case', name, call: guard === undefined, length: text.length, ...outcome });
  }
}

async function playBurst(count) {
  const ids = Array.from({ length: count }, (_, i) => i + 1);
  const resolved = [];
  const echoesBefore = echoes.length;
  const started = performance.now();
  const answers = ids.map((id) => new Promise((resolve) => {
    window._rpc[id] = { resolve: (value) => { resolved.push(id); resolve(value); }, reject: () => {} };
  }));
  const sent = ids.map((id) => JSON.stringify({ id, method: 'burst.call', params: [id] }));
  for (const text of sent) window.external.invoke(text);
  const values = await bounded(Promise.all(answers), 'replies', burstBoundMs);
  const ms = performance.now() - started;
  const got = echoes.slice(echoesBefore);
  show('page', `${resolved.length} of ${count} calls resolved in ${ms.toFixed(0)} ms`, 'page');
  await report({
    kind: 'burst',
    calls: count,
    resolved: resolved.length,
    inOrder: resolved.every((id, i) => id === ids[i]),
    allNull: Array.isArray(values) && values.every((value) => value === null),
    echoesInOrder: got.length === count && got.every((text, i) => text === sent[i]),
    entriesCleared: ids.every((id) => window._rpc[id] === undefined),
    ms: Math.round(ms),
    callsPerSecond: Math.round((count * 1000) / ms),
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What scripts/run shows: a few calls, one at a time, and a text that is no call.
async function playDemo() {
  const calls = [
    '{"id":1,"method":"workspace.ready","params":[]}',
    '{"id":2,"method":"clipboard.readText","params":["text/plain"]}',
    '{"id":3,"method":"window.setBadge","params":[3,"unread \u2709"]}',
  ];
  for (const [i, text] of calls.entries()) {
    await pause(700);
    await callAndCheck(i + 1, text);
  }
  await pause(700);
  await noCallAndCheck('this is not a call', undefined, 4);
}

// The Windows lane's plan: a table of the bridge (a plain text, non-ASCII calls, an empty text, a 1 MB
// call), then the clipboard, read once the page has the focus (a read without it is refused before
// any permission is asked), on the workspace and then on the other origin. Each is reported, so that
// the report alone proves the bridge, the start address and the permission policy on the real engine.
const laneTable = ['NotJson', 'Accented', 'Emoji', 'Empty', 'MegabyteCall'];

// Without the focus the page asks for it (the lane's driver then gives it as a person would) and
// waits.
async function readClipboard(focusBoundMs) {
  if (!document.hasFocus()) await report({ kind: 'focus', origin: location.origin });
  for (const end = Date.now() + focusBoundMs; !document.hasFocus() && Date.now() < end;) await pause(200);
  if (!document.hasFocus()) return { focused: false, outcome: 'not tried: the page never had the focus' };
  const read = navigator.clipboard.readText().then(() => 'granted', (error) => `refused: ${error.message}`);
  // A prompt the program left to the engine keeps the read waiting: that is "not granted".
  const waiting = pause(9000).then(() => 'still waiting (a prompt)');
  return { focused: true, outcome: await Promise.race([read, waiting]) };
}

async function playLane(focusBoundMs) {
  if (location.hostname.startsWith('other.')) {
    await report({ kind: 'clipboard', origin: location.origin, ...(await readClipboard(focusBoundMs)) });
    return true;
  }
  let following = 100;
  for (const { name, text, id, guard } of texts.filter((row) => laneTable.includes(row.name))) {
    const outcome = guard === undefined ? await callAndCheck(id, text) : await noCallAndCheck(text, guard, ++following);
    await report({ kind: 'case', name, call: guard === undefined, length: text.length, ...outcome });
  }
  await report({ kind: 'clipboard', origin: location.origin, ...(await readClipboard(focusBoundMs)) });
  const other = new URL(location.href);
  other.hostname = `other.${location.hostname}`;
  other.hash = '#/lane-other';
  location.assign(other.href);
  return false;
}

const failingPlans = ['renderer-crash', 'hang', 'browser-exit'];

async function failEngine(plan) {
  if (plan === 'hang') {
    await report({ kind: 'hanging' });
    // Never yields: the renderer's thread answers nobody until the script is stopped.
    for (;;);
  }
  await fetch(plan === 'renderer-crash' ? '/fail/renderer' : '/fail/browser', { method: 'POST' });
}

async function start() {
  const [route, query = ''] = location.hash.replace(/^#/, '').split('?');
  const parameters = new URLSearchParams(query);
  document.getElementById('where').textContent = [
    `${location.origin}${location.pathname}`,
    `route ${route}`,
    `partner_uuid ${parameters.get('partner_uuid')}`,
    `local_login ${parameters.get('local_login')}`,
    `bridge ${firstScriptSaw.bridge ? 'in place' : 'missing'} before the page's first script`,
  ].join('  \u00b7  ');
  const page = document.body.dataset.page;
  await report({
    kind: 'loaded',
    page,
    href: location.href,
    route,
    parameters: [...parameters.keys()].join(','),
    partnerUuid: parameters.get('partner_uuid'),
    localLogin: parameters.get('local_login'),
    bridgeAtFirstScript: firstScriptSaw.bridge,
    webviewAtFirstScript: firstScriptSaw.webview,
  });
  const { plan, loads, ...bounds } = await (await fetch('/plan.json')).json();
  waitBoundMs = bounds.waitBoundMs ?? waitBoundMs;
  if (plan === 'lane') {
    if (!(await playLane(bounds.focusBoundMs ?? waitBoundMs))) return;
  } else if (page === 'second') {
    await report({ kind: 'call', page, ...(await callAndCheck(21, '{"id":21,"method":"second.page","params":[]}')) });
  } else if (plan === 'navigation') {
    await report({ kind: 'call', page, ...(await callAndCheck(20, '{"id":20,"method":"first.page","params":[]}')) });
    location.assign('/second.html');
    return;
  } else if (plan === 'texts') {
    await playTexts();
  } else if (plan === 'burst') {
    await playBurst(1000);
  } else if (plan === 'demo') {
    await playDemo();
  } else if (failingPlans.includes(plan)) {
    // The bridge works on each load; on the first, the page then has its engine fail under it.
    const id = 30 + loads;
    const outcome = await callAndCheck(id, JSON.stringify({ id, method: 'failing.page', params: [loads] }));
    await report({ kind: 'call', page, load: loads, ...outcome });
    if (loads === 1) {
      await failEngine(plan);
      return;
    }
  }
  await report({ kind: 'done', page });
}

start().catch((error) => report({ kind: 'error', message: String(error) }));
