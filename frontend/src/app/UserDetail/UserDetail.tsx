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
  LabelGroup,
  PageSection,
} from '@patternfly/react-core';
import { Link, useParams } from 'react-router-dom';
import { api } from '../../api/client';
import { UserSessionsCard } from '../Sessions/Sessions';
import { CopyId } from '../shared/CopyId';
import { DomainHeader } from '../shared/DomainHeader';
import { searchedChoices } from '../shared/FormModal';
import { formatMoment, levelName, stateName } from '../shared/format';
import { HistoryLink } from '../shared/HistoryLink';
import { useLanguage } from '../shared/i18n';
import { LoadFailure } from '../shared/LoadFailure';
import { PoolsCard, type PoolEntry } from '../shared/PoolsCard';
import { SimpleTable } from '../shared/SimpleTable';
import { useAnswer } from '../shared/useAnswer';
import { useDocumentTitle } from '../shared/useDocumentTitle';
import { byName, useGroupNames } from '../shared/useGroupNames';
import { useRecordDialog } from '../shared/useRecordDialog';
import { UserSecondFactor } from '../TwoFactor/UserSecondFactor';
import { userActions, UserDialog, type UserDialogState } from '../Users/Users';
import { UserScope } from './UserScope';
import { UserLockOut } from './UserLockOut';

interface AssignedService {
  id: string;
  friendly_name: string;
  state: string;
  src_ip: string;
  src_hostname: string;
  in_use: boolean;
  creation_date: string;
  pool: string;
}
interface LogLine {
  date: string;
  level: number;
  source: string;
  message: string;
}

