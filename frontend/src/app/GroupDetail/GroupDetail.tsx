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
import { Link, useParams } from 'react-router-dom';
import { api } from '../../api/client';
import { GroupDialog, type GroupDialogState } from '../Groups/Groups';
import { CopyId } from '../shared/CopyId';
import { DomainHeader } from '../shared/DomainHeader';
import { searchedChoices } from '../shared/FormModal';
import { formatMoment, stateName } from '../shared/format';
import { HistoryLink } from '../shared/HistoryLink';
import { useLanguage } from '../shared/i18n';
import { LoadFailure } from '../shared/LoadFailure';
import { PoolsCard, type PoolEntry } from '../shared/PoolsCard';
import { PERMISSIONS, useSession } from '../shared/session';
import { SimpleTable } from '../shared/SimpleTable';
import { useAnswer } from '../shared/useAnswer';
import { useDocumentTitle } from '../shared/useDocumentTitle';
import { byName, useGroupNames } from '../shared/useGroupNames';
import { useRecordDialog } from '../shared/useRecordDialog';

export interface Member {
  id: string;
  name: string;
  real_name: string;
  state: string;
  last_access: number;
}
export function GroupDetail() {
  const { domainId = '', groupId = '' } = useParams();
  const { t, language } = useLanguage();
  const { may } = useSession();
  const { dialog, setDialog, version, done } = useRecordDialog<GroupDialogState>(`/auth-domains/${domainId}/groups`);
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
  const names = useGroupNames(
    domainId,
    group.data?.groups,
    manage
      ? () =>
          api.get('/api/webui/authenticatiors/{auth_uuid}/groups/gui/{group_type}/', {
            path: { auth_uuid: domainId, group_type: 'meta' },
            ...searchedChoices(groupId),
          })
      : null,
    key,
  );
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
                        {byName(shown.groups ?? [], names.data).map((id) => (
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
              <div className="pf-v6-u-mt-md">
                {manage && (
                  <>
                    <Button variant="secondary" onClick={() => setDialog({ kind: 'edit', group: shown })}>
                      {t('Change')}
                    </Button>{' '}
                    <Button variant="secondary" isDanger onClick={() => setDialog({ kind: 'delete', group: shown })}>
                      {t('Delete')}
                    </Button>{' '}
                  </>
                )}
                <HistoryLink id={shown.id} />
              </div>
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
        <PoolsCard pools={pools} />
      </PageSection>
      <GroupDialog domainId={domainId} dialog={dialog} setDialog={setDialog} onDone={done} />
    </>
  );
}
