import { useEffect } from 'react';
import { useLanguage } from './i18n';

/** Sets the document title of a screen. */
export function useDocumentTitle(title: string) {
  const { t } = useLanguage();
  useEffect(() => {
    document.title = `${title} · ${t('Broker administration')}`;
  }, [title, t]);
}
