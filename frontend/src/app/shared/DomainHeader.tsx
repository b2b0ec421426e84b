// The head of every page of one authentication domain: where it is, its name, and its two lists.
import './styles';
import { Alert, Breadcrumb, BreadcrumbItem, PageSection, Tab, Tabs, TabTitleText, Title } from '@patternfly/react-core';
import { type ReactNode } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { useLanguage } from './i18n';
import { LoadFailure } from './LoadFailure';
import { useAnswer } from './useAnswer';

export type Domain = Answer<'/api/webui/authenticatiors/{auth_uuid}/'>;

/** The id of the section that shows the list a tab of the domain names. */
export const DOMAIN_LIST_ID = 'domain-list';

interface Props {
  domainId: string;
  tab?: 'groups' | 'users';
  crumbs?: { to?: string; text: string }[];
  title?: ReactNode;
  /** Changes after every change to the domain's records, so that the counts are read again. */
  version?: number;
}

export function DomainHeader({ domainId, tab, crumbs = [], title, version = 0 }: Props) {
  const { t } = useLanguage();
  const navigate = useNavigate();
  const {
    data: domain,
    error,
    retry,
  } = useAnswer(
    () => api.get('/api/webui/authenticatiors/{auth_uuid}/', { path: { auth_uuid: domainId } }),
    `${domainId}/${version}`,
  );
  const base = `/auth-domains/${domainId}`;
  const count = (value: number | undefined) => (domain ? ` (${value})` : '');
  return (
    <PageSection>
      <Breadcrumb>
        <BreadcrumbItem>
          <Link to="/auth-domains">{t('Authentication domains')}</Link>
        </BreadcrumbItem>
        <BreadcrumbItem isActive={crumbs.length === 0}>
          {crumbs.length ? <Link to={`${base}/${tab ?? 'groups'}`}>{domain?.name ?? '…'}</Link> : (domain?.name ?? '…')}
        </BreadcrumbItem>
        {crumbs.map((crumb) => (
          <BreadcrumbItem key={crumb.text} isActive={!crumb.to}>
            {crumb.to ? <Link to={crumb.to}>{crumb.text}</Link> : crumb.text}
          </BreadcrumbItem>
        ))}
      </Breadcrumb>
      <Title headingLevel="h1" className="pf-v6-u-mt-sm">
        {title ?? domain?.name ?? '…'}
      </Title>
      {error && <LoadFailure message={error} onRetry={retry} />}
      {domain?.kind === 'directory' && (
        <Alert
          component="p"
          variant="info"
          isInline
          isPlain
          className="pf-v6-u-mt-sm"
          data-testid="directory-notice"
          title={t(
            'The people and groups of this domain come from its directory: their names, passwords and the members of its plain groups are changed there, and follow at each sync.',
          )}
        />
      )}
      {tab && (
        <Tabs
          activeKey={tab}
          onSelect={(_, key) => navigate(`${base}/${key}`)}
          aria-label={t('Lists of the domain')}
          className="pf-v6-u-mt-md"
        >
          <Tab
            eventKey="groups"
            tabContentId={DOMAIN_LIST_ID}
            title={
              <TabTitleText>
                {t('Groups')}
                {count(domain?.groups_count)}
              </TabTitleText>
            }
          />
          <Tab
            eventKey="users"
            tabContentId={DOMAIN_LIST_ID}
            title={
              <TabTitleText>
                {t('Users')}
                {count(domain?.users_count)}
              </TabTitleText>
            }
          />
        </Tabs>
      )}
    </PageSection>
  );
}

/** The section under the domain's tabs that shows the list of the tab chosen. */
export function DomainList({ label, children }: { label: string; children: ReactNode }) {
  return (
    <PageSection id={DOMAIN_LIST_ID} role="tabpanel" aria-label={label}>
      {children}
    </PageSection>
  );
}
