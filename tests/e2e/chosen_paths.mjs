// The listener's pick, as the page's own choosers make it: the program lets a
// call of the page write, add or read a path outside its data folder and the
// libraries only once the listener chose it in a dialog (or dropped it on the
// window). The tests that name such paths choose them here first, through
// the real GTK chooser answered with xdotool.
import assert from 'node:assert/strict';
import { answerDialog } from './e2e_support.mjs';

let picks = 0;

/**
 * Opens the page's chooser (a folder with `folder`, a file to write with
 * `save`, else a file to open), answers it with `path` and answers what the
 * page was given.
 */
export async function chooseInDialog(s, path, { folder = false, save = false } = {}) {
  const title = `Choix du test ${++picks}`;
  await s.execute(
    (op, options) => {
      window.__e2ePick = null;
      window.__TAVRELO__.invoke(op, { options }).then(
        (value) => (window.__e2ePick = { value }),
        (error) => (window.__e2ePick = { error: String(error?.message ?? error) })
      );
    },
    save ? 'plugin:dialog|save' : 'plugin:dialog|open',
    save ? { title } : { title, directory: folder }
  );
  await answerDialog([title], path, { folder, save });
  const pick = await s.waitFor(() => window.__e2ePick, 'the chooser answer', 20000);
  assert.ok(!pick.error, pick.error);
  assert.equal(pick.value, path.replace(/\/+$/, ''));
  return pick.value;
}
