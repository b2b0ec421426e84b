import { Button, Label, ToolbarItem } from '@patternfly/react-core';
import { useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { BulkActions } from '../shared/BulkAction';
import { ConfirmDelete } from '../shared/ConfirmDelete';
import { directoryUserFields, formFields } from '../shared/directory';
import { DomainHeader, DomainList } from '../shared/DomainHeader';
import { formatMoment, stateName } from '../shared/format';
import { FormModal, searchedChoices } from '../shared/FormModal';
import type { FormValues } from '../shared/GuiForm';
import { useLanguage } from '../shared/i18n';
import { useNotify } from '../shared/notify';
import { PagedTable, type Page } from '../shared/PagedTable';
import { PERMISSIONS, useSession } from '../shared/session';

type User = Answer<'/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/'>;
export type UserDialogState = { kind: 'create' } | { kind: 'edit'; user: User } | { kind: 'delete'; user: User };

/** A password left empty in a change keeps the one the user has. */
function body(values: FormValues): FormValues {
  const { password, ...rest } = values;
  return password ? { ...rest, password } : rest;
}

/** The dialogs of a domain's users: creation, change and deletion. `onDone` gets the message to show. */
export function UserDialog({
  domainId,
  dialog,
  setDialog,
  onDone: done,
}: {
  domainId: string;
  dialog: UserDialogState | null;
  setDialog: (next: UserDialogState | null) => void;
  onDone: (message: string) => void;
}) {
  const { t } = useLanguage();
  const path = { auth_uuid: domainId };
  const userPath = (user: User) => ({ auth_uuid: domainId, uuid: user.id });
  const close = () => setDialog(null);
  const loadFields = (record?: string) =>
    formFields(
      domainId,
      api.get('/api/webui/authenticatiors/{auth_uuid}/users/gui/', { path, ...searchedChoices(record) }),
      (fields) => directoryUserFields(fields, record === undefined),
    );
  return (
    <>
      {dialog?.kind === 'create' && (
        <FormModal
          title={t('New user')}
          submitLabel={t('Create')}
          loadFields={() => loadFields()}
          onSubmit={async (values) => {
            const created = await api.post('/api/webui/authenticatiors/{auth_uuid}/users/', {
              path,
              body: body(values),
            });
            done(t('User {name} created.', { name: created?.name ?? String(values.name) }));
          }}
          onClose={close}
        />
      )}
      {dialog?.kind === 'edit' && (
        <FormModal
          title={t('Change {name}', { name: dialog.user.name })}
          submitLabel={t('Save')}
          loadFields={() => loadFields(dialog.user.id)}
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
            done(t('User {name} saved.', { name: String(values.name ?? dialog.user.name) }));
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
            done(t('User {name} deleted.', { name: dialog.user.name }));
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
  const notify = useNotify();
  const manage = may(PERMISSIONS.AUTHENTICATOR_USER_MANAGE);
  const [dialog, setDialog] = useState<UserDialogState | null>(null);
  const [version, setVersion] = useState(0);
  const path = { auth_uuid: domainId };
  const userPath = (user: User) => ({ auth_uuid: domainId, uuid: user.id });
  const refresh = () => setVersion((count) => count + 1);
  const setState = (state: string) => (user: User) =>
    api.put('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/', {
      path: userPath(user),
      body: { name: user.name, state },
    });
  const create = <Button onClick={() => setDialog({ kind: 'create' })}>{t('New user')}</Button>;
  return (
    <>
      <DomainHeader domainId={domainId} tab="users" version={version} />
      <DomainList label={t('Users')}>
        <PagedTable<User>
          label={t('Users')}
          reload={version}
          // PagedTable always sends `limit` and `offset`, and then the listing answers a page.
          load={(query) =>
            api.get('/api/webui/authenticatiors/{auth_uuid}/users/', { path, query }) as Promise<Page<User>>
          }
          rowKey={(user) => user.id}
          toolbar={manage && <ToolbarItem>{create}</ToolbarItem>}
          emptyAction={manage ? create : undefined}
          columns={[
            {
              title: t('User name'),
              sort: 'name',
              cell: (user) => <Link to={`/auth-domains/${domainId}/users/${user.id}`}>{user.name}</Link>,
            },
            { title: t('Real name'), sort: 'real_name', cell: (user) => user.real_name },
            {
              title: t('State'),
              sort: 'state',
              cell: (user) => (
                <Label isCompact color={user.state === 'A' ? 'green' : 'grey'}>
                  {t(stateName(user.state ?? ''))}
                </Label>
              ),
            },
            {
              title: t('Administrator'),
              sort: 'is_admin',
              cell: (user) => (user.is_admin ? t('Yes') : t('No')),
            },
            {
              title: t('Last access'),
              sort: 'last_access',
              cell: (user) => formatMoment(user.last_access, language),
            },
          ]}
          rowActions={
            manage
              ? (user) => [
                  { title: t('Change'), onClick: () => setDialog({ kind: 'edit', user }) },
                  { title: t('Delete'), isDanger: true, onClick: () => setDialog({ kind: 'delete', user }) },
                ]
              : undefined
          }
          bulkActions={
            manage
              ? (chosen, clear) => (
                  <BulkActions<User>
                    chosen={chosen}
                    onDone={() => {
                      clear();
                      refresh();
                    }}
                    actions={[
                      {
                        label: t('Block'),
                        question: t('Block {count} users?'),
                        done: t('{count} users blocked.'),
                        run: setState('B'),
                      },
                      {
                        label: t('Unblock'),
                        question: t('Unblock {count} users?'),
                        done: t('{count} users unblocked.'),
                        run: setState('A'),
                      },
                      {
                        label: t('Delete'),
                        question: t('Delete {count} users?'),
                        done: t('{count} users deleted.'),
                        danger: true,
                        run: (user) =>
                          api.delete('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/', { path: userPath(user) }),
                      },
                    ]}
                  />
                )
              : undefined
          }
        />
      </DomainList>
      <UserDialog
        domainId={domainId}
        dialog={dialog}
        setDialog={setDialog}
        onDone={(message) => {
          setDialog(null);
          notify(message);
          refresh();
        }}
      />
    </>
  );
}
