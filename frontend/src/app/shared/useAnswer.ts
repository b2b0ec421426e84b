import { useEffect, useState } from 'react';

/** The answer of one call, reloaded when `key` changes; null while it loads or when it failed. */
export function useAnswer<T>(load: () => Promise<T>, key: string, onError?: (error: unknown) => void): T | null {
  const [answer, setAnswer] = useState<T | null>(null);
  useEffect(() => {
    let current = true;
    setAnswer(null);
    load()
      .then((value) => {
        if (current) setAnswer(value);
      })
      .catch((error) => {
        if (current) onError?.(error);
      });
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return answer;
}
