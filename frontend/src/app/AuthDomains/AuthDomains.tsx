import { Button, Label, PageSection, Title, ToolbarItem } from '@patternfly/react-core';
import { useState } from 'react';
import { Link } from 'react-router-dom';
import { api } from '../../api/client';
import { ConfirmDelete } from '../shared/ConfirmDelete';
import { useLanguage } from '../shared/i18n';
import { useNotify } from '../shared/notify';
import { PagedTable } from '../shared/PagedTable';
import { PERMISSIONS, useSession } from '../shared/session';
import { DirectoryDialog } from './DirectoryDialog';
import { DomainForm, type DomainEntry } from './DomainForm';

type DomainDialog =
  | { kind: 'create' }
  | { kind: 'edit'; domain: DomainEntry }
  | { kind: 'delete'; domain: DomainEntry }
  | { kind: 'directory'; domain: DomainEntry };

export function AuthDomains() {
  const { t } = useLanguage();
  const { may, operator } = useSession();
  const notify = useNotify();
  const superuser = may('superuser');
  const maySync = may(PERMISSIONS.AUTHENTICATOR_USER_MANAGE);
  const [dialog, setDialog] = useState<DomainDialog | null>(null);
  const [version, setVersion] = useState(0);
  const close = () => setDialog(null);
  const done = (message: string) => {
    setDialog(null);
    notify(message);
    setVersion((count) => count + 1);
  };
  const create = superuser ? <Button onClick={() => setDialog({ kind: 'create' })}>{t('New domain')}</Button> : null;
  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Authentication domains')}</Title>
      </PageSection>
      <PageSection>
        <PagedTable<DomainEntry>
          label={t('Authentication domains')}
          reload={version}
          load={(query) => api.get('/api/webui/authenticatiors/', { query })}
          rowKey={(domain) => domain.id}
          toolbar={create && <ToolbarItem>{create}</ToolbarItem>}
          columns={[
            {
              title: t('Name'),
              sort: 'name',
              cell: (domain) => <Link to={`/auth-domains/${domain.id}/groups`}>{domain.name}</Link>,
            },
            { title: t('Comments'), sort: 'comments', cell: (domain) => domain.comments },
            {
              title: t('Users and groups'),
              cell: (domain) =>
                domain.kind === 'directory' ? (
                  <Button
                    variant="link"
                    isInline
                    onClick={() => setDialog({ kind: 'directory', domain })}
                    data-testid="directory-link"
                  >
                    {t('Directory')}
                  </Button>
                ) : (
                  <Label isCompact>{t('Kept by the broker')}</Label>
                ),
            },
            {
              title: t('Users'),
              sort: 'users_count',
              cell: (domain) => <Link to={`/auth-domains/${domain.id}/users`}>{domain.users_count}</Link>,
            },
            { title: t('Groups'), sort: 'groups_count', cell: (domain) => domain.groups_count },
          ]}
          rowActions={(domain) => [
            ...(domain.kind === 'directory'
              ? [{ title: t('Directory and sync'), onClick: () => setDialog({ kind: 'directory', domain }) }]
              : []),
            ...(superuser
              ? [
                  { title: t('Change'), onClick: () => setDialog({ kind: 'edit', domain }) },
                  // an operator's own domain holds its own account: the API refuses to delete it
                  ...(domain.id !== operator?.domain_id
                    ? [{ title: t('Delete'), isDanger: true, onClick: () => setDialog({ kind: 'delete', domain }) }]
                    : []),
                ]
              : []),
          ]}
        />
      </PageSection>
      {dialog?.kind === 'create' && <DomainForm onDone={done} onClose={close} />}
      {dialog?.kind === 'edit' && <DomainForm domain={dialog.domain} onDone={done} onClose={close} />}
      {dialog?.kind === 'delete' && (
        <ConfirmDelete
          what={dialog.domain.name}
          text={t('The domain is deleted with all its users and groups. This cannot be undone.')}
          onClose={close}
          onConfirm={async () => {
            await api.delete('/api/webui/authenticatiors/{auth_uuid}/', { path: { auth_uuid: dialog.domain.id } });
            done(t('Domain {name} deleted.', { name: dialog.domain.name }));
          }}
        />
      )}
      {dialog?.kind === 'directory' && (
        <DirectoryDialog
          domain={dialog.domain}
          maySync={maySync}
          mayTest={superuser}
          onSynced={(message) => {
            notify(message);
            setVersion((count) => count + 1);
          }}
          onClose={close}
        />
      )}
    </>
  );
}
