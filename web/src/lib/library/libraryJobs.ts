// The library jobs started from a menu (rescan, covers, artist images), per
// library, shared by every menu so that reopening one shows a running job.
import { get as read, writable } from 'svelte/store';

export type LibraryJob = 'scan' | 'covers' | 'artists';
export type JobFlags = Partial<Record<LibraryJob, boolean>>;

export const libraryJobs = writable<Record<number, JobFlags>>({});

export function isLibraryBusy(libraryId: number): boolean {
  const flags = read(libraryJobs)[libraryId];
  return !!flags && Object.values(flags).some(Boolean);
}

const setFlag = (libraryId: number, job: LibraryJob, on: boolean) =>
  libraryJobs.update((all) => ({ ...all, [libraryId]: { ...all[libraryId], [job]: on } }));

/** Runs a job unless the same one already runs for that library; answers whether it ran. */
export async function runLibraryJob(libraryId: number, job: LibraryJob, work: () => Promise<unknown>): Promise<boolean> {
  if (read(libraryJobs)[libraryId]?.[job]) return false;
  setFlag(libraryId, job, true);
  try {
    await work();
  } catch (error) {
    console.error(`[bibliothèque] ${job} :`, error);
  } finally {
    setFlag(libraryId, job, false);
  }
  return true;
}
