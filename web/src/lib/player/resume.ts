// Where a track starts again: its place in the profile's history, or a
// podcast episode's own saved place, when it is worth going back to.
import { invoke } from '$lib/stores/api';
import { profileSelector } from '$lib/profile/selector';

/** The resume position of a path, in seconds (0 when none is worth it). */
export async function resumePosition(path: string, duration?: number | null): Promise<number> {
  try {
    const history = await invoke('get_recent_files', { profilId: profileSelector.activeId() ?? 0 });
    const found = (Array.isArray(history) ? history : []).find((h) => h?.path === path);
    if (!found) {
      if (!path.includes('podcasts')) return 0;
      const answer = Number(await invoke('podcast_resume_position', { path }));
      return Number.isFinite(answer) && answer > 5 ? answer : 0;
    }
    const position = Number(found.last_position);
    const known = Number(duration ?? found.duration);
    if (!(position > 5)) return 0;
    if (Number.isFinite(known) && known > 0 && !(position < known - 5)) return 0;
    return position;
  } catch {
    return 0;
  }
}
