import { writable } from 'svelte/store';

/** The last route outside the settings, where their back action returns. */
export const lastRoute = writable('/');

// Client-side navigation for stores and services, which have no component
// context: a failure (no router yet) is logged, never thrown.
export async function navigate(href: string): Promise<void> {
  try {
    const { goto } = await import('$app/navigation');
    await goto(href);
  } catch (error) {
    console.warn('[navigation]', href, error);
  }
}
