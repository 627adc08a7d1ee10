// When the user last typed, pasted or clicked into any terminal: while they do, the terminals
// keep their writes into the emulators small, so an echo is drawn soon.

// How long after the last input the user counts as typing.
export const TYPING_MS = 1000;

let lastInput = Number.NEGATIVE_INFINITY;

export function noteUserInput(): void {
  lastInput = performance.now();
}

export function userIsTyping(): boolean {
  return performance.now() - lastInput < TYPING_MS;
}
