// The shortcuts page's rules: the action table with labels and groups, the
// stored overrides and what a key press does while a new key is captured.
import { DEFAULT_SHORTCUTS, SHORTCUT_ACTIONS, comboOf, shortcutMap, type ShortcutAction } from '$lib/shell/startup';

export type ShortcutGroup = 'playback' | 'volume' | 'navigation';

export const shortcutActions: readonly { action: ShortcutAction; label: string; group: ShortcutGroup }[] = [
  { action: 'playPause', label: 'settings.shortcut_play_pause', group: 'playback' },
  { action: 'seekForward', label: 'settings.shortcut_forward', group: 'playback' },
  { action: 'seekBackward', label: 'settings.shortcut_backward', group: 'playback' },
  { action: 'next', label: 'settings.shortcut_next', group: 'playback' },
  { action: 'previous', label: 'settings.shortcut_previous', group: 'playback' },
  { action: 'volumeUp', label: 'settings.shortcut_volume_up', group: 'volume' },
  { action: 'volumeDown', label: 'settings.shortcut_volume_down', group: 'volume' },
  { action: 'mute', label: 'settings.shortcut_mute', group: 'volume' },
  { action: 'search', label: 'settings.shortcut_search', group: 'navigation' },
  { action: 'toggleMini', label: 'settings.shortcut_toggle_mini', group: 'navigation' }
];

export const defaultShortcuts = DEFAULT_SHORTCUTS;
export const reservedKeys = ['Escape', 'Tab'] as const;
export const comboFromEvent = comboOf;
export const effectiveShortcuts = shortcutMap;

export type Overrides = Partial<Record<ShortcutAction, string[]>>;

/** The stored overrides: a JSON object of action → list of combinations; anything else is none. */
export function parseShortcutOverrides(text: string | undefined): Overrides {
  let value: unknown;
  try {
    value = text ? JSON.parse(text) : null;
  } catch {
    return {};
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: Overrides = {};
  for (const action of SHORTCUT_ACTIONS) {
    const list = (value as Record<string, unknown>)[action];
    if (Array.isArray(list)) out[action] = list.filter((c): c is string => typeof c === 'string');
  }
  return out;
}

export const overridesText = (overrides: Overrides) => (Object.keys(overrides).length ? JSON.stringify(overrides) : '');

export type CaptureOutcome =
  | { kind: 'wait' }
  | { kind: 'cancel' }
  | { kind: 'reserved' }
  | { kind: 'in_use'; by: ShortcutAction }
  | { kind: 'save'; setting: string };

/** What a key press does while a new combination is captured for an action. */
export function captureKey(
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>,
  action: ShortcutAction,
  setting: string | undefined
): CaptureOutcome {
  if (event.key === 'Escape') return { kind: 'cancel' };
  if (event.key === 'Tab') return { kind: 'reserved' };
  const combo = comboFromEvent(event);
  if (!combo) return { kind: 'wait' };
  const map = effectiveShortcuts(setting);
  const owner = SHORTCUT_ACTIONS.find((a) => a !== action && map[a].includes(combo));
  if (owner) return { kind: 'in_use', by: owner };
  const overrides = { ...parseShortcutOverrides(setting) };
  if (combo === DEFAULT_SHORTCUTS[action].join(',')) delete overrides[action];
  else overrides[action] = [combo];
  return { kind: 'save', setting: overridesText(overrides) };
}

/** The setting with one action's override removed. */
export function withoutOverride(setting: string | undefined, action: ShortcutAction): string {
  const overrides = { ...parseShortcutOverrides(setting) };
  delete overrides[action];
  return overridesText(overrides);
}
