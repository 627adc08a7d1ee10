// The theme switch: resolves the configured theme, marks the document and asks the window for
// the same native theme; "system" follows the system's preference while it is chosen. Also the
// page's translucent mode, which follows the configuration's `windowVibrancy`.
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

// The translucent tokens and tints hang off this attribute; the native window's own effect is
// asked for separately where the setting is changed.
export function useTranslucentMode(enabled: boolean) {
  useEffect(() => {
    const root = document.documentElement;
    if (enabled) root.setAttribute('data-vibrancy', 'true');
    else root.removeAttribute('data-vibrancy');
  }, [enabled]);
}
