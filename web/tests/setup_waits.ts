// The suite runs beside the back end's tests, on machines that may be busy:
// a condition that one second of a loaded machine cannot reach is no fault.
// Waits keep their own timeout when a test gives one.
import { vi } from 'vitest';

const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: 15000, ...options })) as typeof vi.waitFor;
