// The page's side of the bridge, injected into the top frame only, before any
// script of the page runs. The per-launch key lives in this closure; a frame
// or a page that does not have it cannot call a command. The shell puts the
// key and the message handler's name in place of their markers.
(() => {
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const listeners = new Map();
  let nextId = 1;
  // Calls whose answer comes after the message was answered: the message
  // only says "later", and the answer arrives with the events, by number.
  const waiting = new Map();
  let nextCall = 1;
  async function invoke(cmd, args = {}) {
    // A plain copy: the message channel cannot carry the page's reactive
    // proxies, and such a call would never settle. The back end reads the
    // arguments as JSON in any case.
    const plain = args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args));
    const id = nextCall++;
    const later = new Promise((resolve) => waiting.set(id, resolve));
    let answer;
    try {
      answer = JSON.parse(await handler.postMessage({ key, cmd, args: plain, id }));
      if (answer.later === true) answer = await later;
    } finally {
      waiting.delete(id);
    }
    if (answer.ok) return answer.value;
    throw answer.error;
  }
  async function unlisten(event, id) {
    const set = listeners.get(event);
    if (!set || !set.delete(id)) return;
    if (set.size === 0) listeners.delete(event);
    await invoke('plugin:event|unlisten', { event, eventId: id });
  }
  async function listen(event, callback, options) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    const id = nextId++;
    set.set(id, callback);
    const target = options && typeof options.target === 'string'
      ? { kind: 'AnyLabel', label: options.target } : { kind: 'Any' };
    try {
      await invoke('plugin:event|listen', { event, target, handler: id });
    } catch (error) {
      set.delete(id);
      if (set.size === 0) listeners.delete(event);
      throw error;
    }
    return () => unlisten(event, id);
  }
  // Events by name and later answers by call number, in the order the back
  // end gave them.
  function dispatch(batch) {
    for (const [event, payload] of batch) {
      if (typeof event === 'number') {
        const settle = waiting.get(event);
        if (settle) settle(payload);
        continue;
      }
      const set = listeners.get(event);
      if (!set) continue;
      for (const [id, callback] of [...set]) {
        try { callback({ event, id, payload }); } catch (error) { console.error(error); }
      }
    }
  }
  Object.defineProperty(window, '__TAVRELO__', { value: Object.freeze({ invoke, listen, unlisten }) });
  Object.defineProperty(window, '__TAVRELO_DISPATCH__', { value: dispatch });
})();