export function UserDetail() {
  const { domainId = '', userId = '' } = useParams();
  const { t, language } = useLanguage();
  const { dialog, setDialog, version, done } = useRecordDialog<UserDialogState>(`/auth-domains/${domainId}/users`);
  const path = { auth_uuid: domainId, uuid: userId };
  const key = `${domainId}/${userId}/${version}/${language}`;
  const loadedUser = useAnswer(() => api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/', { path }), key);
  const user = loadedUser.data;
  // what the operator may do to this user, as the API's rules say: only that is offered
  const allowed = useAnswer(() => userActions(domainId, [userId]).then((found) => found.get(userId) ?? null), key);
  const may = allowed.data;
  const services = useAnswer(
    () =>
      api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/services/', { path }) as Promise<unknown> as Promise<
        AssignedService[]
      >,
    key,
  );
  const pools = useAnswer(
    () =>
      api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/pools/', { path }) as Promise<unknown> as Promise<
        PoolEntry[]
      >,
    key,
  );
  const logs = useAnswer(
    () =>
      api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/logs/', { path }) as Promise<unknown> as Promise<
        LogLine[]
      >,
    key,
  );
  const groupNames = useGroupNames(
    domainId,
    user?.groups,
    may?.change
      ? () => api.get('/api/webui/authenticatiors/{auth_uuid}/users/gui/', { path, ...searchedChoices(userId) })
      : null,
    key,
  );
  useDocumentTitle(user?.name ?? t('User'));

  return (
    <>
      <DomainHeader
        domainId={domainId}
        version={version}
        tab={undefined}
        crumbs={[{ to: `/auth-domains/${domainId}/users`, text: t('Users') }, { text: user?.name ?? '…' }]}
        title={user ? `${user.name}${user.real_name ? ` — ${user.real_name}` : ''}` : '…'}
      />
      <PageSection aria-label={t('User')}>
        {loadedUser.error && <LoadFailure message={loadedUser.error} onRetry={loadedUser.retry} />}
        {user && (
          <Card>
            <CardBody>
              <DescriptionList isHorizontal columnModifier={{ lg: '2Col' }}>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('State')}</DescriptionListTerm>
                  <DescriptionListDescription>{t(stateName(user.state ?? ''))}</DescriptionListDescription>
                </DescriptionListGroup>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('Administrator')}</DescriptionListTerm>
                  <DescriptionListDescription>{user.is_admin ? t('Yes') : t('No')}</DescriptionListDescription>
                </DescriptionListGroup>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('Roles')}</DescriptionListTerm>
                  <DescriptionListDescription>
                    {(user.roles ?? []).map((role) => (
                      <Label key={role} isCompact className="pf-v6-u-mr-xs">
                        {role}
                      </Label>
                    ))}
                    {(user.roles ?? []).length === 0 && '—'}
                  </DescriptionListDescription>
                </DescriptionListGroup>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('Last access')}</DescriptionListTerm>
                  <DescriptionListDescription>{formatMoment(user.last_access, language)}</DescriptionListDescription>
                </DescriptionListGroup>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('Comments')}</DescriptionListTerm>
                  <DescriptionListDescription>{user.comments || '—'}</DescriptionListDescription>
                </DescriptionListGroup>
                <DescriptionListGroup>
                  <DescriptionListTerm>{t('ID')}</DescriptionListTerm>
                  <DescriptionListDescription>
                    <CopyId id={user.id} />
                  </DescriptionListDescription>
                </DescriptionListGroup>
                <UserSecondFactor domainId={domainId} userId={userId} mayRemove={Boolean(may?.remove_second_factor)} />
                {user.is_admin && <UserScope domainId={domainId} userId={userId} name={user.name} />}
                <UserLockOut domainId={domainId} userId={userId} name={user.name} />
              </DescriptionList>
              <div className="pf-v6-u-mt-md">
                {may?.change && (
                  <>
                    <Button variant="secondary" onClick={() => setDialog({ kind: 'edit', user })}>
                      {t('Change')}
                    </Button>{' '}
                  </>
                )}
                {may?.delete && (
                  <>
                    <Button variant="secondary" isDanger onClick={() => setDialog({ kind: 'delete', user })}>
                      {t('Delete')}
                    </Button>{' '}
                  </>
                )}
                <HistoryLink id={user.id} />
              </div>
            </CardBody>
          </Card>
        )}
        {user && (
          <Card className="pf-v6-u-mt-md">
            <CardTitle component="h2">
              {t('Groups')}
              {` (${(user.groups ?? []).length})`}
            </CardTitle>
            <CardBody data-testid="user-groups">
              {groupNames.error && <LoadFailure message={groupNames.error} onRetry={groupNames.retry} />}
              {(user.groups ?? []).length === 0 ? (
                t('The user belongs to no group.')
              ) : (
                <LabelGroup
                  aria-label={t('Groups')}
                  numLabels={20}
                  expandedText={t('Fewer')}
                  // PatternFly fills in ${remaining} itself
                  collapsedText={t('{count} more', { count: '${remaining}' })}
                >
                  {byName(user.groups ?? [], groupNames.data).map((id) => (
                    <Label key={id} isCompact>
                      <Link to={`/auth-domains/${domainId}/groups/${id}`}>{groupNames.data?.get(id) ?? '…'}</Link>
                    </Label>
                  ))}
                </LabelGroup>
              )}
            </CardBody>
          </Card>
        )}
        {user && may?.end_sessions && <UserSessionsCard domainId={domainId} userId={userId} name={user.name} />}
        <Card className="pf-v6-u-mt-md">
          <CardTitle component="h2">{t('Workplaces')}</CardTitle>
          <CardBody>
            <SimpleTable<AssignedService>
              label={t('Workplaces')}
              loaded={services}
              rowKey={(service) => service.id}
              columns={[
                { title: t('Name'), cell: (service) => service.friendly_name },
                { title: t('State'), cell: (service) => t(stateName(service.state)) },
                { title: t('Address'), cell: (service) => `${service.src_ip} ${service.src_hostname}`.trim() || '—' },
                { title: t('In use'), cell: (service) => (service.in_use ? t('Yes') : t('No')) },
                { title: t('Created'), cell: (service) => formatMoment(service.creation_date, language) },
              ]}
            />
          </CardBody>
        </Card>
        <PoolsCard pools={pools} />
        <Card className="pf-v6-u-mt-md">
          <CardTitle component="h2">{t('Log')}</CardTitle>
          <CardBody>
            <SimpleTable<LogLine>
              label={t('Log')}
              loaded={logs}
              rowKey={(line, index) => `${line.date}-${index}`}
              columns={[
                { title: t('Time'), cell: (line) => formatMoment(line.date, language) },
                { title: t('Level'), cell: (line) => levelName(line.level) },
                { title: t('Source'), cell: (line) => line.source },
                { title: t('Message'), cell: (line) => line.message },
              ]}
            />
          </CardBody>
        </Card>
      </PageSection>
      <UserDialog domainId={domainId} dialog={dialog} setDialog={setDialog} onDone={done} />
    </>
  );
}
