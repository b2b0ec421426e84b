import { useEffect } from 'react';
import { useLanguage } from './i18n';

/** Sets the document title of a screen (unless `enabled` is false). */
export function useDocumentTitle(title: string, enabled = true) {
  const { t } = useLanguage();
  useEffect(() => {
    if (enabled) document.title = `${title} · ${t('Broker administration')}`;
  }, [title, t, enabled]);
}
