export type Language = 'en' | 'ru';

export const LANGUAGE_KEY = 'admin2.language';

/** The operator's choice of language, else the browser's. */
export function browserLanguage(): Language {
  const chosen = localStorage.getItem(LANGUAGE_KEY);
  if (chosen === 'en' || chosen === 'ru') return chosen;
  const preferred = navigator.languages?.length ? navigator.languages : [navigator.language];
  return preferred.some((code) => code?.toLowerCase().startsWith('ru')) ? 'ru' : 'en';
}
