import { Alert, AlertActionLink } from '@patternfly/react-core';
import { useLanguage } from './i18n';

/** A load that failed: what went wrong, and a Retry. */
export function LoadFailure({ message, onRetry }: { message: string; onRetry: () => void }) {
  const { t } = useLanguage();
  return (
    <Alert
      component="p"
      variant="danger"
      isInline
      title={message}
      data-testid="load-error"
      actionLinks={<AlertActionLink onClick={onRetry}>{t('Retry')}</AlertActionLink>}
    />
  );
}
