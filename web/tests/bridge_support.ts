// Loads the shell's own page-side bridge (the script the native shell injects)
// with a native side of the test's own behind the WebKit message handler, so
// that the client layer is tested against the real bridge.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { answering, type Handlers } from './bridge_handlers';

// Vitest runs from the web/ folder; the shell compiles this file in as it is.
const bridgeSource = resolve(process.cwd(), '../src/shell/bridge.js');

export function bridgeScript(): string {
  return readFileSync(bridgeSource, 'utf8');
}

import type { Native } from './bridge_handlers';
export { answering, type Handlers, type Native };
export interface Posted {
  cmd: string;
  args: any;
}

/** Installs a fresh window.__TAVRELO__; `native` answers each command (a throw is an error text). */
export function installBridge(native: Native | Handlers = () => null) {
  const answer: Native = typeof native === 'function' ? native : answering(native);
  const posted: Posted[] = [];
  const key = 'k' + Math.random().toString(16).slice(2);
  const host: any = {
    webkit: {
      messageHandlers: {
        tavrelo: {
          async postMessage(message: { key: string; cmd: string; args: any }) {
            if (message.key !== key) return JSON.stringify({ ok: false, error: 'clé absente' });
            // The native side receives JSON: what the page sends must survive it.
            const copy = JSON.parse(JSON.stringify(message));
            posted.push({ cmd: copy.cmd, args: copy.args });
            try {
              return JSON.stringify({ ok: true, value: (await answer(copy)) ?? null });
            } catch (error) {
              return JSON.stringify({ ok: false, error: String(error) });
            }
          }
        }
      }
    }
  };
  // The script defines its properties on the window it is given; the test's
  // window then takes them, so that each test can install a fresh bridge.
  new Function('window', bridgeScript().replace('@KEY@', key).replace('@HANDLER@', 'tavrelo'))(host);
  (window as any).__TAVRELO__ = host.__TAVRELO__;
  const dispatch = (batch: [string, unknown][]) => host.__TAVRELO_DISPATCH__(batch);
  return { posted, dispatch };
}
