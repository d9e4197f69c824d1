// Loads globe page scripts into a fresh `vm` context, as the page's one inline script would run
// them, with stand-ins for what the browser and the program provide. Not a test itself.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const root = process.env.VELMAR_SOURCE_DIR || path.resolve(__dirname, '../../..');

// A bridge that records every slot call; query slots answer from `answers`.
function recordingBridge(answers) {
  const calls = [];
  return new Proxy({calls}, {
    get(target, prop) {
      if (prop === 'calls') return calls;
      if (typeof prop !== 'string') return undefined;
      return (...args) => {
        if (answers && Object.prototype.hasOwnProperty.call(answers, prop) && typeof args[0] === 'function') {
          args[0](answers[prop]);
          return;
        }
        calls.push([prop, ...args]);
      };
    }
  });
}

// `files`: script names under src/static/3d; `globals`: extra context members (document, Cesium,
// globalBridge, ...). No document by default: the start-up code stays idle.
function loadGlobe(files, globals) {
  const context = vm.createContext(Object.assign({console, setTimeout, clearTimeout}, globals || {}));
  context.window = context;
  for (const f of files) {
    const file = path.join(root, 'src/static/3d', f);
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, {filename: file});
  }
  // Plain values from the context (its arrays and objects belong to another realm).
  context.plain = (v) => JSON.parse(JSON.stringify(v));
  return context;
}

module.exports = {loadGlobe, recordingBridge, root};
