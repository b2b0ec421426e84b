// A directory domain's directory: where it reads from, its last sync (when, what changed, errors), a
// sync now (operators with user management) and a test of the connection (superusers).
import {
  Alert,
  Button,
  DescriptionList,
  DescriptionListDescription,
  DescriptionListGroup,
  DescriptionListTerm,
  Modal,
  ModalBody,
  ModalFooter,
  ModalHeader,
  Spinner,
} from '@patternfly/react-core';
import { useState } from 'react';
import { api, type Answer } from '../../api/client';
import { errorText } from '../shared/errors';
import { formatMoment } from '../shared/format';
import { useLanguage, type Translate } from '../shared/i18n';
import { LoadFailure } from '../shared/LoadFailure';
import { useAnswer } from '../shared/useAnswer';
import type { DomainEntry } from './DomainForm';

type Counts = Record<string, number>;
type Test = Answer<'/api/webui/authenticatiors/{auth_uuid}/directory/test/', 'post'>;

/** What a sync changed, in words: only the counts that are not 0. */
export function countsText(counts: Counts | undefined | null, t: Translate): string {
  const names: Record<string, string> = {
    users_created: t('users created: {count}'),
    users_changed: t('users changed: {count}'),
    users_retired: t('users made inactive: {count}'),
    groups_created: t('groups created: {count}'),
    groups_retired: t('groups emptied: {count}'),
    memberships_added: t('memberships added: {count}'),
    memberships_removed: t('memberships removed: {count}'),
    roles_added: t('roles given: {count}'),
    roles_removed: t('roles taken: {count}'),
  };
  const parts = Object.entries(counts ?? {})
    .filter(([name, count]) => count && names[name])
    .map(([name, count]) => names[name].replace('{count}', String(count)));
  return parts.length ? parts.join(', ') : t('nothing changed');
}

export function DirectoryDialog({
  domain,
  maySync,
  mayTest,
  onSynced,
  onClose,
}: {
  domain: DomainEntry;
  maySync: boolean;
  mayTest: boolean;
  onSynced: (message: string) => void;
  onClose: () => void;
}) {
  const { t, language } = useLanguage();
  const [version, setVersion] = useState(0);
  const [busy, setBusy] = useState<'sync' | 'test' | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [test, setTest] = useState<Test | null>(null);
  const path = { auth_uuid: domain.id };
  const {
    data: directory,
    error,
    retry,
  } = useAnswer(
    () => api.get('/api/webui/authenticatiors/{auth_uuid}/directory/', { path }),
    `${domain.id}/${version}`,
  );

  const sync = async () => {
    setBusy('sync');
    setFailure(null);
    try {
      const counts = await api.post('/api/webui/authenticatiors/{auth_uuid}/sync/', { path });
      onSynced(t('{name} synced: {changes}.', { name: domain.name, changes: countsText(counts as Counts, t) }));
      setVersion((count) => count + 1);
    } catch (refusal) {
      setFailure(errorText(refusal, t));
    }
    setBusy(null);
  };
  const check = async () => {
    setBusy('test');
    setFailure(null);
    setTest(null);
    try {
      setTest(await api.post('/api/webui/authenticatiors/{auth_uuid}/directory/test/', { path, body: {} }));
    } catch (refusal) {
      setFailure(errorText(refusal, t));
    }
    setBusy(null);
  };

  return (
    <Modal isOpen variant="medium" onClose={onClose} aria-labelledby="directory-title">
      <ModalHeader title={t('Directory of {name}', { name: domain.name })} labelId="directory-title" />
      <ModalBody>
        {error && <LoadFailure message={error} onRetry={retry} />}
        {failure && <Alert component="p" variant="danger" isInline title={failure} data-testid="directory-error" />}
        {test &&
          (test.ok ? (
            <Alert
              component="p"
              variant="success"
              isInline
              data-testid="directory-test"
              title={t('The connection works: {people} people and {groups} groups match the filters.', {
                people: test.people ?? 0,
                groups: test.groups ?? 0,
              })}
            />
          ) : (
            <Alert
              component="p"
              variant="danger"
              isInline
              data-testid="directory-test"
              title={t('The connection fails: {error}', { error: test.error ?? '' })}
            />
          ))}
        {!directory && !error && <Spinner size="lg" aria-label={t('Loading')} />}
        {directory && (
          <DescriptionList isHorizontal className="pf-v6-u-mt-md">
            <DescriptionListGroup>
              <DescriptionListTerm>{t('Server address')}</DescriptionListTerm>
              <DescriptionListDescription>{directory.uri}</DescriptionListDescription>
            </DescriptionListGroup>
            <DescriptionListGroup>
              <DescriptionListTerm>{t('People base DN')}</DescriptionListTerm>
              <DescriptionListDescription>{directory.user_base}</DescriptionListDescription>
            </DescriptionListGroup>
            <DescriptionListGroup>
              <DescriptionListTerm>{t('Groups base DN')}</DescriptionListTerm>
              <DescriptionListDescription>{directory.group_base}</DescriptionListDescription>
            </DescriptionListGroup>
            <DescriptionListGroup>
              <DescriptionListTerm>{t('Last sync')}</DescriptionListTerm>
              <DescriptionListDescription data-testid="last-sync">
                {directory.last_sync
                  ? `${formatMoment(directory.last_sync, language)}: ${countsText(directory.last_sync_counts as Counts, t)}`
                  : t('Never synced')}
              </DescriptionListDescription>
            </DescriptionListGroup>
            {directory.last_sync_error && (
              <DescriptionListGroup>
                <DescriptionListTerm>{t('Errors of the last sync')}</DescriptionListTerm>
                <DescriptionListDescription data-testid="last-sync-error">
                  {directory.last_sync_error}
                </DescriptionListDescription>
              </DescriptionListGroup>
            )}
          </DescriptionList>
        )}
      </ModalBody>
      <ModalFooter>
        {maySync && (
          <Button variant="primary" onClick={() => void sync()} isLoading={busy === 'sync'} isDisabled={busy !== null}>
            {t('Sync now')}
          </Button>
        )}
        {mayTest && (
          <Button
            variant="secondary"
            onClick={() => void check()}
            isLoading={busy === 'test'}
            isDisabled={busy !== null}
          >
            {t('Test the connection')}
          </Button>
        )}
        <Button variant="link" onClick={onClose}>
          {t('Close')}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
