import type { Language } from './i18n';

/** A moment from the API (ISO text or whole seconds since the epoch) in the operator's locale. */
export function formatMoment(value: string | number | null | undefined, language: Language): string {
  if (value === null || value === undefined || value === '') return '—';
  const date = typeof value === 'number' ? new Date(value * 1000) : new Date(value);
  if (Number.isNaN(date.getTime()) || date.getTime() <= 0) return '—';
  return date.toLocaleString(language === 'ru' ? 'ru-RU' : 'en-GB');
}

const LOG_LEVELS: Record<number, string> = { 10000: 'DEBUG', 20000: 'INFO', 30000: 'WARNING', 40000: 'ERROR' };

export function levelName(level: number | string): string {
  return LOG_LEVELS[Number(level)] ?? String(level);
}

const STATES: Record<string, string> = {
  A: 'Active',
  I: 'Inactive',
  B: 'Blocked',
  U: 'Usable',
  P: 'Preparing',
  E: 'Error',
  M: 'Removable',
  R: 'Removed',
  C: 'Canceled',
};

/** The English name of a one-letter state code, to be put through the translation. */
export function stateName(code: string): string {
  return STATES[code] ?? code;
}
