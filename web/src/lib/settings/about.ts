// What the about page lists: the support links and the building blocks the
// product is made of.
export const SUPPORT_LINKS = [
  { label: 'support.patreon', icon: 'lucide:heart-handshake', href: 'https://www.patreon.com/pellumbra', main: true },
  { label: 'support.kofi', icon: 'lucide:coffee', href: 'https://ko-fi.com/pellumbra', main: false },
  { label: 'support.paypal', icon: 'lucide:hand-coins', href: 'https://www.paypal.com/donate/?hosted_button_id=pellumbra', main: false },
  { label: 'support.star', icon: 'lucide:star', href: 'https://github.com/pellumbra/tavrelo', main: false }
] as const;

export const MAKER_SITE = 'https://pellumbra.com';
export const LICENCE_TEXT_URL = 'https://tavrelo.app/licence';

/** The product site's support section, with a language segment except for French. */
export function supportPageUrl(language: string): string {
  const segment = ['en', 'es', 'it', 'de'].includes(language) ? `/${language}` : '';
  return `https://tavrelo.app${segment}/#support`;
}

export const STACK = [
  { category: 'about.stack_app', entries: [{ name: 'C++', version: '20', icon: 'lucide:cpu', href: 'https://isocpp.org' }] },
  {
    category: 'about.stack_ui',
    entries: [
      { name: 'Svelte', version: '5', icon: 'lucide:flame', href: 'https://svelte.dev' },
      { name: 'SvelteKit', version: '2', icon: 'lucide:layers', href: 'https://svelte.dev/docs/kit' },
      { name: 'Vite', version: '8', icon: 'lucide:zap', href: 'https://vite.dev' },
      { name: 'TypeScript', version: '6', icon: 'lucide:file-code', href: 'https://www.typescriptlang.org' },
      { name: 'WebKitGTK', version: '2.50', icon: 'lucide:app-window', href: 'https://webkitgtk.org' },
      { name: 'Lucide', version: '1', icon: 'lucide:shapes', href: 'https://lucide.dev' }
    ]
  },
  {
    category: 'about.stack_engine',
    entries: [
      { name: 'SQLite', version: '3.40', icon: 'lucide:database', href: 'https://sqlite.org' },
      { name: 'Boost.Asio', version: '1.81', icon: 'lucide:network', href: 'https://www.boost.org' },
      { name: 'libcurl', version: '7.88', icon: 'lucide:globe', href: 'https://curl.se' },
      { name: 'OpenSSL', version: '3.0', icon: 'lucide:lock', href: 'https://www.openssl.org' }
    ]
  },
  {
    category: 'about.stack_audio',
    entries: [
      { name: 'FFmpeg', version: '5.1', icon: 'lucide:file-audio', href: 'https://ffmpeg.org' },
      { name: 'ALSA', version: '1.2', icon: 'lucide:speaker', href: 'https://www.alsa-project.org' },
      { name: 'libsoxr', version: '0.1', icon: 'lucide:audio-waveform', href: 'https://sourceforge.net/projects/soxr/' },
      { name: 'TagLib', version: '1.13', icon: 'lucide:tags', href: 'https://taglib.org' }
    ]
  }
] as const;
