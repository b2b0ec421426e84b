import { Content, PageSection, Title } from '@patternfly/react-core';
import { Link } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { useLanguage } from '../shared/i18n';
import { PagedTable } from '../shared/PagedTable';
import { operatorScope } from '../shared/scope';
import { useSession } from '../shared/session';

type DomainEntry = Answer<'/api/webui/authenticatiors/'>['results'][number];

export function AuthDomains() {
  const { t } = useLanguage();
  const { operator } = useSession();
  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Authentication domains')}</Title>
        {operatorScope(operator).scoped && (
          <Content component="p" data-testid="scope-note">
            {t('Only the domains you administer are listed.')}
          </Content>
        )}
      </PageSection>
      <PageSection>
        <PagedTable<DomainEntry>
          label={t('Authentication domains')}
          load={(query) => api.get('/api/webui/authenticatiors/', { query })}
          rowKey={(domain) => domain.id}
          columns={[
            {
              title: t('Name'),
              sort: 'name',
              cell: (domain) => <Link to={`/auth-domains/${domain.id}/groups`}>{domain.name}</Link>,
            },
            { title: t('Comments'), sort: 'comments', cell: (domain) => domain.comments },
            {
              title: t('Users'),
              sort: 'users_count',
              cell: (domain) => <Link to={`/auth-domains/${domain.id}/users`}>{domain.users_count}</Link>,
            },
            { title: t('Groups'), sort: 'groups_count', cell: (domain) => domain.groups_count },
          ]}
        />
      </PageSection>
    </>
  );
}
