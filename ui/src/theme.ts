// The theme switch: resolves the configured theme, marks the document and asks the window for
// the same native theme; "system" follows the system's preference while it is chosen.
import { useEffect } from 'react';
import { platform } from './bridge';

export function resolveTheme(theme: string, prefersDark: boolean): 'dark' | 'light' {
  if (theme === 'system') return prefersDark ? 'dark' : 'light';
  return theme === 'dark' ? 'dark' : 'light';
}

function apply(resolved: 'dark' | 'light') {
  document.documentElement.dataset.theme = resolved;
  platform('window.set_theme', { theme: resolved }).catch((e) => console.error('[useDesktopTheme] Failed:', e));
}

export function useDesktopTheme(theme: string) {
  useEffect(() => {
    const mq = window.matchMedia('(prefers-color-scheme: dark)');
    apply(resolveTheme(theme, mq.matches));
    if (theme !== 'system') return;
    const onChange = (e: MediaQueryListEvent) => apply(resolveTheme('system', e.matches));
    mq.addEventListener('change', onChange);
    return () => mq.removeEventListener('change', onChange);
  }, [theme]);
}
