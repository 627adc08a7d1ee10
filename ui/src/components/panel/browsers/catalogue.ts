// The skills catalogue as the browser shows it: the web page of an entry, the install count
// format, and whether an entry is installed already.
import type { SkillInfo, SkillsCatalogueEntry } from '../../../platform/types';

// The catalogue's web address; the back end reads the same host.
export const CATALOGUE_URL = 'https://quorvel.com';

export function skillPageUrl(e: SkillsCatalogueEntry): string {
  return `${CATALOGUE_URL}/${e.source}/${e.skillId}`;
}

// 1,000,000 and more as millions with one decimal and "M", 1,000 and more as thousands with "K".
export function formatCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

export function isInstalled(e: SkillsCatalogueEntry, installed: SkillInfo[]): boolean {
  return installed.some((s) => s.name === e.skillId || s.name === e.name);
}

// Search text counts by characters, not UTF-16 units.
export const searchable = (text: string) => [...text].length >= 2;
