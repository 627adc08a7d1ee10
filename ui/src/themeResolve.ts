// Which of the two themes a configured theme shows: "system" follows the system's preference,
// "dark" is dark, and every other text is light.
export function resolveTheme(theme: string, prefersDark: boolean): 'dark' | 'light' {
  if (theme === 'system') return prefersDark ? 'dark' : 'light';
  return theme === 'dark' ? 'dark' : 'light';
}
