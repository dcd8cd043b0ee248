// A frame of our own page: the bridge is not given to it, and a message it
// sends without the launch's key is refused.
let answer;
try {
  const reply = JSON.parse(await window.webkit.messageHandlers.tavrelo.postMessage({ cmd: 'no_such_command', args: {} }));
  answer = reply.ok ? 'accepted' : reply.error;
} catch (error) {
  answer = 'thrown:' + String(error);
}
const bridge = typeof window.__TAVRELO__ === 'undefined' ? 'absent' : 'present';
parent.postMessage({ frame: `bridge ${bridge}, ${answer}` }, location.origin);
