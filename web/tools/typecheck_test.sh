#!/usr/bin/env bash
# The page's type check: TypeScript over the scripts and tests, svelte-check
# over the components and pages, then a probe that must fail, so that a
# misspelt command name or argument key, or a value of the wrong type for a
# command whose arguments the back end declares as a record, is known to
# stop the check.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=node_modules/.bin
# The kit's generated tsconfig (aliases such as $lib) comes from the page's
# build, or from a sync when the build has not run.
[ -f .svelte-kit/tsconfig.json ] || "$bin/svelte-kit" sync >/dev/null
"$bin/tsc" --noEmit -p tsconfig.json
"$bin/svelte-check" --tsconfig ./tsconfig.json --threshold error --output human

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat >"$probe/probe.ts" <<'TS'
import { invoke } from '$lib/stores/api';
void invoke('get_all_profilez');
void invoke('get_setting', { kee: 'theme' });
void invoke('set_setting', { key: 'theme' });
void invoke('radio_remove', { radioId: '7' });
TS
cat >"$probe/tsconfig.json" <<JSON
{ "extends": "$PWD/tsconfig.json", "include": ["probe.ts"], "compilerOptions": { "noEmit": true } }
JSON
if out=$("$bin/tsc" -p "$probe/tsconfig.json" 2>&1); then
  echo "the probe's misspelt command and keys passed the type check" >&2
  exit 1
fi
for expected in "'\"get_all_profilez\"'" "'kee'" "'value'" "Type 'string' is not assignable to type 'number'"; do
  if ! grep -qF -- "$expected" <<<"$out"; then
    echo "the type check did not name $expected:" >&2
    echo "$out" >&2
    exit 1
  fi
done
echo "type check: the tree passes, the probe's four faults are refused"
