// The text of a failure: the back end answers errors as text, the page's own code throws Errors.
// With a fallback, a failure that carries no text of its own (an empty one, or neither a text
// nor an Error) shows the fallback instead.
export function errorText(e: unknown, fallback?: string): string {
  if (fallback === undefined) return e instanceof Error ? e.message : String(e);
  if (typeof e === 'string' && e) return e;
  if (e instanceof Error && e.message) return e.message;
  return fallback;
}
