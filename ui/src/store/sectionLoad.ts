// The load state of each side-panel section's data: loading until a load has answered, then
// loaded, or failed with that load's error. A failed load is its own section's business only;
// the view shows the error instead of an empty list.
import { errorText } from '../lib/errors';
import { type Ctx } from './context';
import type { StoreFields } from './types';

export interface SectionLoad {
  loaded: boolean; // a load has succeeded since the last failure
  error: string | null; // the last load failed with this text
}

export const NOT_LOADED: SectionLoad = { loaded: false, error: null };

export function sectionLoadOf(s: Pick<StoreFields, 'sectionLoads'>, id: string): SectionLoad {
  return s.sectionLoads[id] ?? NOT_LOADED;
}

// Runs one load of section `id`: `fetch` asks the back end, `apply` turns the answer into the
// store fields it fills. Only the newest load of a section applies its outcome, so an answer that
// arrives late (an earlier project, a slower call) never replaces a newer one. A retry after a
// failure shows the section as loading again. The failure still reaches the caller.
export async function loadSection<T>(
  ctx: Ctx,
  id: string,
  fetch: () => Promise<T>,
  apply: (value: T) => Partial<StoreFields>,
): Promise<void> {
  const gen = (ctx.rt.sectionGen.get(id) ?? 0) + 1;
  ctx.rt.sectionGen.set(id, gen);
  const put = (state: SectionLoad, fields: Partial<StoreFields> = {}) =>
    ctx.set((s) => ({ ...fields, sectionLoads: { ...s.sectionLoads, [id]: state } }));
  if (sectionLoadOf(ctx.get(), id).error !== null) put(NOT_LOADED);
  try {
    const value = await fetch();
    if (ctx.rt.sectionGen.get(id) === gen) put({ loaded: true, error: null }, apply(value));
  } catch (e) {
    if (ctx.rt.sectionGen.get(id) === gen) put({ loaded: false, error: errorText(e) });
    throw e;
  }
}
