// Runs a page's connectivity probe on a fake clock with fake images.
// Usage: node probe_harness.js <probe script file> <scenario file>; the scenario runs in the
// page's context with advance(ms), images (created in order), and may define `viewer` or
// `globalBridge`. Prints {reports: [[time, status]], logs, srcs} as JSON.
'use strict';
const fs = require('fs');
const vm = require('vm');

let now = 0;
const timers = [];
const images = [];
const reports = [];
const logs = [];
class Image {
  set src(v) { this._src = v; images.push(this); }
  get src() { return this._src; }
}
const sandbox = {
  Image,
  Date: { now: () => 1700000000000 + now },
  console: { log: (m) => logs.push(String(m)) },
  setTimeout: (fn, ms) => { const t = { at: now + ms, fn }; timers.push(t); return t; },
  clearTimeout: (t) => { if (t) t.cancelled = true; },
  images,
  report: (s) => reports.push([now, s]),
};
sandbox.window = sandbox;
sandbox.advance = (ms) => {
  const end = now + ms;
  for (;;) {
    const due = timers.filter((t) => !t.cancelled && !t.done && t.at <= end).sort((a, b) => a.at - b.at)[0];
    if (!due) break;
    now = due.at;
    due.done = true;
    due.fn();
  }
  now = end;
};
vm.createContext(sandbox);
const scenario = fs.readFileSync(process.argv[3], 'utf8');
// A scenario's first line may set up the page before the probe runs ("//before" block).
const [before, after] = scenario.includes('//after') ? scenario.split('//after') : ['', scenario];
vm.runInContext(before, sandbox);
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), sandbox);
vm.runInContext(after, sandbox);
process.stdout.write(JSON.stringify({ reports, logs, srcs: images.map((i) => i.src), done: sandbox._networkDetectDone,
                                      done3d: sandbox._3d_networkDetectDone }));
