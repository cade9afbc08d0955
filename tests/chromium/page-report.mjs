// What the fixture's page reported of one start of the program (site/app.js, the lane's plan), held to
// what a person must get: the page at the start address, each row of the bridge's table echoed as
// sent and a call answered after its echo (its entry in window._rpc resolved with null, then cleared),
// a text that is no call never answered; the clipboard granted to the workspace and not to the other
// origin. Each check: { name, problem } ('' when it held), or { name, notRun } where the page could not
// try it (it never had the focus). A page that reported nothing is one check.

const table = ['NotJson', 'Accented', 'Emoji', 'Empty', 'MegabyteCall'];

function bridgeProblem(record) {
  const problems = [];
  // A text that is no call is followed by a call, whose reply shows that none was on the way to it.
  if (record.timedOut) problems.push(!record.call && record.timedOut === 'reply' ? 'the call after it got no reply in time' : `no ${record.timedOut} in time`);
  if (record.echoes !== 1 || !record.echoIdentical) problems.push(`${record.echoes} echoes${record.echoIdentical ? '' : ', none the very text'}`);
  if (record.call) {
    if (record.resolvedWith !== 'null' && record.resolvedWith !== null) problems.push(`resolved with ${record.resolvedWith}`);
    else if (record.echoes >= 1 && !record.echoBeforeReply) problems.push('the reply before the echo');
    if (record.entryAfter !== 'undefined') problems.push(`its entry afterwards ${record.entryAfter}`);
  } else if (record.repliesToIt || record.guardResolved) {
    problems.push('answered, though it is no call');
  }
  return problems.join('; ');
}

export function judgePage(records, startAddress) {
  if (!records.length) return [{ name: "page: its report", problem: 'the page never reported' }];
  const start = new URL(startAddress);
  const other = new URL(start);
  other.hostname = `other.${start.hostname}`;
  const checks = [];
  const loaded = records.find((record) => record.kind === 'loaded' && record.page === 'start');
  checks.push({
    name: 'page: at the start address',
    problem: !loaded ? 'the page never reported' : loaded.href === start.href ? '' : `at ${loaded.href}`,
  });
  for (const name of table) {
    const record = records.find((candidate) => candidate.kind === 'case' && candidate.name === name);
    checks.push({ name: `page: bridge: ${name}`, problem: record ? bridgeProblem(record) : 'never reported' });
  }
  for (const [origin, wanted] of [[start.origin, true], [other.origin, false]]) {
    const name = `page: clipboard ${wanted ? '' : 'not '}granted to ${origin}`;
    const record = records.find((candidate) => candidate.kind === 'clipboard' && candidate.origin === origin);
    if (!record) checks.push({ name, problem: 'never reported' });
    else if (!record.focused) checks.push({ name, notRun: record.outcome });
    else checks.push({ name, problem: (record.outcome === 'granted') === wanted ? '' : record.outcome });
  }
  const error = records.find((record) => record.kind === 'error');
  if (error) checks.push({ name: 'page: its script', problem: error.message });
  return checks;
}
