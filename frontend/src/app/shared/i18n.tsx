// The page's own texts in English and Russian. The language follows the browser until the
// operator picks one with the switch; the API is asked in the same language. The Russian table
// comes when first wanted (boot.ts asks for it at once when the page starts in Russian).
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { setApiLanguage } from '../../api/client';
import { english } from './english';
import { browserLanguage, LANGUAGE_KEY, type Language } from './language';

let russian: Record<string, string> | null = null;

function loadRussian(): Promise<unknown> {
  return import('./russian').then((module) => {
    russian = module.russian;
  });
}

export type { Language };
export type Translate = (text: string, values?: Record<string, string | number>) => string;

/** A text in the page's language: the page's own (English) texts through the Russian table, and
 * the Russian captions and messages the API sends whatever the language through the English one. */
export function translate(language: Language, text: string, values?: Record<string, string | number>) {
  const template = language === 'ru' ? (russian?.[text] ?? text) : (english[text] ?? text);
  return template.replace(/\{(\w+)\}/g, (whole: string, name: string) =>
    values && name in values ? String(values[name]) : whole,
  );
}

interface LanguageState {
  language: Language;
  setLanguage: (language: Language) => void;
  t: Translate;
  /** A caption as the API sent it, in English when the page speaks English and the text is known. */
  fromApi: (text: string) => string;
}

const LanguageContext = createContext<LanguageState | null>(null);

export function LanguageProvider({ children }: { children: ReactNode }) {
  const [language, setState] = useState<Language>(() => {
    const initial = browserLanguage();
    setApiLanguage(initial);
    return initial;
  });
  const [tableLoaded, setTableLoaded] = useState(() => russian !== null);
  useEffect(() => {
    if (language === 'ru' && !tableLoaded) void loadRussian().then(() => setTableLoaded(true));
  }, [language, tableLoaded]);
  const setLanguage = useCallback((next: Language) => {
    // the choice is kept at once (a reload right after it keeps it too); the page follows it once
    // its texts are there
    localStorage.setItem(LANGUAGE_KEY, next);
    const apply = () => {
      setApiLanguage(next);
      document.documentElement.lang = next;
      setTableLoaded(russian !== null);
      setState(next);
    };
    if (next === 'ru' && russian === null) void loadRussian().then(apply);
    else apply();
  }, []);
  const value = useMemo<LanguageState>(
    () => ({
      language,
      setLanguage,
      t: (text, values) => translate(language, text, values),
      fromApi: (text) => (language === 'en' ? (english[text?.trim()] ?? text) : text),
    }),
    [language, setLanguage],
  );
  document.documentElement.lang = language;
  // a page in Russian waits for its texts rather than showing English ones for a moment
  if (language === 'ru' && !tableLoaded) return null;
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageState {
  const state = useContext(LanguageContext);
  if (!state) throw new Error('useLanguage outside LanguageProvider');
  return state;
}
