import { Button, Label, PageSection, ToolbarItem } from '@patternfly/react-core';
import { useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { ConfirmDelete } from '../shared/ConfirmDelete';
import { DomainHeader } from '../shared/DomainHeader';
import { formatMoment, stateName } from '../shared/format';
import { FormModal } from '../shared/FormModal';
import type { FormValues } from '../shared/GuiForm';
import { useLanguage } from '../shared/i18n';
import { PagedTable, type Page } from '../shared/PagedTable';
import { PERMISSIONS, useSession } from '../shared/session';

type User = Answer<'/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/'>;
export type UserDialogState = { kind: 'create' } | { kind: 'edit'; user: User } | { kind: 'delete'; user: User };

/** A password left empty in a change keeps the one the user has. */
function body(values: FormValues): FormValues {
  const { password, ...rest } = values;
  return password ? { ...rest, password } : rest;
}

/** The dialogs of a domain's users: creation, change and deletion. */
export function UserDialog({
  domainId,
  dialog,
  setDialog,
  onDone: done,
}: {
  domainId: string;
  dialog: UserDialogState | null;
  setDialog: (next: UserDialogState | null) => void;
  onDone: () => void;
}) {
  const { t } = useLanguage();
  const path = { auth_uuid: domainId };
  const userPath = (user: User) => ({ auth_uuid: domainId, uuid: user.id });
  const close = () => setDialog(null);
  const loadFields = () => api.get('/api/webui/authenticatiors/{auth_uuid}/users/gui/', { path });
  return (
    <>
      {dialog?.kind === 'create' && (
        <FormModal
          title={t('New user')}
          submitLabel={t('Create')}
          loadFields={loadFields}
          onSubmit={async (values) => {
            await api.post('/api/webui/authenticatiors/{auth_uuid}/users/', { path, body: body(values) });
            done();
          }}
          onClose={close}
        />
      )}
      {dialog?.kind === 'edit' && (
        <FormModal
          title={t('Change {name}', { name: dialog.user.name })}
          submitLabel={t('Save')}
          loadFields={loadFields}
          loadRecord={() =>
            api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/', {
              path: userPath(dialog.user),
            }) as Promise<FormValues>
          }
          onSubmit={async (values) => {
            await api.put('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/', {
              path: userPath(dialog.user),
              body: body(values),
            });
            done();
          }}
          onClose={close}
        />
      )}
      {dialog?.kind === 'delete' && (
        <ConfirmDelete
          what={dialog.user.name}
          onClose={close}
          onConfirm={async () => {
            await api.delete('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/', { path: userPath(dialog.user) });
            done();
          }}
        />
      )}
    </>
  );
}

export function Users() {
  const { domainId = '' } = useParams();
  const { t, language } = useLanguage();
  const { may } = useSession();
  const manage = may(PERMISSIONS.AUTHENTICATOR_USER_MANAGE);
  const [dialog, setDialog] = useState<UserDialogState | null>(null);
  const [reload, setReload] = useState(0);
  const path = { auth_uuid: domainId };
  return (
    <>
      <DomainHeader domainId={domainId} tab="users" />
      <PageSection>
        <PagedTable<User>
          label={t('Users')}
          reload={reload}
          // PagedTable always sends `limit` and `offset`, and then the listing answers a page.
          load={(query) =>
            api.get('/api/webui/authenticatiors/{auth_uuid}/users/', { path, query }) as Promise<Page<User>>
          }
          rowKey={(user) => user.id}
          toolbar={
            manage && (
              <ToolbarItem>
                <Button onClick={() => setDialog({ kind: 'create' })}>{t('New user')}</Button>
              </ToolbarItem>
            )
          }
          columns={[
            {
              title: t('User name'),
              cell: (user) => <Link to={`/auth-domains/${domainId}/users/${user.id}`}>{user.name}</Link>,
            },
            { title: t('Real name'), cell: (user) => user.real_name },
            {
              title: t('State'),
              cell: (user) => (
                <Label isCompact color={user.state === 'A' ? 'green' : 'grey'}>
                  {t(stateName(user.state ?? ''))}
                </Label>
              ),
            },
            {
              title: t('Administrator'),
              cell: (user) => (user.is_admin ? t('Yes') : t('No')),
            },
            { title: t('Last access'), cell: (user) => formatMoment(user.last_access, language) },
          ]}
          actions={
            manage
              ? (user) => (
                  <>
                    <Button variant="secondary" size="sm" onClick={() => setDialog({ kind: 'edit', user })}>
                      {t('Change')}
                    </Button>{' '}
                    <Button variant="danger" size="sm" onClick={() => setDialog({ kind: 'delete', user })}>
                      {t('Delete')}
                    </Button>
                  </>
                )
              : undefined
          }
        />
      </PageSection>
      <UserDialog
        domainId={domainId}
        dialog={dialog}
        setDialog={setDialog}
        onDone={() => {
          setDialog(null);
          setReload((count) => count + 1);
        }}
      />
    </>
  );
}
