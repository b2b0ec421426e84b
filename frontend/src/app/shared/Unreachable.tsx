import { Button, EmptyState, EmptyStateBody, EmptyStateFooter } from '@patternfly/react-core';
import { useEffect } from 'react';
import { useLanguage } from './i18n';
import { loadLater } from './later';

/** The server could not tell who is signed in: said so, and tried again (the token is kept). */
export function Unreachable({ message, onRetry }: { message: string; onRetry: () => void }) {
  const { t } = useLanguage();
  useEffect(() => {
    void loadLater(); // the empty state's styles
  }, []);
  return (
    <main id="main-content">
      <EmptyState titleText={t('The server cannot be reached')} headingLevel="h1" status="danger">
        <EmptyStateBody>
          <span role="alert" data-testid="session-fault">
            {message}
          </span>{' '}
          {t('Trying again…')}
        </EmptyStateBody>
        <EmptyStateFooter>
          <Button onClick={onRetry}>{t('Retry')}</Button>
        </EmptyStateFooter>
      </EmptyState>
    </main>
  );
}
