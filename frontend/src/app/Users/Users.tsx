import { Button, Label, ToolbarItem } from '@patternfly/react-core';
import { useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { api, type Answer, type Query } from '../../api/client';
import { BulkActions } from '../shared/BulkAction';
import { ConfirmDelete } from '../shared/ConfirmDelete';
import { directoryUserFields, formFields } from '../shared/directory';
import { DomainHeader, DomainList } from '../shared/DomainHeader';
import { formatMoment, stateName } from '../shared/format';
import { ExportButton } from '../shared/ExportButton';
import { FormModal, searchedChoices } from '../shared/FormModal';
import type { FormValues, GuiField } from '../shared/GuiForm';
import { useLanguage } from '../shared/i18n';
import { useListFilters } from '../shared/ListFilters';
import { PagedTable, useListState, type Page } from '../shared/PagedTable';
import { PERMISSIONS, useSession } from '../shared/session';
import { useRecordDialog } from '../shared/useRecordDialog';

type User = Answer<'/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/'>;
export type UserActions = Answer<'/api/webui/authenticatiors/{auth_uuid}/users/actions/'>[number];

/** What the operator may do to each of the users `ids`, as the API's rules say, by uuid. */
export async function userActions(domainId: string, ids: string[]): Promise<Map<string, UserActions>> {
  if (!ids.length) return new Map();
  const found = await api.get('/api/webui/authenticatiors/{auth_uuid}/users/actions/', {
    path: { auth_uuid: domainId },
    query: { id: ids },
  });
  return new Map(found.map((entry) => [entry.id, entry]));
}
export type UserDialogState = { kind: 'create' } | { kind: 'edit'; user: User } | { kind: 'delete'; user: User };

/** A password left empty in a change keeps the one the user has; the current password goes only
 * with a new one. */
function body(values: FormValues): FormValues {
  const { password, current_password: current, ...rest } = values;
  if (!password) return rest;
  return current ? { ...rest, password, current_password: current } : { ...rest, password };
}

/** The operator's own account takes its current password beside a new one: a field of the page's
 * own, placed after the password field of the form. */
function withCurrentPassword(fields: GuiField[], t: (text: string) => string): GuiField[] {
  const password = fields.find((field) => field.name === 'password');
  if (!password) return fields;
  const current: GuiField = {
    name: 'current_password',
    label: t('Current password'),
    type: 'password',
    order: (password.order ?? 0) + 0.5,
    tooltip: t('Needed to set a new password of your own account.'),
    autoComplete: 'current-password',
  };
  return [...fields, current];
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
  const { operator } = useSession();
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
          loadFields={() =>
            loadFields(dialog.user.id).then((fields) =>
              dialog.user.id === operator?.id ? withCurrentPassword(fields as GuiField[], t) : fields,
            )
          }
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
  const manage = may(PERMISSIONS.AUTHENTICATOR_USER_MANAGE);
  const { dialog, setDialog, version, refresh, done } = useRecordDialog<UserDialogState>();
  // what the operator may do to each user listed, as the API's rules say: only that is offered
  const [actions, setActions] = useState<Map<string, UserActions>>(new Map());
  const allowed = (user: User, action: keyof Omit<UserActions, 'id'>) => Boolean(actions.get(user.id)?.[action]);
  const path = { auth_uuid: domainId };
  const userPath = (user: User) => ({ auth_uuid: domainId, uuid: user.id });
  const yesNo = [
    { value: 'true', text: t('Yes') },
    { value: 'false', text: t('No') },
  ];
  const filters = useListFilters([
    {
      name: 'state',
      label: t('State'),
      options: ['A', 'I', 'B'].map((code) => ({ value: code, text: t(stateName(code)) })),
    },
    { name: 'is_admin', label: t('Administrator'), options: yesNo },
    { name: 'second_factor', label: t('Two-factor sign-in'), options: yesNo },
  ]);
  const load = (query: Query) =>
    api.get('/api/webui/authenticatiors/{auth_uuid}/users/', { path, query }) as Promise<Page<User>>;
  // the rows are shown at once; their menus once the API has said what may be done to them
  const askActions = (rows: User[]) => {
    setActions(new Map());
    if (!manage) return;
    userActions(
      domainId,
      rows.map((user) => user.id),
    )
      .then(setActions)
      .catch(() => undefined); // no menu then: nothing is offered that might be refused
  };
  const setState = (state: string) => (user: User) =>
    api.put('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/', {
      path: userPath(user),
      body: { name: user.name, state },
    });
  const { search, ordering } = useListState();
  const create = <Button onClick={() => setDialog({ kind: 'create' })}>{t('New user')}</Button>;
  return (
    <>
      <DomainHeader domainId={domainId} tab="users" version={version} />
      <DomainList label={t('Users')}>
        <PagedTable<User>
          label={t('Users')}
          reload={version}
          // PagedTable always sends `limit` and `offset`, and then the listing answers a page.
          load={load}
          onRows={askActions}
          filters={filters.query}
          searchPlaceholder={t('Search by name, real name or comments')}
          rowKey={(user) => user.id}
          toolbar={
            <>
              {filters.controls}
              <ToolbarItem>
                <ExportButton
                  path={`/api/webui/authenticatiors/${encodeURIComponent(domainId)}/users/export.csv`}
                  query={{ ...filters.query, search: search || undefined, ordering: ordering || undefined }}
                  filename="users.csv"
                  done={t('The users were exported.')}
                />
              </ToolbarItem>
              {manage && <ToolbarItem>{create}</ToolbarItem>}
            </>
          }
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
                  ...(allowed(user, 'change')
                    ? [{ title: t('Change'), onClick: () => setDialog({ kind: 'edit', user }) }]
                    : []),
                  ...(allowed(user, 'delete')
                    ? [{ title: t('Delete'), isDanger: true, onClick: () => setDialog({ kind: 'delete', user }) }]
                    : []),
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
                        allows: (user) => allowed(user, 'change'),
                      },
                      {
                        label: t('Unblock'),
                        question: t('Unblock {count} users?'),
                        done: t('{count} users unblocked.'),
                        run: setState('A'),
                        allows: (user) => allowed(user, 'change'),
                      },
                      {
                        label: t('Delete'),
                        question: t('Delete {count} users?'),
                        done: t('{count} users deleted.'),
                        danger: true,
                        allows: (user) => allowed(user, 'delete'),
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
      <UserDialog domainId={domainId} dialog={dialog} setDialog={setDialog} onDone={done} />
    </>
  );
}
