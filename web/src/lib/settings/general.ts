// The general settings page's table: languages, its three groups of
// switches and the listening thresholds.
export const LANGUAGE_OPTIONS = [
  { value: 'fr', label: 'Français' },
  { value: 'en', label: 'English' },
  { value: 'es', label: 'Español' },
  { value: 'de', label: 'Deutsch' },
  { value: 'it', label: 'Italiano' }
];

export const THRESHOLDS = ['auto', '25', '50', '75', '80', '90'] as const;

export interface SwitchRow {
  key: string;
  title: string;
  keywords: string;
}

export const GENERAL_GROUPS: readonly { title: string; hint: string; rows: SwitchRow[] }[] = [
  {
    title: 'settings.group_startup', hint: 'settings.group_startup_hint',
    rows: [
      { key: 'auto_start', title: 'settings.autostart', keywords: '' },
      { key: 'minimize_to_tray', title: 'settings.tray', keywords: 'tray' },
      { key: 'scan_on_startup', title: 'settings.scan_on_startup', keywords: 'scan' },
      { key: 'play_on_start', title: 'settings.play_on_start', keywords: 'lecture automatique autoplay /play' }
    ]
  },
  {
    title: 'settings.group_playback', hint: 'settings.group_playback_hint',
    rows: [
      { key: 'single_click_play', title: 'settings.single_click_play', keywords: '' },
      { key: 'resume_playback', title: 'settings.resume_playback', keywords: '' },
      { key: 'gapless', title: 'settings.gapless', keywords: 'gapless' },
      { key: 'prevent_sleep', title: 'settings.prevent_sleep', keywords: 'veille sleep suspend' }
    ]
  },
  {
    title: 'settings.group_system', hint: 'settings.group_system_hint',
    rows: [
      { key: 'system_media_controls', title: 'settings.system_media_controls', keywords: 'smtc mpris' },
      { key: 'show_notifications', title: 'settings.notifications', keywords: '' },
      { key: 'show_sleep_timer', title: 'settings.show_sleep_timer', keywords: '' },
      { key: 'show_whats_new_button', title: 'settings.show_whats_new_button', keywords: 'nouveautés mégaphone annonces' },
      { key: 'show_theme_toggle', title: 'settings.show_theme_toggle', keywords: 'thème clair sombre' }
    ]
  }
];
