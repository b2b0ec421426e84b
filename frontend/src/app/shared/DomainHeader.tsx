// The head of every page of one authentication domain: where it is, its name, and its two lists.
import { Breadcrumb, BreadcrumbItem, PageSection, Tab, Tabs, TabTitleText, Title } from '@patternfly/react-core';
import { useEffect, useState, type ReactNode } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { useLanguage } from './i18n';

export type Domain = Answer<'/api/webui/authenticatiors/{auth_uuid}/'>;

export function useDomain(domainId: string) {
  const [domain, setDomain] = useState<Domain | null>(null);
  useEffect(() => {
    api
      .get('/api/webui/authenticatiors/{auth_uuid}/', { path: { auth_uuid: domainId } })
      .then(setDomain)
      .catch(() => setDomain(null));
  }, [domainId]);
  return domain;
}

interface Props {
  domainId: string;
  tab?: 'groups' | 'users';
  crumbs?: { to?: string; text: string }[];
  title?: ReactNode;
}

export function DomainHeader({ domainId, tab, crumbs = [], title }: Props) {
  const { t } = useLanguage();
  const navigate = useNavigate();
  const domain = useDomain(domainId);
  const base = `/auth-domains/${domainId}`;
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
      {tab && (
        <Tabs
          activeKey={tab}
          onSelect={(_, key) => navigate(`${base}/${key}`)}
          aria-label={t('Lists of the domain')}
          className="pf-v6-u-mt-md"
        >
          <Tab
            eventKey="groups"
            title={
              <TabTitleText>
                {t('Groups')}
                {domain ? ` (${domain.groups_count})` : ''}
              </TabTitleText>
            }
          />
          <Tab
            eventKey="users"
            title={
              <TabTitleText>
                {t('Users')}
                {domain ? ` (${domain.users_count})` : ''}
              </TabTitleText>
            }
          />
        </Tabs>
      )}
    </PageSection>
  );
}
