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
  // xdotool types a character that the display's keymap lacks (the é of a
  // path) through a key it maps for the moment; on a loaded machine the
  // chooser can read that key before the mapping and drop the character. The
  // chooser then answers another path: the listener's pick is made again,
  // and the answer must still be the path typed.
  const wanted = path.replace(/\/+$/, '');
  for (let attempt = 1; ; attempt++) {
    const pick = await pickOnce(s, path, { folder, save });
    assert.ok(!pick.error, pick.error);
    if (pick.value === wanted || attempt === 3) {
      assert.equal(pick.value, wanted);
      return pick.value;
    }
    console.log(`chooser answered ${pick.value} for ${wanted}: chosen again`);
  }
}

async function pickOnce(s, path, { folder, save }) {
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
  return s.waitFor(() => window.__e2ePick, 'the chooser answer', 20000);
}
