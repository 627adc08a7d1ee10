// The theme switch: resolves the configured theme, marks the document and asks the window for
// the same native theme; "system" follows the system's preference while it is chosen.
import { useEffect } from 'react';
import { platform } from './bridge';
import { resolveTheme } from './themeResolve';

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
