// What the page may type into a terminal on the user's behalf. A path or session id comes from
// outside (dialogs, drops, transcripts); one holding a control character could end the line
// early or send keys of its own, so it is refused rather than typed.

// C0 controls, DEL and C1 controls; line and paragraph separators count too, since a terminal
// line editor may take them as line ends.
// eslint-disable-next-line no-control-regex -- control characters are what it looks for
const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

export function hasControlChars(text: string): boolean {
  return CONTROL.test(text);
}

// A session id as the agent names its transcripts: letters, digits, "-", "_" and ".", not
// "." or "..", at most 200 characters. Only such an id is typed after "/resume ".
export function isPlainSessionId(id: unknown): id is string {
  return typeof id === 'string' && /^[A-Za-z0-9._-]{1,200}$/.test(id) && id !== '.' && id !== '..';
}

// The path as it may be typed, or null when it must not be.
export function safeTerminalPath(path: unknown): string | null {
  if (typeof path !== 'string' || path.length === 0 || hasControlChars(path)) return null;
  return path;
}
