import {
  Alert,
  Button,
  Card,
  CardBody,
  CardTitle,
  DescriptionList,
  DescriptionListDescription,
  DescriptionListGroup,
  DescriptionListTerm,
  Label,
  PageSection,
} from '@patternfly/react-core';
import { useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { GroupDialog, type GroupDialogState } from '../Groups/Groups';
import { DomainHeader } from '../shared/DomainHeader';
import { errorText } from '../shared/errors';
import { formatMoment, stateName } from '../shared/format';
import { useLanguage } from '../shared/i18n';
import { PoolThumb } from '../shared/PoolThumb';
import { PERMISSIONS, useSession } from '../shared/session';
import { SimpleTable } from '../shared/SimpleTable';
import { useAnswer } from '../shared/useAnswer';
import { useDocumentTitle } from '../shared/useDocumentTitle';

type Group = Answer<'/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/'>;
export interface Member {
  id: string;
  name: string;
  real_name: string;
  state: string;
  last_access: number;
}
export interface PoolEntry {
  id: string;
  name: string;
  thumb: string;
  user_services_count: number;
  state: string;
}

export function poolColumns(t: (text: string) => string) {
  return [
    {
      title: t('Pool'),
      cell: (pool: PoolEntry) => (
        <>
          <PoolThumb thumb={pool.thumb} /> {pool.name}
        </>
      ),
    },
    { title: t('Workplaces'), cell: (pool: PoolEntry) => pool.user_services_count },
    { title: t('State'), cell: (pool: PoolEntry) => pool.state },
  ];
}

export function GroupDetail() {
  const { domainId = '', groupId = '' } = useParams();
  const { t, language } = useLanguage();
  const { may } = useSession();
  const navigate = useNavigate();
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<GroupDialogState | null>(null);
  const [version, setVersion] = useState(0);
  const path = { auth_uuid: domainId, uuid: groupId };
  const key = `${domainId}/${groupId}/${version}/${language}`;
  const fail = (failure: unknown) => setError(errorText(failure, t));
  const group = useAnswer(() => api.get('/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/', { path }), key, fail);
  const members = useAnswer(
    () =>
      api.get('/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/users/', { path }) as Promise<unknown> as Promise<
        Member[]
      >,
    key,
  );
  const pools = useAnswer(
    () =>
      api.get('/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/pools/', { path }) as Promise<unknown> as Promise<
        PoolEntry[]
      >,
    key,
  );
  // the names of the member groups of a meta group
  const domainGroups = useAnswer(
    () =>
      api.get('/api/webui/authenticatiors/{auth_uuid}/groups/', {
        path: { auth_uuid: domainId },
      }) as Promise<unknown> as Promise<Group[]>,
    key,
  );
  const names = new Map((domainGroups ?? []).map((entry) => [entry.id, entry.name]));
  const manage = may(PERMISSIONS.AUTHENTICATOR_GROUP_MANAGE);
  useDocumentTitle(group?.name ?? t('Group'));

  return (
    <>
      <DomainHeader
        domainId={domainId}
        crumbs={[{ to: `/auth-domains/${domainId}/groups`, text: t('Groups') }, { text: group?.name ?? '…' }]}
        title={group?.name ?? '…'}
      />
      <PageSection>
        {error && <Alert variant="danger" isInline title={error} />}
        {group && (
          <Card>
            <CardBody>
              <DescriptionList isHorizontal columnModifier={{ lg: '2Col' }}>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('Kind')}</DescriptionListTerm>
                  <DescriptionListDescription>
                    {group.type === 'meta' ? t('Meta group') : t('Group')}
                  </DescriptionListDescription>
                </DescriptionListGroup>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('Comments')}</DescriptionListTerm>
                  <DescriptionListDescription>{group.comments || '—'}</DescriptionListDescription>
                </DescriptionListGroup>
                {group.type === 'meta' && (
                  <>
                    <DescriptionListGroup>
                      <DescriptionListTerm>{t('Member groups')}</DescriptionListTerm>
                      <DescriptionListDescription data-testid="member-groups">
                        {(group.groups ?? []).map((id) => (
                          <Label key={id} isCompact className="pf-v6-u-mr-xs">
                            <Link to={`/auth-domains/${domainId}/groups/${id}`}>{names.get(id) ?? id}</Link>
                          </Label>
                        ))}
                      </DescriptionListDescription>
                    </DescriptionListGroup>
                    <DescriptionListGroup>
                      <DescriptionListTerm>{t('Members')}</DescriptionListTerm>
                      <DescriptionListDescription>
                        {group.meta_if_any ? t('users of any member group') : t('users of every member group')}
                      </DescriptionListDescription>
                    </DescriptionListGroup>
                  </>
                )}
              </DescriptionList>
              {manage && (
                <div className="pf-v6-u-mt-md">
                  <Button variant="secondary" onClick={() => setDialog({ kind: 'edit', group })}>
                    {t('Change')}
                  </Button>{' '}
                  <Button variant="danger" onClick={() => setDialog({ kind: 'delete', group })}>
                    {t('Delete')}
                  </Button>
                </div>
              )}
            </CardBody>
          </Card>
        )}
        <Card className="pf-v6-u-mt-md">
          <CardTitle component="h2">{t('Users')}</CardTitle>
          <CardBody>
            <SimpleTable<Member>
              label={t('Users')}
              rows={members}
              rowKey={(member) => member.id}
              columns={[
                {
                  title: t('User name'),
                  cell: (member) => <Link to={`/auth-domains/${domainId}/users/${member.id}`}>{member.name}</Link>,
                },
                { title: t('Real name'), cell: (member) => member.real_name },
                { title: t('State'), cell: (member) => t(stateName(member.state)) },
                { title: t('Last access'), cell: (member) => formatMoment(member.last_access, language) },
              ]}
            />
          </CardBody>
        </Card>
        <Card className="pf-v6-u-mt-md">
          <CardTitle component="h2">{t('Workplace pools')}</CardTitle>
          <CardBody>
            <SimpleTable<PoolEntry>
              label={t('Workplace pools')}
              rows={pools}
              rowKey={(pool) => pool.id}
              columns={poolColumns(t)}
            />
          </CardBody>
        </Card>
      </PageSection>
      <GroupDialog
        domainId={domainId}
        dialog={dialog}
        setDialog={setDialog}
        onDone={() => {
          if (dialog?.kind === 'delete') navigate(`/auth-domains/${domainId}/groups`);
          setDialog(null);
          setVersion((count) => count + 1);
        }}
      />
    </>
  );
}
