// Stand-in for the web interface until it is built: it goes through the same
// start-up steps (listen for "cli-command", then take the launch commands),
// calls a few commands, and writes what it got into the page title, which
// the shell shows as the window title, where the end-to-end tests of the
// shell read it.

const bridge = window.__TAVRELO__;
const report = [];

function show() {
  const text = report.join(' ');
  document.getElementById('report').textContent = report.join('\n');
  document.title = 'Tavrelo · ' + text;
  return Promise.resolve();
}

async function call(name, args) {
  try {
    return 'ok:' + JSON.stringify(await bridge.invoke(name, args ?? {}));
  } catch (error) {
    return 'err:' + String(error);
  }
}

const cli = [];
await bridge.listen('cli-command', (event) => {
  cli.push(event.payload);
  report[4] = 'cli=' + cli.join(',');
  show();
});

report[0] = 'launch=' + (await call('take_launch_commands'));
report[1] = 'library=' + (await call('get_library', { libraryId: 1 }));
report[2] = 'unknown=' + (await call('no_such_command'));
let csp = 'off';
try {
  eval('1');
} catch {
  csp = 'on';
}
report[3] = 'csp=' + csp;
report[4] = 'cli=' + cli.join(',');
// A message without this launch's key must be refused by the shell.
let nokey;
try {
  const answer = JSON.parse(await window.webkit.messageHandlers.tavrelo.postMessage({ cmd: 'no_such_command', args: {} }));
  nokey = answer.ok ? 'accepted' : answer.error;
} catch (error) {
  nokey = 'thrown:' + String(error);
}
report[5] = 'nokey=' + nokey;

// The same from a frame.
report[6] = 'frame=' + (await new Promise((resolve) => {
  addEventListener('message', (event) => {
    if (event.origin === location.origin && event.data?.frame) resolve(event.data.frame);
  });
  const frame = document.createElement('iframe');
  frame.src = '/frame.html';
  frame.hidden = true;
  document.body.append(frame);
  setTimeout(() => resolve('no answer'), 5000);
}));

// Navigation to another origin is refused: the page stays.
location.assign('https://example.org/');
await new Promise((resolve) => setTimeout(resolve, 500));
report[7] = 'nav=stayed';

// A thousand events in flight at once arrive in the order they were sent,
// and none after unlisten.
const ticks = [];
const stop = await bridge.listen('placeholder-tick', (event) => ticks.push(event.payload));
const sent = [];
for (let i = 0; i < 1000; i++) sent.push(bridge.invoke('plugin:event|emit', { event: 'placeholder-tick', payload: i }));
await Promise.all(sent);
for (let waited = 0; ticks.length < 1000 && waited < 5000; waited += 50) await new Promise((r) => setTimeout(r, 50));
const ordered = ticks.length === 1000 && ticks.every((value, index) => value === index);
await stop();
await bridge.invoke('plugin:event|emit', { event: 'placeholder-tick', payload: -1 });
await new Promise((r) => setTimeout(r, 300));
report[8] = 'events=' + (ordered ? 'ordered' : 'disordered:' + ticks.length) + (ticks.length === 1000 ? '' : ',late');
// Plug-ins: granted operations answer, others and out-of-scope targets are refused.
const refused = async (name, args) => ((await call(name, args)).startsWith('err:') ? 'refused' : 'accepted');
const value = async (name, args) => {
  const answer = await call(name, args);
  return answer.startsWith('ok:') ? JSON.stringify(JSON.parse(answer.slice(3))) : answer;
};
const plugins = [];
plugins.push('visible=' + (await value('plugin:window|is_visible', { label: 'main' })));
plugins.push('decorations=' + (await refused('plugin:window|set_decorations', { label: 'main', value: true })));
plugins.push('other=' + (await refused('plugin:window|is_visible', { label: 'second' })));
// Resized and put back, so that the window keeps the geometry it came with.
const resizeTo = async (size, expect) => {
  await call('plugin:window|set_size', { label: 'main', value: size });
  let now = '';
  for (let waited = 0; waited < 3000; waited += 50) {
    now = await value('plugin:window|inner_size', { label: 'main' });
    if (now === expect) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  return now;
};
const original = await value('plugin:window|inner_size', { label: 'main' });
const size = await resizeTo({ Logical: { width: 1100, height: 750 } }, '{"width":1100,"height":750}');
plugins.push('size=' + size.replace(/[{}"]/g, ''));
await resizeTo({ Physical: JSON.parse(original) }, original);
plugins.push('fileurl=' + (await refused('plugin:opener|open_url', { url: 'file:///etc/passwd' })));
plugins.push('jsurl=' + (await refused('plugin:opener|open_url', { url: 'javascript:alert(1)' })));
plugins.push('etc=' + (await refused('plugin:opener|open_path', { path: '/etc' })));
plugins.push('join=' + (await value('plugin:path|join', { paths: ['a', 'b', '../c'] })));
plugins.push('name=' + (await value('plugin:app|name')));
plugins.push('unknown=' + (await refused('plugin:nosuch|op')));
report[9] = 'plugins[' + plugins.join(' ') + ']';
// A one-row look-up twice: the window's thread has no reader of its own at
// the first, which the blocking pool answers; the second is read there.
report[10] = 'pins=' + (await call('get_library_pins', { libraryId: 1 })) + ',' +
  (await call('get_library_pins', { libraryId: 1 }));
report[11] = 'ready';
await show();
