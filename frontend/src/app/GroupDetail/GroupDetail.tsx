import {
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
import { api } from '../../api/client';
import { GroupDialog, type GroupDialogState } from '../Groups/Groups';
import { CopyId } from '../shared/CopyId';
import { DomainHeader } from '../shared/DomainHeader';
import { searchedChoices } from '../shared/FormModal';
import { formatMoment, stateName } from '../shared/format';
import type { GuiField } from '../shared/GuiForm';
import { useLanguage } from '../shared/i18n';
import { LoadFailure } from '../shared/LoadFailure';
import { useNotify } from '../shared/notify';
import { PoolThumb } from '../shared/PoolThumb';
import { PERMISSIONS, useSession } from '../shared/session';
import { SimpleTable } from '../shared/SimpleTable';
import { useAnswer } from '../shared/useAnswer';
import { useDocumentTitle } from '../shared/useDocumentTitle';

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
  const notify = useNotify();
  const navigate = useNavigate();
  const [dialog, setDialog] = useState<GroupDialogState | null>(null);
  const [version, setVersion] = useState(0);
  const path = { auth_uuid: domainId, uuid: groupId };
  const key = `${domainId}/${groupId}/${version}/${language}`;
  const group = useAnswer(() => api.get('/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/', { path }), key);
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
  const manage = may(PERMISSIONS.AUTHENTICATOR_GROUP_MANAGE);
  // the names of the member groups of a meta group, never the whole list of the domain's groups: an
  // operator who may change it has them from its form, asked with its groups searched (which names
  // the groups it holds) in one call; any other reads each by itself, one after the other (each
  // read is an entry of the audit trail)
  const memberIds = (group.data?.groups ?? []).join(',');
  const names = useAnswer(async () => {
    const found = new Map<string, string>();
    if (!memberIds) return found;
    if (manage) {
      const form = (await api.get('/api/webui/authenticatiors/{auth_uuid}/groups/gui/{group_type}/', {
        path: { auth_uuid: domainId, group_type: 'meta' },
        ...searchedChoices(groupId),
      })) as GuiField[];
      for (const choice of form.find((field) => field.name === 'groups')?.choices ?? []) {
        found.set(choice.id, choice.text);
      }
      return found;
    }
    for (const id of group.data?.groups ?? []) {
      const path = { auth_uuid: domainId, uuid: id };
      const entry = await api.get('/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/', { path }).catch(() => null);
      found.set(id, entry?.name ?? id);
    }
    return found;
  }, `${key}/${memberIds}`);
  const shown = group.data;
  useDocumentTitle(shown?.name ?? t('Group'));

  return (
    <>
      <DomainHeader
        domainId={domainId}
        crumbs={[{ to: `/auth-domains/${domainId}/groups`, text: t('Groups') }, { text: shown?.name ?? '…' }]}
        title={shown?.name ?? '…'}
        version={version}
      />
      <PageSection aria-label={t('Group')}>
        {group.error && <LoadFailure message={group.error} onRetry={group.retry} />}
        {shown && (
          <Card>
            <CardBody>
              <DescriptionList isHorizontal columnModifier={{ lg: '2Col' }}>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('Kind')}</DescriptionListTerm>
                  <DescriptionListDescription>
                    {shown.type === 'meta' ? t('Meta group') : t('Group')}
                  </DescriptionListDescription>
                </DescriptionListGroup>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('Comments')}</DescriptionListTerm>
                  <DescriptionListDescription>{shown.comments || '—'}</DescriptionListDescription>
                </DescriptionListGroup>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('ID')}</DescriptionListTerm>
                  <DescriptionListDescription>
                    <CopyId id={shown.id} />
                  </DescriptionListDescription>
                </DescriptionListGroup>
                {shown.type === 'meta' && (
                  <>
                    <DescriptionListGroup>
                      <DescriptionListTerm>{t('Member groups')}</DescriptionListTerm>
                      <DescriptionListDescription data-testid="member-groups">
                        {(shown.groups ?? []).map((id) => (
                          <Label key={id} isCompact className="pf-v6-u-mr-xs">
                            <Link to={`/auth-domains/${domainId}/groups/${id}`}>{names.data?.get(id) ?? '…'}</Link>
                          </Label>
                        ))}
                      </DescriptionListDescription>
                    </DescriptionListGroup>
                    <DescriptionListGroup>
                      <DescriptionListTerm>{t('Members')}</DescriptionListTerm>
                      <DescriptionListDescription>
                        {shown.meta_if_any ? t('users of any member group') : t('users of every member group')}
                      </DescriptionListDescription>
                    </DescriptionListGroup>
                  </>
                )}
              </DescriptionList>
              {manage && (
                <div className="pf-v6-u-mt-md">
                  <Button variant="secondary" onClick={() => setDialog({ kind: 'edit', group: shown })}>
                    {t('Change')}
                  </Button>{' '}
                  <Button variant="secondary" isDanger onClick={() => setDialog({ kind: 'delete', group: shown })}>
                    {t('Delete')}
                  </Button>
                </div>
              )}
            </CardBody>
          </Card>
        )}
        <Card className="pf-v6-u-mt-md">
          <CardTitle component="h2">
            {t('Users')}
            {members.data ? ` (${members.data.length})` : ''}
          </CardTitle>
          <CardBody>
            <SimpleTable<Member>
              label={t('Users')}
              loaded={members}
              rowKey={(member) => member.id}
              paged={{ searchText: (member) => `${member.name} ${member.real_name}`, name: 'members' }}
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
              loaded={pools}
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
        onDone={(message) => {
          notify(message);
          if (dialog?.kind === 'delete') navigate(`/auth-domains/${domainId}/groups`);
          setDialog(null);
          setVersion((count) => count + 1);
        }}
      />
    </>
  );
}
