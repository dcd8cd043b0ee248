// The suite runs beside the back end's tests, on machines that may be busy:
// a condition that one second of a loaded machine cannot reach is no fault,
// nor one behind a first import of a large component, which took over 15 s
// there.
// Waits keep their own timeout when a test gives one.
import { vi } from 'vitest';

const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: 30000, ...options })) as typeof vi.waitFor;
