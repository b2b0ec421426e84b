import { useCallback, useEffect, useState } from 'react';
import { errorText } from './errors';
import { useLanguage } from './i18n';

export interface Loaded<T> {
  /** The answer; null while it loads or when it failed. */
  data: T | null;
  /** What went wrong with the last load, or null. */
  error: string | null;
  retry: () => void;
}

/** The answer of one call, reloaded when `key` changes or on `retry`. */
export function useAnswer<T>(load: () => Promise<T>, key: string): Loaded<T> {
  const { t } = useLanguage();
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let current = true;
    setData(null);
    setError(null);
    load()
      .then((value) => {
        if (current) setData(value);
      })
      .catch((failure) => {
        if (current) setError(errorText(failure, t));
      });
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, attempt]);
  const retry = useCallback(() => setAttempt((count) => count + 1), []);
  return { data, error, retry };
}
