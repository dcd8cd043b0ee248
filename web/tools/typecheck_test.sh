#!/usr/bin/env bash
# The page's type check: svelte-check over the scripts, tests, components and
# pages, then a probe that must fail, so that a
# misspelt command name or argument key, a value of the wrong type for a
# command's argument, a field that a command's declared answer does not
# have, an event the back end does not send, a listener of another payload
# type, or a field its payload (or the payload's form) lacks, is known to
# stop the check.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=node_modules/.bin
# The kit's generated tsconfig (aliases such as $lib) comes from the page's
# build, or from a sync when the build has not run.
[ -f .svelte-kit/tsconfig.json ] || "$bin/svelte-kit" sync >/dev/null
# svelte-check types the scripts and tests of the tsconfig as well as the
# components (the same language service as tsc): a separate tsc run over the
# tree only checked the scripts a second time, 25 processor-seconds of it.
"$bin/svelte-check" --tsconfig ./tsconfig.json --threshold error --output human

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat >"$probe/probe.ts" <<'TS'
import { invoke, listen, type TavreloEvent } from '$lib/stores/api';
void invoke('get_all_profilez');
void invoke('get_setting', { kee: 'theme' });
void invoke('set_setting', { key: 'theme' });
void invoke('radio_remove', { radioId: '7' });
void invoke('get_library', { libraryId: 1 }).then((library) => library.titel);
void invoke<string>('get_setting', { clef: 'theme' });
void (invoke('get_setting', { key: 'theme' }) as Promise<string>).then((s: string) => s);
void (invoke('get_radio_recent', { profilId: '3' }) as Promise<unknown[]>);
void listen('import-complete', (e) => e.payload.skiped);
void listen('import-finished', () => {});
void listen('window-resized', (e: TavreloEvent<string>) => e.payload.length);
void listen('updater-progress', (e) => e.payload.event === 'Finished' && e.payload.data);
TS
# A page test's fixture of another shape than the command answers (the
# mock bridge's handlers are typed from the command table).
cat >>"$probe/probe.ts" <<TS
import type { Handlers } from '$PWD/tests/bridge_handlers';
export const fixture: Handlers = { get_library_dirs: () => [{ id: 3, path: '/m' }] };
TS
cat >"$probe/tsconfig.json" <<JSON
{ "extends": "$PWD/tsconfig.json", "include": ["probe.ts"], "compilerOptions": { "noEmit": true } }
JSON
if out=$("$bin/tsc" -p "$probe/tsconfig.json" 2>&1); then
  echo "the probe's misspelt command and keys passed the type check" >&2
  exit 1
fi
# An answer type given to the call does not let its arguments through: it is
# no longer a form of the call for a command (the name is refused), and a
# narrowed answer (`as Promise<T>`) keeps the arguments checked.
for expected in "'\"get_all_profilez\"'" "'kee'" "'value'" "Type 'string' is not assignable to type 'number'" \
  "Property 'titel' does not exist on type 'Library'" "probe.ts(7," "probe.ts(9," \
  "Property 'skiped' does not exist on type 'ImportCompleteEvent'" "probe.ts(11," "probe.ts(12," \
  "Property 'data' does not exist on type '{ event: \"Finished\"; }'" "probe.ts(15,"; do
  if ! grep -qF -- "$expected" <<<"$out"; then
    echo "the type check did not name $expected:" >&2
    echo "$out" >&2
    exit 1
  fi
done
if grep -qF "probe.ts(8," <<<"$out"; then
  echo "the probe's well-formed narrowed call was refused:" >&2
  echo "$out" >&2
  exit 1
fi
echo "type check: the tree passes, the probe's twelve faults are refused"
