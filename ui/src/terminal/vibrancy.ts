// Translucent mode: black cell backgrounds would paint opaque blocks over the see-through
// window, so the output's black backgrounds become the default (transparent) background.
// Only parameters of real SGR sequences are touched; the numbers inside colour
// sub-parameters (38;5;40, 38;2;40;40;40) and ordinary text stay as they are.

// eslint-disable-next-line no-control-regex -- an escape sequence starts with ESC
const SGR = /\x1b\[([0-9;]*)m/g;
// An escape sequence cut off at the end of a chunk: held back until the next chunk.
// eslint-disable-next-line no-control-regex -- an escape sequence starts with ESC
const OPEN_TAIL = /\x1b(\[[0-9;]*)?$/;
const MAX_HELD = 64;

function isDarkRgb(r: string | undefined, g: string | undefined, b: string | undefined): boolean {
  if (r === undefined || g === undefined || b === undefined) return false;
  return [r, g, b].every((v) => v !== '' && Number(v) < 80);
}

export function rewriteSgrParams(params: string): string {
  if (params === '') return params;
  const p = params.split(';');
  const out: string[] = [];
  for (let i = 0; i < p.length; i++) {
    const v = p[i];
    if (v === '38' || v === '48') {
      const mode = p[i + 1];
      const n = mode === '5' ? 3 : mode === '2' ? 5 : 1;
      const group = p.slice(i, i + n);
      if (v === '48' && mode === '5' && p[i + 2] === '0') out.push('49');
      else if (v === '48' && mode === '2' && isDarkRgb(p[i + 2], p[i + 3], p[i + 4])) out.push('49');
      else out.push(...group);
      i += n - 1;
      continue;
    }
    out.push(v === '40' ? '49' : v);
  }
  return out.join(';');
}

export class TransparentBlackRewriter {
  private held = '';

  // Takes decoded text and answers the text to write now.
  push(text: string): string {
    let t = this.held + text;
    this.held = '';
    const tail = OPEN_TAIL.exec(t);
    if (tail && tail[0].length <= MAX_HELD) {
      this.held = tail[0];
      t = t.slice(0, tail.index);
    }
    return t.replace(SGR, (_m, params: string) => `\x1b[${rewriteSgrParams(params)}m`);
  }
}
