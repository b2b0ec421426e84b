import { Button, EmptyState, EmptyStateBody, EmptyStateFooter, PageSection } from '@patternfly/react-core';
import { ExclamationTriangleIcon, LockIcon } from '@patternfly/react-icons';
import { useNavigate } from 'react-router-dom';
import { useDocumentTitle } from '../shared/useDocumentTitle';
import { useLanguage } from '../shared/i18n';

export function NotFound({ reason = 'missing' }: { reason?: 'missing' | 'forbidden' }) {
  const { t } = useLanguage();
  const navigate = useNavigate();
  const title = reason === 'forbidden' ? t('No access') : t('Page not found');
  useDocumentTitle(title);
  return (
    <PageSection>
      <EmptyState
        titleText={title}
        headingLevel="h1"
        icon={reason === 'forbidden' ? LockIcon : ExclamationTriangleIcon}
      >
        <EmptyStateBody>
          {reason === 'forbidden' ? t('Your roles do not allow this page.') : t('There is no page at this address.')}
        </EmptyStateBody>
        <EmptyStateFooter>
          <Button onClick={() => navigate('/')}>{t('Go to the dashboard')}</Button>
        </EmptyStateFooter>
      </EmptyState>
    </PageSection>
  );
}
