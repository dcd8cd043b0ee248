/**
 * Numbers successive requests for the same thing so that an answer arriving
 * after a newer request was made (another page, another choice, a closed
 * dialog) can be recognised and dropped instead of overwriting fresher data.
 */
export interface LatestOnly {
  /** Starts a request: every earlier one stops being current. */
  next(): number;
  /** Whether the request numbered `id` is still the latest one. */
  current(id: number): boolean;
  /** The latest request's number, for follow-up work that belongs to it without replacing it. */
  last(): number;
  /** Makes every request made so far stale, without starting a new one. */
  cancel(): void;
}

export function latestOnly(): LatestOnly {
  let n = 0;
  return {
    next: () => ++n,
    current: (id: number) => id === n,
    last: () => n,
    cancel: () => {
      n++;
    }
  };
}
